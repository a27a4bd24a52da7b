/*
 * Converts the connection enumerations to and from their raw values and scales byte counts for
 * display. Each text enumeration has one table, read by index for writing and searched for
 * reading, and the hash functions and JSON coders in the header go through the same functions. The
 * tables must list their texts in the order of the enumerators, or stored texts change meaning.
 */
#include "app/vpn/KyrelTypes.h"

#include <array>

namespace vorlan::vpn {

// Raw values outside 0 to 8 give no value, since the cast itself checks nothing. The bound has to
// follow the enumeration when a state is added.
std::optional<KyrelConnectionState> connectionStateFromRawValue(qint64 raw) {
    if (raw < 0 || raw > 8) return std::nullopt;
    return static_cast<KyrelConnectionState>(raw);
}

ScaledByteCounts scaledByteCounts(const DataTransmission &transmission) {
    auto scale = [](quint64 n, int *unit, double *value) {
        int u = 0;
        // Climbs one unit per factor of 1024 and stops at 4, so larger counts stay in TB. For 1536
        // the first step is taken (1536 >= 1024) and the second is not, giving unit 1 and value
        // 1.5.
        while (u < 4 && n >= (quint64(1) << (10 * (u + 1))))
            ++u;
        *unit = u;
        *value = double(n) / double(quint64(1) << (10 * u));
    };
    ScaledByteCounts out;
    scale(transmission.bitsIn, &out.unitIn, &out.valueIn);
    scale(transmission.bitsOut, &out.unitOut, &out.valueOut);
    return out;
}

namespace {

template <class E, size_t N> struct Names {
    std::array<const char *, N> texts;
    QString raw(E v) const { return QString::fromLatin1(texts[size_t(v)]); }
    // Compares exactly, including letter case, and returns the index of the matching text as the
    // enumerator.
    std::optional<E> parse(const QString &raw) const {
        for (size_t i = 0; i < N; ++i)
            if (raw == QLatin1String(texts[i])) return static_cast<E>(i);
        return std::nullopt;
    }
};

const Names<SelectedInterface, 14> kSelectedInterface{
    {"Recent", "Favorite", "SmartConnect", "Search", "Recommended", "List", "DedicatedIp", "SwitchServer",
     "Deeplink", "Popup", "Button", "Support", "TrackerBlocker", "BypassLocalNetwork"}};
const Names<ConnectVia, 5> kConnectVia{{"SmartConnect", "Country", "City", "DedicatedIp", "Shortcut"}};
const Names<SelectedInterfaceScreen, 7> kScreen{
    {"Topbar", "Dashboard", "Location", "ConnectionProtocol", "Support", "None", "Settings"}};
const Names<ConnectionInitiatedBy, 3> kInitiatedBy{{"AutoReconnect", "AutoConnectOnLaunch", "User"}};

} // namespace

QString rawValue(SelectedInterface v) {
    return kSelectedInterface.raw(v);
}
QString rawValue(ConnectVia v) {
    return kConnectVia.raw(v);
}
QString rawValue(SelectedInterfaceScreen v) {
    return kScreen.raw(v);
}
QString rawValue(ConnectionInitiatedBy v) {
    return kInitiatedBy.raw(v);
}
std::optional<SelectedInterface> selectedInterfaceFromRawValue(const QString &raw) {
    return kSelectedInterface.parse(raw);
}
std::optional<ConnectVia> connectViaFromRawValue(const QString &raw) {
    return kConnectVia.parse(raw);
}

ConnectVia connectViaFor(inventory::ServerType type) {
    switch (type) {
    case inventory::ServerType::Country:
        return ConnectVia::Country;
    case inventory::ServerType::City:
        return ConnectVia::City;
    case inventory::ServerType::FastestServer:
        return ConnectVia::SmartConnect;
    case inventory::ServerType::DedicatedIp:
        return ConnectVia::DedicatedIp;
    case inventory::ServerType::Shortcut:
        return ConnectVia::Shortcut;
    }
    // Reached just for a number that matches no enumerator. The switch has no default, so a
    // compiler can warn when a new server type is not handled.
    return ConnectVia::SmartConnect;
}
std::optional<SelectedInterfaceScreen> selectedInterfaceScreenFromRawValue(const QString &raw) {
    return kScreen.parse(raw);
}
std::optional<ConnectionInitiatedBy> connectionInitiatedByFromRawValue(const QString &raw) {
    return kInitiatedBy.parse(raw);
}

} // namespace vorlan::vpn
