#pragma once
// The five tunnel protocols and the auto-connect choices, shared by the
// per-user store and everyone who reads it.
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace vorlan::foundation {

enum class VPNProtocol : int { IPSec = 0, IKEv2 = 1, TCP = 2, UDP = 3, WireGuard = 4 };

inline constexpr std::array<VPNProtocol, 5> kAllVPNProtocols{
    VPNProtocol::IPSec, VPNProtocol::IKEv2, VPNProtocol::TCP, VPNProtocol::UDP, VPNProtocol::WireGuard};

inline int rawValue(VPNProtocol protocol) {
    return static_cast<int>(protocol);
}
std::optional<VPNProtocol> vpnProtocolFromRawValue(qint64 raw);
QString title(VPNProtocol protocol);   // "OpenVPN - TCP"
QString sdkName(VPNProtocol protocol); // "TCP"
std::optional<VPNProtocol> vpnProtocolFromTitle(const std::optional<QString> &title);
std::optional<VPNProtocol> vpnProtocolFromSdkName(const std::optional<QString> &name);

enum class AutoConnectVia { AutoSelect, Recommended, LastConnected, Location };

QString rawValue(AutoConnectVia via);
std::optional<AutoConnectVia> autoConnectViaFromRawValue(const QString &raw);
// Localised at each call; AutoSelect and Recommended share one title.
QString title(AutoConnectVia via);
// The first case whose title equals `title`; AutoSelect when none does.
AutoConnectVia autoConnectViaFromTitle(const QString &title);
// The four titles in case order, computed once per process.
const QStringList &autoConnectViaTitles();

} // namespace vorlan::foundation
