#include "tunnel/LinuxNetworkConfigurator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <arpa/inet.h>
#include <utility>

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

// The local network's own prefixes (and IPv6 link-local traffic) are looked
// up in the main table, where the kernel keeps their routes also across a
// link going down and up; nothing else of the main table is.
constexpr int kLocalRulePreference = kTunnelRoutingTable - 2;
// Every other packet without the tunnel's mark goes to the tunnel's table:
// routes the network pushes (DHCP's classless routes, /1 pairs) never apply.
constexpr int kTunnelRulePreference = kTunnelRoutingTable - 1;
// Below every other route of the tunnel's table: what no route of it takes
// (a socket bound to the outer interface) is refused, not sent by the main table.
constexpr const char *kLastMetric = "4294967295";
// A killed tunnel's block, held by the next start until its own routes are
// in: a table of its own answering unreachable, looked up after the tunnel's
// rules, for packets without the tunnel's mark.
constexpr int kHoldRoutingTable = kTunnelRoutingTable + 1;
constexpr int kHoldRulePreference = kTunnelRoutingTable;

struct Prefix {
    QString destination;
    int length = 0;
    QString device;
};

// The address's bytes (4 or 16), or empty when it is none of the family.
QByteArray addressBytes(const QString &text, bool ipv6) {
    QByteArray bytes(ipv6 ? 16 : 4, '\0');
    if (::inet_pton(ipv6 ? AF_INET6 : AF_INET, text.toLatin1().constData(), bytes.data()) != 1) return {};
    return bytes;
}

// Whether `inner` lies wholly within `outer` (both of one family).
bool within(const QString &inner, int innerLength, const Prefix &outer, bool ipv6) {
    if (innerLength < outer.length) return false;
    const QByteArray a = addressBytes(inner, ipv6), b = addressBytes(outer.destination, ipv6);
    if (a.isEmpty() || b.isEmpty()) return false;
    int bits = outer.length;
    for (int i = 0; bits > 0 && i < a.size(); ++i, bits -= 8) {
        const quint8 mask = bits >= 8 ? 0xff : quint8(0xff << (8 - bits));
        if ((quint8(a[i]) & mask) != (quint8(b[i]) & mask)) return false;
    }
    return true;
}

// The rules of a family, in the order they are added.
QList<QStringList> tunnelRules(bool ipv6, const QList<Prefix> &local) {
    QList<QStringList> rules;
    auto toMain = [&](const QString &prefix) {
        rules << QStringList{QStringLiteral("pref"), QString::number(kLocalRulePreference), QStringLiteral("to"),
                             prefix, QStringLiteral("table"), QStringLiteral("main")};
    };
    for (const Prefix &prefix : local)
        toMain(cidr(prefix.destination, prefix.length));
    if (ipv6) toMain(QStringLiteral("fe80::/10"));
    rules << QStringList{QStringLiteral("pref"),   QString::number(kTunnelRulePreference),
                         QStringLiteral("not"),    QStringLiteral("fwmark"),
                         QString::number(kTunnelFirewallMark), QStringLiteral("table"),
                         QString::number(kTunnelRoutingTable)};
    return rules;
}

QList<Prefix> localPrefixes(CommandRunner &runner, const QString &ip, bool ipv6, const QString &tunnelDevice) {
    // The kernel's own routes for the networks its interfaces are on.
    const CommandResult found =
        runner.run({ip, QStringLiteral("-j"), ipv6 ? QStringLiteral("-6") : QStringLiteral("-4"),
                      QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("table"),
                      QStringLiteral("main"), QStringLiteral("proto"), QStringLiteral("kernel")});
    QList<Prefix> prefixes;
    if (!found.succeeded()) return prefixes;
    for (const QJsonValue &value : QJsonDocument::fromJson(found.output).array()) {
        const QJsonObject route = value.toObject();
        const QString device = route.value(QStringLiteral("dev")).toString();
        const QString destination = route.value(QStringLiteral("dst")).toString();
        if (device.isEmpty() || device == tunnelDevice || destination.isEmpty() ||
            destination == QLatin1String("default") || !route.value(QStringLiteral("gateway")).isUndefined())
            continue;
        Prefix prefix;
        prefix.device = device;
        const qsizetype slash = destination.indexOf(QLatin1Char('/'));
        prefix.destination = slash < 0 ? destination : destination.left(slash);
        prefix.length = slash < 0 ? (ipv6 ? 128 : 32) : destination.mid(slash + 1).toInt();
        // Link-local IPv6 keeps to the main table through a rule of its own.
        if (ipv6 && within(prefix.destination, prefix.length, Prefix{QStringLiteral("fe80::"), 10, {}}, true))
            continue;
        if (addressBytes(prefix.destination, ipv6).isEmpty()) continue;
        prefixes << prefix;
    }
    return prefixes;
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
    if (!options_.dnsApplied) options_.dnsApplied = [](const std::optional<QString> &) {};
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
    const bool hadResolvConf = wroteResolvConf_, hadDelegated = delegatedDns_;
    wroteResolvConf_ = delegatedDns_ = false;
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
    if (hadDelegated && !delegatedDns_) options_.dnsDelegate->revert();
    if (!error) releaseHold(); // the tunnel's own routes hold traffic now
    if (completion) completion(error);
}

