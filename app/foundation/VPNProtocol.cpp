/*
 * Converts the protocol and auto-connect enums to their texts and raw values and back again. Each
 * lookup by text walks a list of the cases and compares with the forward function, so a text is
 * spelled in one place only. Unmatched input gives no value, except in autoConnectViaFromTitle,
 * which falls back to AutoSelect.
 */
#include "app/foundation/VPNProtocol.h"

#include "app/foundation/Localized.h"

namespace vorlan::foundation {

std::optional<VPNProtocol> vpnProtocolFromRawValue(qint64 raw) {
    // Checked while still 64 bits wide: 4294967296 cut down to an int would become 0 and pass for
    // IPSec. The upper bound is WireGuard's value and must grow with the enum.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<VPNProtocol>(raw);
}

QString title(VPNProtocol protocol) {
    switch (protocol) {
    case VPNProtocol::IPSec:
        return QStringLiteral("IPSec");
    case VPNProtocol::IKEv2:
        return QStringLiteral("IKEv2");
    case VPNProtocol::TCP:
        return QStringLiteral("OpenVPN - TCP");
    case VPNProtocol::UDP:
        return QStringLiteral("OpenVPN - UDP");
    case VPNProtocol::WireGuard:
        return QStringLiteral("WireGuard");
    }
    // Reached only by a value outside the enum. Having no default in the switch lets compilers
    // warn about a case left out.
    return {};
}

// Differs from title for all but WireGuard: UDP is "UDP" here and "OpenVPN - UDP" there, so a text
// must go back through its own lookup.
QString sdkName(VPNProtocol protocol) {
    switch (protocol) {
    case VPNProtocol::IPSec:
        return QStringLiteral("IPSEC");
    case VPNProtocol::IKEv2:
        return QStringLiteral("IKEV");
    case VPNProtocol::TCP:
        return QStringLiteral("TCP");
    case VPNProtocol::UDP:
        return QStringLiteral("UDP");
    case VPNProtocol::WireGuard:
        return QStringLiteral("WireGuard");
    }
    return {};
}

std::optional<VPNProtocol> vpnProtocolFromTitle(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    for (auto protocol : kAllVPNProtocols)
        if (title(protocol) == *text) return protocol;
    return std::nullopt;
}

std::optional<VPNProtocol> vpnProtocolFromSdkName(const std::optional<QString> &name) {
    if (!name) return std::nullopt;
    for (auto protocol : kAllVPNProtocols)
        if (sdkName(protocol) == *name) return protocol;
    return std::nullopt;
}

namespace {
// AutoSelect must stay ahead of Recommended: they share a title and autoConnectViaFromTitle
// returns the first match, so that title comes back as AutoSelect.
constexpr std::array<AutoConnectVia, 4> kAllVias{AutoConnectVia::AutoSelect, AutoConnectVia::Recommended,
                                                 AutoConnectVia::LastConnected, AutoConnectVia::Location};
}

QString rawValue(AutoConnectVia via) {
    switch (via) {
    case AutoConnectVia::AutoSelect:
        return QStringLiteral("AutoSelect");
    case AutoConnectVia::Recommended:
        return QStringLiteral("Recommended");
    case AutoConnectVia::LastConnected:
        return QStringLiteral("LastConnected");
    case AutoConnectVia::Location:
        return QStringLiteral("Location");
    }
    return {};
}

std::optional<AutoConnectVia> autoConnectViaFromRawValue(const QString &raw) {
    for (auto via : kAllVias)
        if (rawValue(via) == raw) return via;
    return std::nullopt;
}

QString title(AutoConnectVia via) {
    switch (via) {
    case AutoConnectVia::AutoSelect:
    case AutoConnectVia::Recommended:
        return localized("general.recommendedlocation.title");
    case AutoConnectVia::LastConnected:
        return localized("general.recentlyconnectedlocation.title");
    case AutoConnectVia::Location:
        return localized("general.specificlocation.title");
    }
    return {};
}

AutoConnectVia autoConnectViaFromTitle(const QString &text) {
    for (auto via : kAllVias)
        if (title(via) == text) return via;
    return AutoConnectVia::AutoSelect;
}

const QStringList &autoConnectViaTitles() {
    // Positions equal the enum's numeric values. Entries 0 and 1 have the same text, so only the
    // position tells AutoSelect from Recommended.
    static const QStringList titles{title(AutoConnectVia::AutoSelect), title(AutoConnectVia::Recommended),
                                    title(AutoConnectVia::LastConnected), title(AutoConnectVia::Location)};
    return titles;
}

} // namespace vorlan::foundation
