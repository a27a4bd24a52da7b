#pragma once
// Which protocols and data centres a connection request tries, in order.
// Pure functions of the request, the inventory and the SDK's settings.
#include "platform/Error.h"
#include "sdk/KyrelProperties.h"
#include "sdk/linux/inventory/InventoryClient.h"

#include <QStringList>
#include <chrono>
#include <functional>

namespace vorlan::sdk {

// True for the protocols this platform can dial (OpenVPN over UDP or TCP, WireGuard, IKEv2, IPSec).
bool dialable(const QString &protocol);
// The canonical protocol text ("UDP", "IKEV", …) or empty for an unknown one.
QString canonicalProtocol(const std::optional<KyrelProtocol> &protocol);

// Protocols to try, best first. Automatic selection (no protocol, or "use the
// last successful one") tries the last successful protocol, then UDP, TCP, WireGuard and IKEv2,
// leaving out the excluded protocols. An explicit protocol is tried first,
// then the secondary and tertiary ones; with protocol switching on, the
// automatic order follows.
QStringList protocolOrder(const KyrelProperties &properties, const QList<KyrelProtocol> &excluded,
                          const QString &lastSuccessful);

// A dial orders its servers by latency figures this young (the lists'
// passes measure them; a dial does not).
inline constexpr std::chrono::minutes kDialFigureAge{10};

struct DialTarget {
    struct Server {
        KyrelDatacenters datacenter;
        std::optional<KyrelCity> city;
        QString countryCode, countryName;
    };
    QList<Server> servers; // best first
    bool filtered = false; // a server filter chose or removed servers
};

// The servers of the request's country, city, dedicated hosts, or (smart
// connect, or a country without a code) of `recommendedCountry`. The
// inventory's servers are ordered by `figure` when given, else by the
// latency their records carry.
Result<DialTarget> resolveTarget(const KyrelProperties &properties, const Inventory &inventory,
                                 const std::optional<QString> &recommendedCountry,
                                 const std::function<qint64(const KyrelDatacenters &)> &figure = {});

struct DialStep {
    QString protocol;
    std::optional<Error> refusal; // a protocol this platform or machine cannot dial
    DialTarget::Server server;
    KyrelEndpoint endpoint;
};

// Why this machine cannot dial a protocol, or none.
using ProtocolRefusal = std::function<std::optional<Error>(const QString &protocol)>;

// Every protocol in order, each with its two best servers; at most
// `maxAttempts` dials in all. A protocol that cannot be dialled (unknown
// here, or refused by `unavailable`) is one refused step.
QList<DialStep> dialSteps(const QStringList &protocols, const DialTarget &target, int maxAttempts,
                          const ProtocolRefusal &unavailable = {});

} // namespace vorlan::sdk