std::optional<Error> LinuxNetworkConfigurator::withdraw() {
    return withdrawKeepingHold(false);
}

bool LinuxNetworkConfigurator::withdrawHolding(const QStringList &pass) {
    // The hold goes in before the tunnel's own rules go: no moment between
    // them in which a packet would take the main table's default.
    bool held = holding();
    for (const bool ipv6 : {false, true}) {
        const QString family = ipv6 ? QStringLiteral("-6") : QStringLiteral("-4");
        const bool everything = std::any_of(undo_.cbegin(), undo_.cend(), [&](const QStringList &undo) {
            return undo.value(1) == family && undo.value(2) == QLatin1String("route") &&
                   undo.value(4) == QLatin1String("unreachable") && undo.value(5) == QLatin1String("default");
        });
        if (!everything) continue;
        held = true;
        if (holdInPlace(family)) continue;
        addHold(family, ofFamily(pass, ipv6));
    }
    {
        std::lock_guard lock(holdMutex_);
        holding_ = held;
    }
    withdrawKeepingHold(true);
    return held;
}

std::optional<Error> LinuxNetworkConfigurator::withdrawKeepingHold(bool keepHold) {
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
    if (!keepHold) releaseHold();
    if (wroteResolvConf_) {
        wroteResolvConf_ = false;
        if (auto restored = options_.resolvConf->restore(); restored && !error) error = restored;
    }
    if (std::exchange(delegatedDns_, false)) options_.dnsDelegate->revert();
    return error;
}

bool LinuxNetworkConfigurator::restoreLeftovers(const QStringList &pass) {
    // A dead tunnel's rules and its table would keep routing into a tunnel
    // that is gone. Where it took everything of a family (its table ends in an
    // unreachable default) that family stays blocked, as the tunnel had it, by
    // a hold until this tunnel's own routes are in: nothing goes outside the
    // tunnel while it dials.
    bool held = false;
    for (const bool ipv6 : {false, true}) {
        const QString family = ipv6 ? QStringLiteral("-6") : QStringLiteral("-4");
        const bool blocked = runner_->run({options_.ipPath, family, QStringLiteral("route"), QStringLiteral("show"),
                                           QStringLiteral("table"), QString::number(kTunnelRoutingTable)})
                                 .output.contains("unreachable default");
        const bool holding = holdInPlace(family);
        if (holding) // its table as a hold needs it
            addHoldRoute(family);
        else if (blocked)
            addHold(family, ofFamily(pass, ipv6));
        held = held || blocked || holding;
        clearRules(family, {kLocalRulePreference, kTunnelRulePreference}, kTunnelRoutingTable);
    }
    putBackResolvConf();
    std::lock_guard lock(holdMutex_);
    holding_ = held;
    return held;
}

void LinuxNetworkConfigurator::clearLeftovers() {
    for (const QString &family : {QStringLiteral("-4"), QStringLiteral("-6")}) {
        clearRules(family, {kLocalRulePreference, kTunnelRulePreference}, kTunnelRoutingTable);
        clearRules(family, {kHoldRulePreference}, kHoldRoutingTable);
    }
    putBackResolvConf();
    std::lock_guard lock(holdMutex_);
    holding_ = false;
}

void LinuxNetworkConfigurator::letThrough(const QStringList &pass) {
    // Looked up with the local network's rules, before the dead tunnel's own.
    for (const bool ipv6 : {false, true})
        for (const QString &address : ofFamily(pass, ipv6))
            runner_->run({options_.ipPath, ipv6 ? QStringLiteral("-6") : QStringLiteral("-4"),
                          QStringLiteral("rule"), QStringLiteral("add"), QStringLiteral("pref"),
                          QString::number(kLocalRulePreference), QStringLiteral("to"), address,
                          QStringLiteral("table"), QStringLiteral("main")});
}

void LinuxNetworkConfigurator::putBackResolvConf() {
    if (auto error = options_.resolvConf->restore())
        options_.log(QStringLiteral("The resolv.conf a previous tunnel kept was not put back: ") +
                     error->message);
}

QStringList LinuxNetworkConfigurator::ofFamily(const QStringList &pass, bool ipv6) {
    QStringList addresses;
    for (const QString &address : pass)
        if (!addressBytes(address, ipv6).isEmpty()) addresses << address;
    return addresses;
}

