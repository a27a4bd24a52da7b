// com.vorlan.vpn.mac.packet-tunnel: the packet-tunnel program. Its client
// starts it with one end of a connected Unix socket pair as the control
// channel (--control-fd N, and --protocol P when it knows what the start
// request will ask for); a user may only ask --help and --version.
#include "tunnel/ControlChannel.h"
#include "tunnel/KyrelPacketTunnelProvider.h"
#include "tunnel/KyrelSDKTunnelDarwinNotificationManager.h"
#include "tunnel/LinuxNetworkConfigurator.h"
#include "tunnel/NetlinkCommandRunner.h"
#include "tunnel/OpenVPNAdapter.h"
#include "tunnel/PacketTunnelProvider.h"
#include "tunnel/RoutingClaim.h"
#include "tunnel/TunnelHost.h"
#include "tunnel/TunnelWatchdog.h"
#include "tunnel/ikev2/IkeAdapter.h"
#include "tunnel/wireguard/WireGuardAdapter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vorlan::tunnel;

namespace {

// What the client says its start request will ask for: "" for OpenVPN (also
// when it does not say), else "wireguard", "ikev2" or "ipsec"; nullopt when
// the arguments are not the client's. Only a hint: the request decides.
std::optional<QString> protocolHint(int argc, char **argv) {
    if (argc == 3) return QString();
    if (argc != 5 || std::strcmp(argv[3], "--protocol") != 0) return std::nullopt;
    const QString protocol = QString::fromLatin1(argv[4]);
    if (protocol == QLatin1String("openvpn")) return QString();
    if (KyrelPacketTunnelProvider::otherClientKey({protocol}) == protocol) return protocol;
    return std::nullopt;
}

int controlFd(int argc, char **argv) {
    if (argc < 3 || std::strcmp(argv[1], "--control-fd") != 0 || !protocolHint(argc, argv)) return -1;
    bool ok = false;
    const int fd = QByteArray(argv[2]).toInt(&ok);
    struct stat info {};
    if (!ok || fd < 3 || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return -1;
    // Only the client's unnamed socket pair: marked close-on-exec below, a
    // connection to the helper passed in here would pass for one we made.
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || length > sizeof(sa_family_t))
        return -1;
    return fd;
}

// Installed, the program holds CAP_NET_ADMIN as a permitted file capability
// (the kernel takes a file's effective flag for all its capabilities or none,
// and CAP_DAC_OVERRIDE must stay off but for a moment): raised here, and
// passed to openvpn and `ip` as an ambient capability, which an exec keeps.
void passNetAdminToChildren() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    constexpr unsigned bit = 1u << CAP_NET_ADMIN;
    if (!(data[0].permitted & bit)) return; // nothing to pass on; the tools will say what they lack
    data[0].effective |= bit;
    data[0].inheritable |= bit;
    if (::syscall(SYS_capset, &header, data) != 0) return;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0);
}

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP (the app's process group ended by a terminal or
// a script) stop the tunnel as a closed channel does: settings withdrawn,
// openvpn stopped, the private directory removed. Caught before anything is
// made: a signal that came while openvpn was being started ahead ended the
// program at once and left its private directory behind.
void catchTermination() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// A signal caught so far is acted on once the event loop runs.
void stopOnTermination(const std::shared_ptr<TunnelHost> &host) {
    if (signalPipe[0] < 0) return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    std::weak_ptr<TunnelHost> weak = host;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [weak, notifier] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) == 1) {
        }
        notifier->setEnabled(false); // once is enough
        if (auto self = weak.lock()) self->stop();
    });
}

// The client other than OpenVPN that the start request waiting on the channel
// asks for ("wireguard", "ikev2", "ipsec"; empty for OpenVPN); with no request
// yet, the one the client said it will ask for.
QString otherClientAsked(int fd, const QString &hint) {
    const auto first = ControlChannel::peekFirst(fd);
    if (!first || first->value(QStringLiteral("type")).toString() != QLatin1String("start")) return hint;
    return KyrelPacketTunnelProvider::otherClientKey(
        first->value(QStringLiteral("providerConfiguration")).toObject().keys());
}

