#pragma once
// OpenVPN over UDP or TCP: the server's profile (ProfileBuilder) and the VPN
// user name and password, for the tunnel program's openvpn.
#include "sdk/linux/dialplan/ProtocolSession.h"

namespace vorlan::sdk {

class OpenVPNSession : public ProtocolSession {
public:
    QString connectionMethod() const override { return QStringLiteral("OpenVPN"); }
    void prepare(const DialStep &step, const DialContext &context,
                 std::function<void(PreparedDial)> done) override;
    bool refusedSignIn(const Error &failure) const override;
};

} // namespace vorlan::sdk