bool LinuxNetworkConfigurator::holdInPlace(const QString &family) {
    return runner_
        ->run({options_.ipPath, family, QStringLiteral("rule"), QStringLiteral("show"),
               QStringLiteral("pref"), QString::number(kHoldRulePreference)})
        .output.contains("lookup");
}

void LinuxNetworkConfigurator::addHoldRoute(const QString &family) {
    runner_->run({options_.ipPath, family, QStringLiteral("route"), QStringLiteral("replace"),
                  QStringLiteral("unreachable"), QStringLiteral("default"), QStringLiteral("table"),
                  QString::number(kHoldRoutingTable)});
}

void LinuxNetworkConfigurator::addHold(const QString &family, const QStringList &exceptions) {
    const QString ip = options_.ipPath, holdRule = QString::number(kHoldRulePreference);
    addHoldRoute(family);
    // Rules of one preference are looked up in the order they were added:
    // the exceptions before the block.
    for (const QString &address : exceptions)
        runner_->run({ip, family, QStringLiteral("rule"), QStringLiteral("add"), QStringLiteral("pref"),
                      holdRule, QStringLiteral("to"), address, QStringLiteral("table"),
                      QStringLiteral("main")});
    runner_->run({ip, family, QStringLiteral("rule"), QStringLiteral("add"), QStringLiteral("pref"), holdRule,
                  QStringLiteral("not"), QStringLiteral("fwmark"), QString::number(kTunnelFirewallMark),
                  QStringLiteral("table"), QString::number(kHoldRoutingTable)});
}

void LinuxNetworkConfigurator::releaseHold() {
    std::lock_guard lock(holdMutex_);
    if (!holding_) return;
    holding_ = false;
    for (const QString &family : {QStringLiteral("-4"), QStringLiteral("-6")})
        clearRules(family, {kHoldRulePreference}, kHoldRoutingTable);
}

void LinuxNetworkConfigurator::clearRules(const QString &family, std::initializer_list<int> preferences,
                                          int table) {
    for (const int preference : preferences)
        for (int n = 0; n < 256; ++n) // one rule per local prefix at most
            if (!runner_->run({options_.ipPath, family, QStringLiteral("rule"), QStringLiteral("del"),
                               QStringLiteral("pref"), QString::number(preference)})
                     .succeeded())
                break;
    runner_->run({options_.ipPath, family, QStringLiteral("route"), QStringLiteral("flush"),
                  QStringLiteral("table"), QString::number(table)});
}

