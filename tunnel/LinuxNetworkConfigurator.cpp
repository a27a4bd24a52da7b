#include "tunnel/LinuxNetworkConfigurator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>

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

// Looked up before the tunnel's default table: the main table, but none of its
// default routes, so the local network stays reachable and nothing else does.
constexpr int kSuppressRulePreference = kTunnelRoutingTable - 2;
// Every packet without the tunnel's mark goes to the tunnel's table.
constexpr int kTunnelRulePreference = kTunnelRoutingTable - 1;

// The two rules, in the order they are added.
QList<QStringList> tunnelRules() {
    const QString table = QString::number(kTunnelRoutingTable);
    return {{QStringLiteral("pref"), QString::number(kSuppressRulePreference), QStringLiteral("table"),
             QStringLiteral("main"), QStringLiteral("suppress_prefixlength"), QStringLiteral("0")},
            {QStringLiteral("pref"), QString::number(kTunnelRulePreference), QStringLiteral("not"),
             QStringLiteral("fwmark"), QString::number(kTunnelFirewallMark), QStringLiteral("table"), table}};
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
    if (!options_.ipv6Available)
        options_.ipv6Available = [] { return QFile::exists(QStringLiteral("/proc/net/if_inet6")); };
    if (!options_.log) options_.log = [](const QString &) {};
    if (!options_.resolvConf) options_.resolvConf = std::make_shared<ResolvConfFile>();
}

void LinuxNetworkConfigurator::apply(const std::optional<TunnelNetworkSettings> &settings,
                                     SettingsCompletion completion) {
    std::optional<Error> error;
    if (!settings || (!settings->ipv4Settings && !settings->ipv6Settings)) {
        error = withdraw();
        if (completion) completion(error);
        return;
    }
    QList<Step> steps;
    const bool hadResolvConf = wroteResolvConf_;
    wroteResolvConf_ = false;
    error = plan(*settings, &steps);
    QList<QStringList> added;
    for (const Step &step : std::as_const(steps)) {
        if (error) break;
        const bool alreadyThere = undo_.contains(step.undo);
        if (step.clearFirst && alreadyThere) {
            added << step.undo;
            continue;
        }
        if (step.clearFirst) runner_->run(step.undo);
        error = runArgv(step.add);
        if (!error && !step.undo.isEmpty()) added << step.undo;
    }
    // What the earlier settings added and these do not want goes now, after the
    // new state is in place. After a failure what was added stays listed for
    // the withdrawal that follows.
    QList<QStringList> stale;
    for (const QStringList &undo : std::as_const(undo_))
        if (!added.contains(undo)) stale << undo;
    for (auto it = stale.crbegin(); it != stale.crend(); ++it)
        runner_->run(*it);
    undo_ = added;
    if (hadResolvConf && !wroteResolvConf_)
        if (auto restored = options_.resolvConf->restore())
            options_.log(QStringLiteral("The original resolv.conf was not put back: ") + restored->message);
    if (completion) completion(error);
}

std::optional<Error> LinuxNetworkConfigurator::withdraw() {
    std::optional<Error> error;
    for (auto it = undo_.crbegin(); it != undo_.crend(); ++it) {
        const CommandResult result = runner_->run(*it);
        // What is gone already (its device went with openvpn, the link went down) is withdrawn.
        static const QList<QByteArray> gone = {"No such process", "Cannot assign requested address",
                                               "No such file or directory", "Cannot find device"};
        if (result.succeeded() || error || std::any_of(gone.begin(), gone.end(), [&](const QByteArray &m) {
                return result.output.contains(m);
            }))
            continue;
        error = Error{QString::fromLatin1(kErrorDomain), 1,
                      it->join(QLatin1Char(' ')) + QStringLiteral(": ") +
                          (result.started ? QString::fromUtf8(result.output).trimmed()
                                          : QStringLiteral("did not start"))};
    }
    undo_.clear();
    if (wroteResolvConf_) {
        wroteResolvConf_ = false;
        if (auto restored = options_.resolvConf->restore(); restored && !error) error = restored;
    }
    return error;
}

void LinuxNetworkConfigurator::restoreLeftovers() {
    // Its rules too: harmless without the tunnel's table, but clutter.
    for (const QString &family : {QStringLiteral("-4"), QStringLiteral("-6")})
        for (const QStringList &rule : tunnelRules())
            runner_->run(QStringList{options_.ipPath, family, QStringLiteral("rule"), QStringLiteral("del")} +
                         rule);
    if (auto error = options_.resolvConf->restore())
        options_.log(QStringLiteral("The resolv.conf a previous tunnel kept was not put back: ") +
                     error->message);
}

std::optional<Error> LinuxNetworkConfigurator::runArgv(const QStringList &argv) {
    const CommandResult result = runner_->run(argv);
    if (result.succeeded()) return std::nullopt;
    return Error{
        QString::fromLatin1(kErrorDomain), 1,
        argv.join(QLatin1Char(' ')) + QStringLiteral(": ") +
            (result.started ? QString::fromUtf8(result.output).trimmed() : QStringLiteral("did not start"))};
}

std::optional<Error> LinuxNetworkConfigurator::run(const QStringList &args, const QString &program) {
    return runArgv(QStringList{program.isEmpty() ? options_.ipPath : program} + args);
}

