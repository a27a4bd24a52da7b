#include "tunnel/LinuxNetworkConfigurator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace vorlan::tunnel {

namespace {

QString findTool(const QString &name) {
    const QString found =
        QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                              QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found.isEmpty() ? name : found;
}

QString cidr(const QString &address, int prefix) {
    return address + QLatin1Char('/') + QString::number(prefix);
}

} // namespace

LinuxNetworkConfigurator::LinuxNetworkConfigurator(std::shared_ptr<CommandRunner> runner, Options options)
    : runner_(std::move(runner)), options_(std::move(options)) {
    if (options_.ipPath.isEmpty()) options_.ipPath = findTool(QStringLiteral("ip"));
    if (options_.resolvectlPath.isEmpty()) options_.resolvectlPath = findTool(QStringLiteral("resolvectl"));
    if (!options_.resolvedRunning)
        options_.resolvedRunning = [] {
            return QFile::exists(QStringLiteral("/run/systemd/resolve/io.systemd.Resolve"));
        };
    if (!options_.log) options_.log = [](const QString &) {};
}

void LinuxNetworkConfigurator::apply(const std::optional<TunnelNetworkSettings> &settings,
                                     SettingsCompletion completion) {
    withdraw();
    std::optional<Error> error;
    if (settings && (settings->ipv4Settings || settings->ipv6Settings)) error = applyNow(*settings);
    if (completion) completion(error);
}

void LinuxNetworkConfigurator::withdraw() {
    for (auto it = undo_.crbegin(); it != undo_.crend(); ++it)
        runner_->run(*it);
    undo_.clear();
}

std::optional<Error> LinuxNetworkConfigurator::run(const QStringList &args, const QString &program) {
    const QStringList argv = QStringList{program.isEmpty() ? options_.ipPath : program} + args;
    const CommandResult result = runner_->run(argv);
    if (result.succeeded()) return std::nullopt;
    return Error{
        QString::fromLatin1(kErrorDomain), 1,
        argv.join(QLatin1Char(' ')) + QStringLiteral(": ") +
            (result.started ? QString::fromUtf8(result.output).trimmed() : QStringLiteral("did not start"))};
}

std::optional<Error> LinuxNetworkConfigurator::addExcludedRoute(const IPRoute &route, bool ipv6) {
    const QString family = ipv6 ? QStringLiteral("-6") : QStringLiteral("-4");
    const QStringList query = {options_.ipPath,         QStringLiteral("-j"),  family,
                               QStringLiteral("route"), QStringLiteral("get"), route.destination};
    const CommandResult found = runner_->run(query);
    const QJsonArray routes = QJsonDocument::fromJson(found.output).array();
    if (!found.succeeded() || routes.isEmpty())
        return Error{QString::fromLatin1(kErrorDomain), 2,
                     QStringLiteral("no route to the server %1 outside the tunnel").arg(route.destination)};
    const QJsonObject current = routes.first().toObject();
    QStringList target = {cidr(route.destination, route.prefixLength)};
    if (const QString gateway = current.value(QStringLiteral("gateway")).toString(); !gateway.isEmpty())
        target << QStringLiteral("via") << gateway;
    target << QStringLiteral("dev") << current.value(QStringLiteral("dev")).toString();
    if (auto error = run(QStringList{family, QStringLiteral("route"), QStringLiteral("replace")} + target))
        return error;
    undo_.append(QStringList{options_.ipPath, family, QStringLiteral("route"), QStringLiteral("del")} +
                 target);
    return std::nullopt;
}

std::optional<Error> LinuxNetworkConfigurator::applyNow(const TunnelNetworkSettings &settings) {
    const QString device = settings.interfaceName.isEmpty() ? lastInterface_ : settings.interfaceName;
    if (device.isEmpty())
        return Error{QString::fromLatin1(kErrorDomain), 3,
                     QStringLiteral("no tunnel interface to configure")};
    lastInterface_ = device;

    QStringList link = {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"), device,
                        QStringLiteral("up")};
    if (settings.mtu && *settings.mtu > 0) link << QStringLiteral("mtu") << QString::number(*settings.mtu);
    if (auto error = run(link)) return error;

    for (const bool ipv6 : {false, true}) {
        const auto &ip = ipv6 ? settings.ipv6Settings : settings.ipv4Settings;
        if (!ip) continue;
        const QString family = ipv6 ? QStringLiteral("-6") : QStringLiteral("-4");
        // Host routes first: they are looked up before the tunnel's routes exist.
        for (const IPRoute &route : ip->excludedRoutes)
            if (auto error = addExcludedRoute(route, ipv6)) return error;
        for (const IPAddressSetting &address : ip->addresses) {
            QStringList target = address.peer.isEmpty()
                                     ? QStringList{cidr(address.address, address.prefixLength)}
                                     : QStringList{address.address, QStringLiteral("peer"), address.peer};
            target << QStringLiteral("dev") << device;
            if (auto error =
                    run(QStringList{family, QStringLiteral("addr"), QStringLiteral("replace")} + target))
                return error;
            undo_.append(QStringList{options_.ipPath, family, QStringLiteral("addr"), QStringLiteral("del")} +
                         target);
        }
        for (const IPRoute &route : ip->includedRoutes) {
            const QStringList target = {cidr(route.destination, route.prefixLength), QStringLiteral("dev"),
                                        device};
            if (auto error =
                    run(QStringList{family, QStringLiteral("route"), QStringLiteral("replace")} + target))
                return error;
            undo_.append(
                QStringList{options_.ipPath, family, QStringLiteral("route"), QStringLiteral("del")} +
                target);
        }
    }

    if (settings.dnsSettings && !settings.dnsSettings->servers.isEmpty()) {
        if (!options_.resolvedRunning()) {
            options_.log(QStringLiteral("DNS servers %1 left untouched: systemd-resolved is not running")
                             .arg(settings.dnsSettings->servers.join(QLatin1Char(' '))));
        } else {
            if (auto error = run(QStringList{QStringLiteral("dns"), device} + settings.dnsSettings->servers,
                                 options_.resolvectlPath))
                return error;
            undo_.append({options_.resolvectlPath, QStringLiteral("revert"), device});
            if (!settings.dnsSettings->searchDomains.isEmpty())
                if (auto error = run(QStringList{QStringLiteral("domain"), device} +
                                         settings.dnsSettings->searchDomains,
                                     options_.resolvectlPath))
                    return error;
        }
    }
    return std::nullopt;
}

} // namespace vorlan::tunnel
