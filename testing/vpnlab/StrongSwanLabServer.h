#pragma once
// An IKEv2 and IPSec (IKEv1 with XAuth) responder in a lab's server
// namespace: Debian's charon with the userspace ESP path (kernel-libipsec, a
// tun device: the kernel here has no ESP), driven over VICI by our own
// client. It listens on the lab's server address (UDP 500 and 4500), shows a
// certificate of the lab's authority naming that address (IKEv1's hybrid
// mode signs with RSA, so an RSA one there), or proves itself by kIpsecPsk,
// checks the lab's users by EAP-MSCHAPv2 (IKEv2) or XAuth (IKEv1) and hands
// out 10.95.0.x with 10.92.0.1 as DNS; 10.92.0.1 sits behind it as for the
// other servers. charon runs with an empty /run of its own (its pid file is
// fixed), so tunnels' charons can run beside it. It can be restarted (no
// sessions kept) to test drops.
#include "platform/Error.h"
#include "testing/vpnlab/VpnLab.h"

#include <QMap>
#include <QProcess>
#include <memory>

namespace vorlan::testing {

class StrongSwanLabServer {
public:
    static constexpr const char *kSubnet = "10.95.0";
    // The IPSec servers' pre-shared key (a client may instead check the certificate).
    static constexpr const char *kIpsecPsk = "lab-ipsec-shared-key";

    // Why it cannot run here (the lab's reasons, or charon missing), or empty.
    static QString unavailableReason();

    StrongSwanLabServer(VpnLab &lab, QMap<QString, QString> users);
    ~StrongSwanLabServer();
    StrongSwanLabServer(const StrongSwanLabServer &) = delete;
    StrongSwanLabServer &operator=(const StrongSwanLabServer &) = delete;

    Status start();
    // Kills charon and starts it again: the same configuration, no sessions.
    Status restart();
    // From the next (re)start: without its private key, as a server set up
    // wrongly, it cannot authenticate itself and answers AUTHENTICATION_FAILED.
    void setPrivateKeyLoaded(bool loaded) { privateKeyLoaded_ = loaded; }
    // charon's log so far (for a failing test's message).
    QByteArray log() const;

private:
    Status launch();
    void stop();

    VpnLab &lab_;
    QMap<QString, QString> users_;
    bool privateKeyLoaded_ = true;
    QString dir_;
    std::unique_ptr<QProcess> process_;
    mutable QByteArray log_;
};

} // namespace vorlan::testing
