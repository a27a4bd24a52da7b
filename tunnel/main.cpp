// com.vorlan.vpn.mac.packet-tunnel: the packet-tunnel program. Its client
// starts it with one end of a connected Unix socket pair as the control
// channel (--control-fd N); there are no options for users.
#include "tunnel/LinuxNetworkConfigurator.h"
#include "tunnel/OpenVPNAdapter.h"
#include "tunnel/PacketTunnelProvider.h"
#include "tunnel/TunnelHost.h"

#include <QCoreApplication>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorlan::tunnel;

namespace {

int controlFd(const QStringList &args) {
    if (args.size() != 3 || args[1] != QLatin1String("--control-fd")) return -1;
    bool ok = false;
    const int fd = args[2].toInt(&ok);
    struct stat info {};
    if (!ok || fd < 3 || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return -1;
    return fd;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int fd = controlFd(app.arguments());
    if (fd < 0) {
        std::fprintf(stderr,
                     "com.vorlan.vpn.mac.packet-tunnel is started by its client with --control-fd N\n");
        return 2;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC); // openvpn must not inherit the channel

    auto channel = std::make_unique<ControlChannel>(fd);
    // The configurator's notes (DNS left alone, …) go where the provider's log goes.
    auto hostForLog = std::make_shared<std::weak_ptr<TunnelHost>>();
    auto configurator = std::make_shared<LinuxNetworkConfigurator>(
        std::make_shared<ProcessCommandRunner>(),
        LinuxNetworkConfigurator::Options{{},
                                          {},
                                          {},
                                          [hostForLog](const QString &line) {
                                              if (auto host = hostForLog->lock()) host->log(line);
                                          },
                                          {}});
    // A tunnel that crashed may have left its resolv.conf in place.
    configurator->restoreLeftovers();
    auto host = std::make_shared<TunnelHost>(
        std::move(channel), configurator, [configurator] { configurator->withdraw(); },
        [](std::shared_ptr<TunnelSystem> system) -> std::shared_ptr<TunnelProvider> {
            return KyrelPacketTunnelProvider::make<PacketTunnelProvider>(
                std::move(system), KyrelPacketTunnelProvider::Dependencies{
                                       [] { return std::make_unique<OpenVPNAdapter>(); }, nullptr, nullptr});
        },
        [](int status) { ::_exit(status); });
    *hostForLog = host;
    host->start();
    return app.exec();
}
