#pragma once
// Applies tunnel network settings to the tun interface with ip(8): link up and
// MTU, addresses, routes into the tunnel, host routes for what stays outside
// it (through the gateway the kernel would use before the tunnel's routes),
// and DNS through systemd-resolved when it runs. Each apply first withdraws
// what the previous one added, so absent settings leave nothing of ours.
#include "tunnel/CommandRunner.h"
#include "tunnel/NetworkSettingsApplier.h"

#include <functional>
#include <memory>

namespace vorlan::tunnel {

class LinuxNetworkConfigurator : public NetworkSettingsApplier {
public:
    static constexpr const char *kErrorDomain = "TunnelNetworkSettings";

    struct Options {
        QString ipPath;                        // default: ip from /usr/sbin, /sbin, /usr/bin, /bin
        QString resolvectlPath;                // default: found the same way
        std::function<bool()> resolvedRunning; // default: systemd-resolved's socket exists
        std::function<void(const QString &)> log;
    };

    LinuxNetworkConfigurator(std::shared_ptr<CommandRunner> runner, Options options);
    void apply(const std::optional<TunnelNetworkSettings> &settings, SettingsCompletion completion) override;
    // Removes everything this configurator added.
    void withdraw();

private:
    std::optional<Error> applyNow(const TunnelNetworkSettings &settings);
    std::optional<Error> run(const QStringList &args, const QString &program = {});
    std::optional<Error> addExcludedRoute(const IPRoute &route, bool ipv6);

    std::shared_ptr<CommandRunner> runner_;
    Options options_;
    QString lastInterface_;
    QList<QStringList> undo_; // commands that remove what was added, run in reverse
};

} // namespace vorlan::tunnel