// What was started before the start request was read: at most one client,
// the one the request (or the client's word) asks for. The connection takes
// it, or a new one of its kind; the others go, and so does everything at the end.
struct StartedAhead {
    std::unique_ptr<OpenVPNAdapter> openvpn;
    std::unique_ptr<ikev2::IkeAdapter> ike;
    std::unique_ptr<wireguard::WireGuardAdapter> wireGuard;

    template <typename Client> std::unique_ptr<OpenVPNClient> take(std::unique_ptr<Client> &ahead) {
        std::unique_ptr<OpenVPNClient> client = std::move(ahead);
        clear();
        return client ? std::move(client) : std::make_unique<Client>();
    }
    void clear() {
        openvpn.reset(); // an openvpn nobody took, and its private directory
        ike.reset();     // likewise a charon, a WireGuard device
        wireGuard.reset();
    }
};

// Anything but the client's "--control-fd N": --help and --version are
// answered (and exit); the rest is refused. Kept apart from the client's road,
// whose watchdog must be forked before a QCoreApplication exists.
int answerOptions(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("com.vorlan.vpn.mac.packet-tunnel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORLAN_TUNNEL_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The VORLAN VPN tunnel program: connects one tunnel over OpenVPN (UDP or TCP), WireGuard "
                       "or IKEv2 for the application that starts it, which passes one end of a connected socket "
                       "pair as the control channel."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringLiteral("control-fd"),
                                        QStringLiteral("The control channel (a connected socket, 3 or above)."),
                                        QStringLiteral("fd")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("protocol"),
        QStringLiteral("What the start request will ask for (openvpn, wireguard, ikev2 or ipsec), after "
                       "--control-fd: started ahead, so the connection comes up sooner."),
        QStringLiteral("protocol")));
    parser.process(app);
    std::fprintf(stderr, "com.vorlan.vpn.mac.packet-tunnel is started by its client with --control-fd N [--protocol P]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    const int fd = controlFd(argc, argv);
    if (fd < 0) return answerOptions(argc, argv);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC); // openvpn must not inherit the channel
    passNetAdminToChildren();
    // Forked while this is the only thread, with the capability it passes on.
    TunnelWatchdog watchdog;
    watchdog.start(fd, [argc, argv] {
        static int count = argc;
        static QCoreApplication app(count, argv); // the commands run as processes need one
        auto configurator = std::make_shared<LinuxNetworkConfigurator>(
            std::make_shared<NetlinkCommandRunner>(std::make_shared<ProcessCommandRunner>()),
            LinuxNetworkConfigurator::Options{});
        return TunnelWatchdog::Actions{
            [configurator](const QStringList &pass) { configurator->letThrough(pass); },
            [configurator] { configurator->clearLeftovers(); }};
    });
    QCoreApplication app(argc, argv);
    catchTermination();
    // openvpn loads and initialises while the rest of us starts and the start
    // request is on its way; it reads its profile once the request brings one.
    // Handed to the first provider that asks; stopped with the program otherwise.
    // Not when the request already here, or the client's word, asks for
    // WireGuard or IKEv2: its loading only slowed theirs.
    const QString otherClient = otherClientAsked(fd, *protocolHint(argc, argv));
    auto ahead = std::make_shared<StartedAhead>();
    if (otherClient.isEmpty()) {
        ahead->openvpn = std::make_unique<OpenVPNAdapter>();
        // A failure is told by the start.
        ahead->openvpn->prestart(KyrelPacketTunnelProvider::baseConfiguration());
    }
    // charon, or WireGuard's device, likewise for their requests already here.
    if (otherClient == QLatin1String("ikev2") || otherClient == QLatin1String("ipsec")) {
        ahead->ike = std::make_unique<ikev2::IkeAdapter>();
        ahead->ike->prestart();
    }
    if (otherClient == QLatin1String("wireguard")) {
        ahead->wireGuard = std::make_unique<wireguard::WireGuardAdapter>();
        ahead->wireGuard->prestart();
    }

    auto channel = std::make_unique<ControlChannel>(fd);
    // The configurator's notes (DNS left alone, …) go where the provider's log goes,
    // and whether DNS is in place goes to the client.
    auto hostForLog = std::make_shared<std::weak_ptr<TunnelHost>>();
    auto configurator = std::make_shared<LinuxNetworkConfigurator>(
        // ip's commands over netlink from here: a process each costs milliseconds.
        std::make_shared<NetlinkCommandRunner>(std::make_shared<ProcessCommandRunner>()),
        LinuxNetworkConfigurator::Options{{},
                                          {},
                                          {},
                                          [hostForLog](const QString &line) {
                                              if (auto host = hostForLog->lock()) host->log(line);
                                          },
                                          {},
                                          {},
                                          [hostForLog](const std::optional<QString> &notApplied) {
                                              if (auto host = hostForLog->lock()) host->dnsApplied(notApplied);
                                          },
                                          // An ordinary user's DNS goes through the helper.
                                          ::geteuid() == 0 ? nullptr : std::make_shared<HelperDns>()});
    // A tunnel that died may have left resolv.conf naming its resolver (its
    // routes are its watchdog's, or the next start's); while another user's
    // tunnel has the routing, the file is that tunnel's own.
    auto routing = std::make_shared<RoutingClaim>();
    if (routing->claim() != RoutingClaim::Holder::AnotherUser) configurator->putBackResolvConf();
    auto host = std::make_shared<TunnelHost>(
        std::move(channel), configurator, [configurator] { configurator->withdraw(); },
        [ahead](std::shared_ptr<TunnelSystem> system) -> std::shared_ptr<TunnelProvider> {
            return KyrelPacketTunnelProvider::make<PacketTunnelProvider>(
                std::move(system),
                KyrelPacketTunnelProvider::Dependencies{
                    // What was started ahead for another protocol (the client's
                    // word was wrong) goes as the connection starts.
                    [ahead] { return ahead->take(ahead->openvpn); }, nullptr, nullptr,
                    [ahead] { return ahead->take(ahead->wireGuard); },
                    [ahead] { return ahead->take(ahead->ike); }});
        },
        [ahead, &watchdog](int status) {
            ahead->clear();
            OpenVPNAdapter::endAll(); // told to stop: its grace time, then SIGKILL
            watchdog.disarm(); // what is left is withdrawn, or the next tunnel's
            ::_exit(status);
        });
    host->setHold({[configurator](const QStringList &pass) { return configurator->withdrawHolding(pass); },
                   [configurator](const QStringList &pass) { configurator->restoreLeftovers(pass); },
                   [configurator] { configurator->releaseHold(); },
                   [ahead] {
                       ahead->clear();
                       OpenVPNAdapter::endAll();
                   },
                   [&watchdog](const QStringList &pass) { watchdog.arm(pass); }});
    // One user's tunnel at a time: a second would take the first's traffic and,
    // when it ends, leave it outside her tunnel. The same user's tunnel that
    // this one replaces (it holds traffic for a redial) passes it on as it ends.
    host->setStartCheck([routing, &app]() -> std::optional<ProviderError> {
        switch (routing->claim()) {
        case RoutingClaim::Holder::This:
            return std::nullopt;
        case RoutingClaim::Holder::SameUser: {
            auto *retry = new QTimer(&app);
            QObject::connect(retry, &QTimer::timeout, retry, [routing, retry] {
                if (routing->claim() == RoutingClaim::Holder::This) retry->deleteLater();
            });
            retry->start(200);
            return std::nullopt;
        }
        case RoutingClaim::Holder::AnotherUser:
            break;
        }
        return ProviderError{
            vorlan::Error{QString::fromLatin1(kRoutingErrorDomain), kRoutingOfAnotherUser,
                          QStringLiteral("Another user's VPN is connected on this computer.")},
            {}};
    });
    *hostForLog = host;
    // Its client posts them: the program does without D-Bus and what it loads.
    KyrelSDKTunnelDarwinNotificationManager::Center center;
    center.post = [hostForLog](const QString &name) {
        auto host = hostForLog->lock();
        return host && host->postNotification(name);
    };
    KyrelSDKTunnelDarwinNotificationManager::shared().setCenter(std::move(center));
    stopOnTermination(host);
    host->start();
    return app.exec();
}
