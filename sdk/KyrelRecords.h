#pragma once
// The SDK's plain records: inventory (countries, cities, data centres,
// protocols, locations), credentials, configuration, connection details and
// the small request objects. Created empty and filled, as the callers expect.
#include "platform/Error.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace vorlan::sdk {

// Protocol texts the SDK understands (compared without regard to case).
namespace ProtocolText {
inline constexpr const char *kIPSec = "IPSEC";
inline constexpr const char *kIKEv2 = "IKEV";
inline constexpr const char *kTCP = "TCP";
inline constexpr const char *kUDP = "UDP";
inline constexpr const char *kWireGuard = "WireGuard";
} // namespace ProtocolText

struct KyrelProtocol {
    std::optional<QString> protocol; // "UDP", "TCP", "IKEV", "IPSEC", "WireGuard"
    std::optional<QString> name;     // filled with the protocol text when made from one

    static KyrelProtocol withProtocol(const QString &text) {
        KyrelProtocol p;
        p.protocol = text;
        p.name = text;
        return p;
    }
    bool operator==(const KyrelProtocol &) const = default;
};

// Where a scrambled server expects the "scramble" profile line.
struct KyrelScramble {
    QString method; // "xormask", "xorptrpos", "reverse", "obfuscate"
    QString key;    // for xormask and obfuscate
    bool operator==(const KyrelScramble &) const = default;
};

// One OpenVPN port of a data centre.
struct KyrelEndpoint {
    QString protocol; // "UDP", "TCP" or "WireGuard"
    quint16 port = 0;
    std::optional<KyrelScramble> scramble;
    // WireGuard: the server's public key (base64) and the addresses the
    // tunnel carries (none listed: all of IPv4 and IPv6).
    std::optional<QString> publicKey;
    QStringList allowedIPs;
    // WireGuard, when the server's record sets them: its preshared key
    // (base64), the keepalive in seconds and the tunnel's MTU.
    std::optional<QString> presharedKey;
    std::optional<int> persistentKeepalive;
    std::optional<int> mtu;
    bool operator==(const KyrelEndpoint &) const = default;
};

struct KyrelDatacenters {
    qint64 dataCenterId = 0;
    qint64 latency = 0;
    std::optional<QString> ip;
    std::optional<QString> hostname;
    // Our own: what the dialler needs.
    std::optional<QString> nasIdentifier;
    QList<KyrelEndpoint> endpoints;
    bool operator==(const KyrelDatacenters &) const = default;
};

struct KyrelCity {
    qint64 cityId = 0;
    std::optional<QString> name;
    std::optional<QString> country; // country code
    std::optional<QList<KyrelDatacenters>> data_centers;
    qint64 latency = 0;
    bool operator==(const KyrelCity &) const = default;
};

struct KyrelCountry {
    std::optional<QString> country; // country code
    std::optional<QString> name;
    bool isVirtual = false;
    std::optional<QList<KyrelDatacenters>> dataCenters;
    std::optional<QList<KyrelCity>> cities;
    std::optional<QList<KyrelProtocol>> protocols;
    qint64 latency = 0;
    bool operator==(const KyrelCountry &) const = default;
};

struct KyrelLocationServer {
    std::optional<QString> nasIdentifier;
    std::optional<QString> hostname;
    bool operator==(const KyrelLocationServer &) const = default;
};

struct KyrelLocation {
    std::optional<KyrelCountry> country;
    std::optional<KyrelCity> city;
    std::optional<QString> ip;
    std::optional<KyrelLocationServer> server;
    // The location's country, or an empty record.
    KyrelCountry countryOrEmpty() const { return country.value_or(KyrelCountry{}); }
    bool operator==(const KyrelLocation &) const = default;
};

// JSON of the inventory service and of the application's country cache
// (sdk/README.md). Decoding is lenient about absent optional members and
// strict about kinds: a member of the wrong kind fails the whole record.
QJsonObject toJson(const KyrelProtocol &value);
QJsonObject toJson(const KyrelDatacenters &value);
QJsonObject toJson(const KyrelCity &value);
QJsonObject toJson(const KyrelCountry &value);
QJsonObject toJson(const KyrelLocation &value);
std::optional<KyrelProtocol> protocolFromJson(const QJsonValue &json);
std::optional<KyrelDatacenters> datacenterFromJson(const QJsonValue &json);
std::optional<KyrelCity> cityFromJson(const QJsonValue &json);
std::optional<KyrelCountry> countryFromJson(const QJsonValue &json);
std::optional<KyrelLocation> locationFromJson(const QJsonValue &json);

struct KyrelCredential {
    QString username;
    QString password;
    static KyrelCredential initWithUsername(const QString &username, const QString &password) {
        return KyrelCredential{username, password};
    }
};

struct KyrelConfiguration {
    bool enableVPNLogs = false;
    bool persistVPNDetails = false;
    QString secretKey;
    QString tunnelProviderBundleIdentifier;
    QString appGroupIdentifier;
    QString wireGuardTunnelProviderBundleIdentifier;
};

// Connection details, as the delegate and kyrelConnectionDetails report them.
struct KyrelConnectionDetails {
    std::optional<KyrelCity> city;
    std::optional<QString> country;
    std::optional<QString> serverIp;
    std::optional<quint16> serverPort; // the dialled port of the server
    std::optional<QString> serverAddress;
    std::optional<QString> nasIdentifier;
    std::optional<QString> sessionId;
    std::optional<QString> connectionMethod;
    std::optional<QString> fastestServerFindingMethod;
    std::optional<KyrelProtocol> protocol;
    bool isDialedWithQuantumResistantServer = false;
    bool IsDialedWithOVPNObfuscatedServer = false;
    bool isFiltered = false;
    bool isCancelled = false;
    bool isDisconnectedManually = false;
    qint32 connectionAttempts = 0;
    // 1 ordinary disconnection, 2 replaced by another connection, 0 a drop.
    qint64 disconnectionType = 0;
    double timeTakenToConnectServer = 0;
    double timeTakenToFindFastestServer = 0;
    double timeElapsedSinceConnect = 0;
    std::optional<QVariantMap> fastestServerFindingApiResponse;
};

struct ServerFilter {
    std::optional<QString> nasIdentifier;
    qint64 filter = 0; // 0 prefer this server, 1 leave it out
    static ServerFilter initWithNasIdentifier(const QString &identifier, qint64 filter) {
        return ServerFilter{identifier, filter};
    }
};

struct KyrelMultipleDNS {
    QString name;
    QString ip;
    std::optional<KyrelProtocol> protocol;
    static KyrelMultipleDNS initWithDedicatedHostName(const QString &name, const QString &ip,
                                                      std::optional<KyrelProtocol> protocol) {
        return KyrelMultipleDNS{name, ip, std::move(protocol)};
    }
};

struct KyrelDedicatedIPServerPing {
    QString serverAddress;
    std::optional<QString> serverIP;
    std::optional<qint64> latency; // milliseconds
    explicit KyrelDedicatedIPServerPing(QString address = {}) : serverAddress(std::move(address)) {}
};

// Smart-connect tags; the application passes the raw values of the cases at
// positions 0 and 7.
enum class KyrelSmartConnectTag : int {
    Recommended = 0,
    P2P = 1,
    Streaming = 2,
    Gaming = 3,
    Secure = 4,
    Virtual = 5,
    Physical = 6,
    Available = 7,
};

} // namespace vorlan::sdk
