#pragma once
// IKEv2 through the tunnel program's strongSwan (tunnel/ikev2): the server's
// configuration (Ikev2Profile) and the VPN user name and password, with which
// it signs in (EAP). IPSec (ipsec/) is the same road over IKEv1.
#include "sdk/linux/dialplan/ProtocolSession.h"

namespace vorlan::sdk {

class Ikev2Session : public ProtocolSession {
public:
    // `strongSwanFolder`: where charon and its plugins are installed.
    explicit Ikev2Session(QString strongSwanFolder = QStringLiteral("/usr/lib/ipsec"))
        : strongSwanFolder_(std::move(strongSwanFolder)) {}
    QString connectionMethod() const override { return QStringLiteral("IKEv2"); }
    QString tunnelProtocol() const override { return QString::fromLatin1(member()); }
    std::optional<Error> unavailable() const override;
    void prepare(const DialStep &step, const DialContext &context,
                 std::function<void(PreparedDial)> done) override;
    bool refusedSignIn(const Error &failure) const override;

protected:
    // The provider configuration's member and what it carries for one server.
    virtual const char *member() const { return "ikev2"; }
    virtual Result<QByteArray> configuration(const DialStep &step, const DialContext &context) const;

private:
    QString strongSwanFolder_;
};

} // namespace vorlan::sdk
