#pragma once
// The value types of the connection broadcasts (Kyrel.ConnectionInfo,
// Kyrel.DataTransmission), the four text enumerations that record where and
// how a connection was asked for, and the broadcast names.
#include "app/foundation/JsonCoding.h"
#include "app/foundation/errors/AppError.h"
#include "app/inventory/model/ServerType.h"
#include "app/vpn/KyrelConnectionState.h"

#include <QHash>
#include <QString>
#include <optional>

namespace vorlan::vpn {

struct ConnectionInfo {
    KyrelConnectionState state = KyrelConnectionState::Disconnected;
    std::optional<AppError> error;
    std::optional<QString> connectedTo;
    std::optional<QString> connectedIp;
    std::optional<QString> connectionId;
    bool cancelled = false;
    bool manualDisconnection = false;
    std::optional<QString> connectionDns;
    QString selectedProtocol;
    std::optional<QString> dialedProtocol;
    std::optional<bool> quantumResistentServer;
    std::optional<bool> obfuscationEnabled;
    bool operator==(const ConnectionInfo &) const = default;
};

struct DataTransmission {
    quint64 bitsIn = 0;
    quint64 bitsOut = 0;
    bool operator==(const DataTransmission &) const = default;
};

// Display sizes: unit index 0 B, 1 KB, 2 MB, 3 GB, 4 TB, and the value in it.
struct ScaledByteCounts {
    int unitIn = 0;
    int unitOut = 0;
    double valueIn = 0;
    double valueOut = 0;
};
ScaledByteCounts scaledByteCounts(const DataTransmission &transmission);

enum class SelectedInterface {
    Recent,
    Favorite,
    SmartConnect,
    Search,
    Recommended,
    List,
    DedicatedIp,
    SwitchServer,
    Deeplink,
    Popup,
    Button,
    Support,
    TrackerBlocker,
    BypassLocalNetwork
};
enum class ConnectVia { SmartConnect, Country, City, DedicatedIp, Shortcut };
// How a connection to a location of this kind is recorded.
ConnectVia connectViaFor(inventory::ServerType type);
enum class SelectedInterfaceScreen {
    Topbar,
    Dashboard,
    Location,
    ConnectionProtocol,
    Support,
    None,
    Settings
};
enum class ConnectionInitiatedBy { AutoReconnect, AutoConnectOnLaunch, User };

// Raw texts are the case names; construction from any other text (letter
// case included) gives no value.
QString rawValue(SelectedInterface value);
QString rawValue(ConnectVia value);
QString rawValue(SelectedInterfaceScreen value);
QString rawValue(ConnectionInitiatedBy value);
std::optional<SelectedInterface> selectedInterfaceFromRawValue(const QString &raw);
std::optional<ConnectVia> connectViaFromRawValue(const QString &raw);
std::optional<SelectedInterfaceScreen> selectedInterfaceScreenFromRawValue(const QString &raw);
std::optional<ConnectionInitiatedBy> connectionInitiatedByFromRawValue(const QString &raw);

inline size_t qHash(SelectedInterface v, size_t seed = 0) {
    return ::qHash(rawValue(v), seed);
}
inline size_t qHash(ConnectVia v, size_t seed = 0) {
    return ::qHash(rawValue(v), seed);
}
inline size_t qHash(SelectedInterfaceScreen v, size_t seed = 0) {
    return ::qHash(rawValue(v), seed);
}
inline size_t qHash(ConnectionInitiatedBy v, size_t seed = 0) {
    return ::qHash(rawValue(v), seed);
}

// Broadcast names (default notification center). Objects travel as the C++
// type noted beside each name.
namespace notifications {
inline constexpr const char *kVPNState = "KyrelVPNStateNotification";                // ConnectionInfo
inline constexpr const char *kTransmittedPackets = "KyrelManagerTransmittedPackets"; // DataTransmission
inline constexpr const char *kSDKInitialized = "KyrelSDKInitialized";                // none
inline constexpr const char *kConnectionEstablished = "ConnectionEstablished";       // none
inline constexpr const char *kConnectionPaused = "ConnectionPaused";                 // none
inline constexpr const char *kFetchIP = "FetchIP";                                   // user info "ip"
inline constexpr const char *kConnectionRequested = "KyrelVPNConnectionRequestedNotification"; // ServerPtr
// The user chose the internet without the VPN over the kill switch's block:
// automatic reconnects end, so their rules do not block it again.
inline constexpr const char *kInternetResumed = "KillSwitchInternetResumed"; // none
// The kill switch's block could not be lifted after a disconnection, also
// through a fresh helper: the user is offered the way back.
inline constexpr const char *kKillSwitchLiftFailed = "KillSwitchLiftFailed"; // none
} // namespace notifications

} // namespace vorlan::vpn

// Each enumeration is coded as its single raw text.
namespace vorlan::foundation {
template <> struct JsonCoder<vpn::SelectedInterface> {
    static QJsonValue toJson(vpn::SelectedInterface v) { return vpn::rawValue(v); }
    static std::optional<vpn::SelectedInterface> fromJson(const QJsonValue &j) {
        return j.isString() ? vpn::selectedInterfaceFromRawValue(j.toString()) : std::nullopt;
    }
};
template <> struct JsonCoder<vpn::ConnectVia> {
    static QJsonValue toJson(vpn::ConnectVia v) { return vpn::rawValue(v); }
    static std::optional<vpn::ConnectVia> fromJson(const QJsonValue &j) {
        return j.isString() ? vpn::connectViaFromRawValue(j.toString()) : std::nullopt;
    }
};
template <> struct JsonCoder<vpn::SelectedInterfaceScreen> {
    static QJsonValue toJson(vpn::SelectedInterfaceScreen v) { return vpn::rawValue(v); }
    static std::optional<vpn::SelectedInterfaceScreen> fromJson(const QJsonValue &j) {
        return j.isString() ? vpn::selectedInterfaceScreenFromRawValue(j.toString()) : std::nullopt;
    }
};
template <> struct JsonCoder<vpn::ConnectionInitiatedBy> {
    static QJsonValue toJson(vpn::ConnectionInitiatedBy v) { return vpn::rawValue(v); }
    static std::optional<vpn::ConnectionInitiatedBy> fromJson(const QJsonValue &j) {
        return j.isString() ? vpn::connectionInitiatedByFromRawValue(j.toString()) : std::nullopt;
    }
};
} // namespace vorlan::foundation
