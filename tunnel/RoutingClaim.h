#pragma once
// Which tunnel program has this network namespace's routing: the tunnel's
// table and rules are one set per namespace, so two users' tunnels would
// take each other's traffic, and one's start would remove the other's rules
// as a crashed tunnel's leftovers. The program that has it holds a listening
// socket of a fixed abstract name (one per network namespace, gone with the
// process, a crash included); another program learns who holds it from the
// socket's peer credentials.
#include <QObject>
#include <sys/types.h>

class QSocketNotifier;

namespace vorlan::tunnel {

// The start's error while another user's tunnel program has the routing.
inline constexpr const char *kRoutingErrorDomain = "TunnelRouting";
inline constexpr int kRoutingOfAnotherUser = 1;

class RoutingClaim : public QObject {
public:
    enum class Holder { This, SameUser, AnotherUser };

    explicit RoutingClaim(QByteArray name = QByteArrayLiteral("com.vorlan.vpn.mac.packet-tunnel.routing"));
    ~RoutingClaim() override;
    // Takes the routing when nobody holds it; says who has it afterwards.
    Holder claim();

private:
    QByteArray name_;
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace vorlan::tunnel