std::optional<Error> LinuxNetworkConfigurator::excludedRouteStep(const IPRoute &route, bool ipv6,
                                                                 Step *step) {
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
    step->add =
        QStringList{options_.ipPath, family, QStringLiteral("route"), QStringLiteral("replace")} + target;
    step->undo =
        QStringList{options_.ipPath, family, QStringLiteral("route"), QStringLiteral("del")} + target;
    return std::nullopt;
}

std::optional<Error> LinuxNetworkConfigurator::plan(const TunnelNetworkSettings &settings,
                                                    QList<Step> *steps) {
    const QString device = settings.interfaceName.isEmpty() ? lastInterface_ : settings.interfaceName;
    if (device.isEmpty())
        return Error{QString::fromLatin1(kErrorDomain), 3,
                     QStringLiteral("no tunnel interface to configure")};
    lastInterface_ = device;
    const QString ip = options_.ipPath;

    QStringList link = {ip,     QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dev"),
                        device, QStringLiteral("up")};
    if (settings.mtu && *settings.mtu > 0) link << QStringLiteral("mtu") << QString::number(*settings.mtu);
    steps->append({link, {}});

    const QString table = QString::number(kTunnelRoutingTable);
    // Sends every packet without the tunnel's mark to the tunnel's table, whose default is `route`.
    auto defaultSteps = [&](const QString &family, const QStringList &route) {
        const QStringList defaultRoute = route + QStringList{QStringLiteral("table"), table};
        steps->append(
            {QStringList{ip, family, QStringLiteral("route"), QStringLiteral("replace")} + defaultRoute,
             QStringList{ip, family, QStringLiteral("route"), QStringLiteral("del")} + defaultRoute});
        for (const QStringList &rule : tunnelRules())
            steps->append({QStringList{ip, family, QStringLiteral("rule"), QStringLiteral("add")} + rule,
                           QStringList{ip, family, QStringLiteral("rule"), QStringLiteral("del")} + rule,
                           true});
    };
    bool everything[2] = {false, false};
    for (const bool ipv6 : {false, true}) {
        const auto &settingsOfFamily = ipv6 ? settings.ipv6Settings : settings.ipv4Settings;
        if (!settingsOfFamily) continue;
        const QString family = ipv6 ? QStringLiteral("-6") : QStringLiteral("-4");
        // Host routes first: they are looked up before the tunnel's routes exist.
        for (const IPRoute &route : settingsOfFamily->excludedRoutes) {
            Step step;
            if (auto error = excludedRouteStep(route, ipv6, &step)) return error;
            steps->append(step);
        }
        for (const IPAddressSetting &address : settingsOfFamily->addresses) {
            QStringList target = address.peer.isEmpty()
                                     ? QStringList{cidr(address.address, address.prefixLength)}
                                     : QStringList{address.address, QStringLiteral("peer"), address.peer};
            target << QStringLiteral("dev") << device;
            steps->append(
                {QStringList{ip, family, QStringLiteral("addr"), QStringLiteral("replace")} + target,
                 QStringList{ip, family, QStringLiteral("addr"), QStringLiteral("del")} + target});
        }
        for (const IPRoute &route : settingsOfFamily->includedRoutes) {
            if (route.prefixLength == 0) {
                everything[ipv6] = true;
                continue;
            }
            const QStringList target = {cidr(route.destination, route.prefixLength), QStringLiteral("dev"),
                                        device};
            steps->append(
                {QStringList{ip, family, QStringLiteral("route"), QStringLiteral("replace")} + target,
                 QStringList{ip, family, QStringLiteral("route"), QStringLiteral("del")} + target});
        }
        if (everything[ipv6])
            defaultSteps(family, {QStringLiteral("default"), QStringLiteral("dev"), device});
    }
    // A tunnel that takes all IPv4 but carries no IPv6 would leave IPv6 on the
    // outer link: its default answers unreachable instead, the local network
    // still reachable as for IPv4.
    if (everything[0] && !everything[1] && options_.ipv6Available())
        defaultSteps(QStringLiteral("-6"), {QStringLiteral("unreachable"), QStringLiteral("default")});
    return applyDns(settings, device, steps);
}

std::optional<Error> LinuxNetworkConfigurator::applyDns(const TunnelNetworkSettings &settings,
                                                        const QString &device, QList<Step> *steps) {
    if (!settings.dnsSettings || settings.dnsSettings->servers.isEmpty()) return std::nullopt;
    const QStringList &servers = settings.dnsSettings->servers;
    if (options_.resolvedRunning()) {
        steps->append({QStringList{options_.resolvectlPath, QStringLiteral("dns"), device} + servers,
                       {options_.resolvectlPath, QStringLiteral("revert"), device}});
        if (!settings.dnsSettings->searchDomains.isEmpty())
            steps->append({QStringList{options_.resolvectlPath, QStringLiteral("domain"), device} +
                               settings.dnsSettings->searchDomains,
                           {}});
        return std::nullopt;
    }
    // Without systemd-resolved the system's resolver reads resolv.conf. Written
    // while planning: the routes that carry the queries follow at once.
    if (auto error = options_.resolvConf->write(servers, settings.dnsSettings->searchDomains)) {
        options_.log(
            QStringLiteral("DNS servers %1 not set: %2").arg(servers.join(QLatin1Char(' ')), error->message));
        return std::nullopt;
    }
    wroteResolvConf_ = true;
    return std::nullopt;
}

} // namespace vorlan::tunnel
