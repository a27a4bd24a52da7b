#pragma once
// IPSec: IKEv1 with XAuth through the tunnel program's strongSwan, the IKEv2
// road (ikev2/) with the other version: the user's VPN name and password
// sent by XAuth, the server authenticated by the operator's certificate or
// pre-shared key.
#include "sdk/linux/ikev2/Ikev2Session.h"

namespace vorlan::sdk {

class IpsecSession : public Ikev2Session {
public:
    using Ikev2Session::Ikev2Session;
    QString connectionMethod() const override { return QStringLiteral("IPSec"); }

protected:
    const char *member() const override { return "ipsec"; }
    Result<QByteArray> configuration(const DialStep &step, const DialContext &context) const override;
};

} // namespace vorlan::sdk