bool LinuxNetworkConfigurator::holding() const {
    std::lock_guard lock(holdMutex_);
    return holding_;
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
    // The way openvpn's own (marked) packets take: the tunnel's table never answers.
    const QStringList query = {options_.ipPath,         QStringLiteral("-j"),  family,
                               QStringLiteral("route"), QStringLiteral("get"), route.destination,
                               QStringLiteral("mark"),  QString::number(kTunnelFirewallMark)};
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
    // In the tunnel's table: a route of the main table is never replaced.
    target << QStringLiteral("table") << QString::number(kTunnelRoutingTable);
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
    std::optional<int> mtu = settings.mtu;
    if (settings.routeMtu) {
        // The device too, for what only its own prefix routes; not below
        // IPv6's least where it carries IPv6 (the kernel would take IPv6 off
        // it): there the routes alone carry the smaller size.
        const bool ipv6 = settings.ipv6Settings.has_value();
        const int fitting = ipv6 ? std::max(1280, *settings.routeMtu) : *settings.routeMtu;
        mtu = std::min(mtu.value_or(fitting), fitting);
    }
    if (mtu && *mtu > 0) link << QStringLiteral("mtu") << QString::number(*mtu);
    steps->append({link, {}});

    const QString table = QString::number(kTunnelRoutingTable);
    auto routeStep = [&](const QString &family, const QStringList &route) {
        const QStringList inTable = route + QStringList{QStringLiteral("table"), table};
        QStringList added = inTable;
        // Packets sized to what the path carries, and TCP's segments both ways
        // (the MSS this end announces follows the route's MTU).
        if (settings.routeMtu && route.contains(QStringLiteral("dev")))
            added << QStringLiteral("mtu") << QStringLiteral("lock")
                  << QString::number(family == QLatin1String("-6") ? std::max(1280, *settings.routeMtu)
                                                                   : *settings.routeMtu);
        steps->append({QStringList{ip, family, QStringLiteral("route"), QStringLiteral("replace")} + added,
                       QStringList{ip, family, QStringLiteral("route"), QStringLiteral("del")} + inTable});
    };
    // The rules that send packets to the tunnel's table come last, once the
    // table is complete; the local network's rules before them.
    bool tableInUse[2] = {false, false};
    QList<Prefix> lan[2];
    auto ruleSteps = [&] {
        for (const bool ipv6 : {false, true}) {
            if (!tableInUse[ipv6]) continue;
            const QString family = ipv6 ? QStringLiteral("-6") : QStringLiteral("-4");
            for (const QStringList &rule : tunnelRules(ipv6, lan[ipv6]))
                steps->append({QStringList{ip, family, QStringLiteral("rule"), QStringLiteral("add")} + rule,
                               QStringList{ip, family, QStringLiteral("rule"), QStringLiteral("del")} + rule,
                               true});
        }
    };
    bool everything[2] = {false, false};
    for (const bool ipv6 : {false, true}) {
        const auto &settingsOfFamily = ipv6 ? settings.ipv6Settings : settings.ipv4Settings;
        const bool blocksIPv6 = ipv6 && !settings.ipv6Settings && settings.ipv4Settings &&
                                options_.ipv6Available() &&
                                std::any_of(settings.ipv4Settings->includedRoutes.cbegin(),
                                            settings.ipv4Settings->includedRoutes.cend(),
                                            [](const IPRoute &r) { return r.prefixLength == 0; });
        if (settingsOfFamily || blocksIPv6) lan[ipv6] = localPrefixes(*runner_, ip, ipv6, device);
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
            // The local network stays the local network: a pushed route within
            // it would take part of it (or all of it) into the tunnel.
            const auto local = std::find_if(lan[ipv6].cbegin(), lan[ipv6].cend(), [&](const Prefix &p) {
                return within(route.destination, route.prefixLength, p, ipv6);
            });
            if (local != lan[ipv6].cend()) {
                options_.log(QStringLiteral("The pushed route %1 was not applied: it lies within the local "
                                            "network %2 on %3")
                                 .arg(cidr(route.destination, route.prefixLength),
                                      cidr(local->destination, local->length), local->device));
                continue;
            }
            tableInUse[ipv6] = true;
            routeStep(family, {cidr(route.destination, route.prefixLength), QStringLiteral("dev"), device});
        }
        if (everything[ipv6]) {
            tableInUse[ipv6] = true;
            routeStep(family, {QStringLiteral("default"), QStringLiteral("dev"), device});
            routeStep(family, {QStringLiteral("unreachable"), QStringLiteral("default"), QStringLiteral("metric"),
                               QString::fromLatin1(kLastMetric)});
        }
    }
    // A tunnel that takes all IPv4 but carries no IPv6 would leave IPv6 on the
    // outer link: its default answers unreachable instead, the local network
    // still reachable as for IPv4.
    if (everything[0] && !everything[1] && options_.ipv6Available()) {
        tableInUse[1] = true;
        routeStep(QStringLiteral("-6"), {QStringLiteral("unreachable"), QStringLiteral("default")});
    }
    ruleSteps();
    return applyDns(settings, device, steps);
}

std::optional<Error> LinuxNetworkConfigurator::applyDns(const TunnelNetworkSettings &settings,
                                                        const QString &device, QList<Step> *steps) {
    if (!settings.dnsSettings || settings.dnsSettings->servers.isEmpty()) return std::nullopt;
    const QStringList &servers = settings.dnsSettings->servers;
    if (options_.dnsDelegate) {
        const auto notApplied =
            options_.dnsDelegate->set(device, servers, settings.dnsSettings->searchDomains);
        if (notApplied)
            options_.log(QStringLiteral("DNS servers %1 not set: %2")
                             .arg(servers.join(QLatin1Char(' ')), *notApplied));
        delegatedDns_ = !notApplied;
        options_.dnsApplied(notApplied);
        return std::nullopt;
    }
    if (options_.resolvedRunning()) {
        steps->append({QStringList{options_.resolvectlPath, QStringLiteral("dns"), device} + servers,
                       {options_.resolvectlPath, QStringLiteral("revert"), device}});
        if (!settings.dnsSettings->searchDomains.isEmpty())
            steps->append({QStringList{options_.resolvectlPath, QStringLiteral("domain"), device} +
                               settings.dnsSettings->searchDomains,
                           {}});
        options_.dnsApplied(std::nullopt);
        return std::nullopt;
    }
    // Without systemd-resolved the system's resolver reads resolv.conf. Written
    // while planning: the routes that carry the queries follow at once.
    if (auto error = options_.resolvConf->write(servers, settings.dnsSettings->searchDomains)) {
        options_.log(
            QStringLiteral("DNS servers %1 not set: %2").arg(servers.join(QLatin1Char(' ')), error->message));
        options_.dnsApplied(error->message);
        return std::nullopt;
    }
    wroteResolvConf_ = true;
    options_.dnsApplied(std::nullopt);
    return std::nullopt;
}

} // namespace vorlan::tunnel
