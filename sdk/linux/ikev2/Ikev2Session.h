#pragma once
// IKEv2 through the tunnel program's strongSwan (tunnel/ikev2): the server's
// configuration (Ikev2Profile) and the VPN user name and password, with which
// it signs in (EAP).
#include "sdk/linux/dialplan/ProtocolSession.h"

namespace vorlan::sdk {

class Ikev2Session : public ProtocolSession {
public:
    QString connectionMethod() const override { return QStringLiteral("IKEv2"); }
    void prepare(const DialStep &step, const DialContext &context,
                 std::function<void(PreparedDial)> done) override;
    bool refusedSignIn(const Error &failure) const override;
};

} // namespace vorlan::sdk
