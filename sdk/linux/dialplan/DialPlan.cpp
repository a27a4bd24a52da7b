/*
 * Decides what a connection attempt tries, and in which order. protocolOrder() turns the caller's
 * properties into a list of protocol names, resolveTarget() turns the chosen place into an ordered
 * list of servers, and dialSteps() crosses the two into a bounded list of dials, with refusals in
 * their place. Nothing is dialled here, and nothing is kept between calls but the constant list of
 * known protocols. List order is the result that matters: what stands first comes first in the
 * steps.
 */
#include "sdk/linux/dialplan/DialPlan.h"

#include "sdk/KyrelManager.h"

#include <algorithm>

namespace vorlan::sdk {
namespace {

const QStringList &knownProtocols() {
    static const QStringList known{ProtocolText::kIPSec, ProtocolText::kIKEv2, ProtocolText::kTCP,
                                   ProtocolText::kUDP, ProtocolText::kWireGuard};
    return known;
}

QString canonical(const QString &text) {
    // Ignores case and outer spaces and gives back the known spelling, which the exact comparisons
    // in protocolOrder() rely on. Unknown text gives an empty string.
    for (const QString &known : knownProtocols())
        if (known.compare(text.trimmed(), Qt::CaseInsensitive) == 0) return known;
    return {};
}

void appendOnce(QStringList &list, const QString &protocol) {
    // Skipping empty names lets callers pass an unset or unknown protocol without a check of their
    // own.
    if (!protocol.isEmpty() && !list.contains(protocol)) list << protocol;
}

} // namespace

// Exact and case-sensitive, so the name must already be in its canonical spelling.
bool dialable(const QString &protocol) {
    return knownProtocols().contains(protocol);
}

QString canonicalProtocol(const std::optional<KyrelProtocol> &protocol) {
    if (!protocol || !protocol->protocol) return {};
    return canonical(*protocol->protocol);
}

QStringList protocolOrder(const KyrelProperties &properties, const QList<KyrelProtocol> &excluded,
                          const QString &lastSuccessful) {
    QStringList leftOut;
    for (const KyrelProtocol &p : excluded)
        appendOnce(leftOut, canonicalProtocol(p));
    // The last protocol that worked leads, then the fixed order. With TCP last and WireGuard
    // excluded this gives TCP, UDP, IKEv2. IPSec gets in only as the last successful one.
    QStringList automatic;
    // WireGuard and IKEv2 after both OpenVPN transports: TCP stays the
    // fallback where UDP is blocked, which stops both of them too.
    for (const QString &p : {lastSuccessful, QStringLiteral("UDP"), QStringLiteral("TCP"),
                             QString::fromLatin1(ProtocolText::kWireGuard), QString::fromLatin1(ProtocolText::kIKEv2)})
        if (dialable(p) && !leftOut.contains(p)) appendOnce(automatic, p);

    const QString primary = canonicalProtocol(properties.protocol());
    // Without a usable primary the secondary and tertiary choices aren't looked at.
    if (properties.useLastSuccessfulDialedProtocol() || primary.isEmpty()) return automatic;

    // Exclusions shape only the automatic list, so a protocol named by the caller stays in. With
    // IKEv2 as primary, no other choice, no last success, no exclusions and switching on, the
    // order is IKEv2, UDP, TCP, WireGuard.
    QStringList order;
    appendOnce(order, primary);
    appendOnce(order, canonicalProtocol(properties.secondaryProtocol()));
    appendOnce(order, canonicalProtocol(properties.tertiaryProtocol()));
    if (properties.enableProtocolSwitch())
        for (const QString &p : automatic)
            appendOnce(order, p);
    return order;
}

Result<DialTarget> resolveTarget(const KyrelProperties &properties, const Inventory &inventory,
                                 const std::optional<QString> &recommendedCountry,
                                 const std::function<qint64(const KyrelDatacenters &)> &figure) {
    DialTarget target;
    auto addCity = [&](const KyrelCity &city, const KyrelCountry &country) {
        // These records are a copy, so the latency written here doesn't reach the inventory.
        // Without a figure function they keep the latency they came with.
        for (KyrelDatacenters &dc : inventory.dataCentersOf(city).value_or(QList<KyrelDatacenters>{})) {
            if (figure) dc.latency = figure(dc);
            target.servers.append(
                {dc, city, country.country.value_or(QString()), country.name.value_or(QString())});
        }
    };
    // Takes the first country with this code, in either case, and stops. An unknown code adds no
    // server, which ends in the kNoServer error below.
    auto addCountry = [&](const QString &code) {
        for (qsizetype i = 0; i < inventory.countries.size(); ++i) {
            const KyrelCountry &country = inventory.countries[i];
            if (country.country.value_or(QString()).compare(code, Qt::CaseInsensitive) != 0) continue;
            for (const KyrelCity &city : inventory.citiesOf(i).value_or(QList<KyrelCity>{}))
                addCity(city, country);
            return true;
        }
        return false;
    };

    switch (properties.target()) {
    case KyrelProperties::Target::City: {
        // The first city of that id: the data centres of an id are all its cities'.
        const KyrelCity wanted = properties.city().value_or(KyrelCity{});
        // Ends both searches at the first match; otherwise an id listed twice would add its
        // servers twice.
        bool found = false;
        for (qsizetype i = 0; i < inventory.countries.size() && !found; ++i)
            for (const KyrelCity &city : inventory.citiesOf(i).value_or(QList<KyrelCity>{}))
                if (!found && city.cityId == wanted.cityId) {
                    addCity(city, inventory.countries[i]);
                    found = true;
                }
        break;
    }
    case KyrelProperties::Target::DedicatedHosts: {
        qint64 id = -1;
        for (const KyrelMultipleDNS &host : properties.dedicatedHosts()) {
            KyrelDatacenters dc;
            dc.dataCenterId = id--;
            // Dedicated hosts carry no data-centre id here, so they get made-up ones counting
            // down: -1, -2 and so on.
            dc.ip = host.ip;
            dc.hostname = host.name;
            // Each host gets one endpoint per entry of the port map, with the key as its protocol;
            // dialSteps() later picks the one that matches.
            for (auto it = inventory.dedicatedPorts.begin(); it != inventory.dedicatedPorts.end(); ++it)
                dc.endpoints.append(KyrelEndpoint{it.key(), it.value(), std::nullopt, std::nullopt, {}, {}, {}, {}});
            target.servers.append({dc, std::nullopt, QString(), QString()});
        }
        return target; // in the caller's order, unfiltered
    }
    case KyrelProperties::Target::Country: {
        const QString code = properties.country().value_or(KyrelCountry{}).country.value_or(QString());
        if (!code.isEmpty()) {
            addCountry(code);
            break;
        }
        [[fallthrough]]; // an empty country record: the recommended one
    }
    case KyrelProperties::Target::SmartConnect:
        // Without a recommendation the list stays empty and the kNoServer error answers.
        if (recommendedCountry) addCountry(*recommendedCountry);
        break;
    }

    // Server filters: 1 leaves a server out, 0 prefers it.
    if (const auto &filters = properties.serverFilters(); filters && !filters->isEmpty()) {
        QStringList excluded, preferred;
        for (const ServerFilter &f : *filters)
            (f.filter == 1 ? excluded : preferred) << f.nasIdentifier.value_or(QString());
        const qsizetype before = target.servers.size();
        target.servers.removeIf([&](const DialTarget::Server &s) {
            return excluded.contains(s.datacenter.nasIdentifier.value_or(QString()));
        });
        target.filtered = target.servers.size() != before;
        // Preferred servers move to the front and stability keeps the rest in place: A, B, C with
        // B preferred becomes B, A, C.
        std::stable_sort(target.servers.begin(), target.servers.end(),
                         [&](const DialTarget::Server &a, const DialTarget::Server &b) {
                             return preferred.contains(a.datacenter.nasIdentifier.value_or(QString())) &&
                                    !preferred.contains(b.datacenter.nasIdentifier.value_or(QString()));
                         });
        // After the sort a preferred server, if there is one, stands first, so a look at the first
        // is enough.
        if (!target.servers.isEmpty() &&
            preferred.contains(target.servers.first().datacenter.nasIdentifier.value_or(QString())))
            target.filtered = true;
    }
    // A filter that removed or preferred a server settles the order; latency sorts only where the
    // filters had no effect. Servers of equal latency keep their earlier order.
    if (!target.filtered)
        std::stable_sort(target.servers.begin(), target.servers.end(),
                         [](const DialTarget::Server &a, const DialTarget::Server &b) {
                             return a.datacenter.latency < b.datacenter.latency;
                         });
    if (target.servers.isEmpty())
        return kyrelError(KyrelErrorCode::kNoServer,
                          QStringLiteral("No server is available for this location."));
    return target;
}

// At most two dials per protocol and maxAttempts in all, so one protocol can't use up a larger
// limit. With UDP, TCP and WireGuard, two servers offering all three and a limit of 4, the steps
// are UDP on both servers, then TCP on both; WireGuard isn't reached.
QList<DialStep> dialSteps(const QStringList &protocols, const DialTarget &target, int maxAttempts,
                          const ProtocolRefusal &unavailable) {
    QList<DialStep> steps;
    int dials = 0;
    for (const QString &protocol : protocols) {
        std::optional<Error> refusal;
        if (!dialable(protocol))
            refusal = kyrelError(KyrelErrorCode::kProtocolNotSupported,
                                 QStringLiteral("%1 connections are not available on Linux; "
                                                "use OpenVPN (UDP or TCP), WireGuard, IKEv2 or IPSec.")
                                     .arg(protocol));
        else if (unavailable)
            refusal = unavailable(protocol);
        // A refusal takes its place in the list, with its error and no server, but doesn't count
        // as a dial.
        if (refusal) {
            steps.append(DialStep{protocol, refusal, {}, {}});
            continue;
        }
        int perProtocol = 0;
        for (const DialTarget::Server &server : target.servers) {
            if (dials >= maxAttempts) return steps;
            if (perProtocol >= 2) break; // then the next protocol
            // Only the server's first endpoint of this protocol is used. A server without one
            // costs no attempt, and the next server gets its turn.
            for (const KyrelEndpoint &endpoint : server.datacenter.endpoints) {
                if (endpoint.protocol.compare(protocol, Qt::CaseInsensitive) != 0) continue;
                steps.append(DialStep{protocol, std::nullopt, server, endpoint});
                ++dials;
                ++perProtocol;
                break;
            }
        }
    }
    return steps;
}

} // namespace vorlan::sdk
