#pragma once
// The small records a connection writes and reads beside the SDK: the
// on-going connection id, the last connection with its defaults, the
// personalised-server choices of the last connection's country.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/VPNProtocol.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "sdk/KyrelManager.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vorlan::vpn {

// Seconds since 1 January 2001 as the shortest decimal text of the double,
// always with a decimal point.
QString connectionIdNow();
std::optional<QString> onGoingConnectionId(const platform::UserDefaults &defaults);
// No value removes the key.
void setOnGoingConnectionId(platform::UserDefaults &defaults, const std::optional<QString> &id);

std::optional<foundation::LastConnection> storedLastConnection(const platform::UserDefaults &defaults);
void storeLastConnection(platform::UserDefaults &defaults,
                         const std::optional<foundation::LastConnection> &record);
// A copy of the stored record's origin fields and server, or the defaults
// (Recommended, Country, Dashboard, User and a new empty server).
foundation::LastConnection lastConnectionOrDefaults(const platform::UserDefaults &defaults);

// The SDK protocol text of a protocol ("IPSEC", "IKEV", "TCP", "UDP", "WireGuard").
QString sdkProtocolText(foundation::VPNProtocol protocol);
// "Automatic" or the selected protocol's SDK text.
QString selectedProtocolName(const foundation::PreservedPreferences &preserved);

// The SDK's "already connected to that target" (5043) and "already
// connecting" (5104): the connection asked for is in place or on its way, so
// neither is a failure. The codes are the SDK's, so only its domain counts.
bool isAlreadyUnderWay(const Error &error);
// The VPN server refused the account's user name or password.
bool isAuthenticationRefused(const Error &error);

// The personalised choices recorded for one country.
struct PersonalisedChoices {
    QStringList liked;    // identifiers, in list order
    QStringList disliked; // identifiers, in list order
    bool firstLiked = false;
};
PersonalisedChoices personalisedChoices(const std::shared_ptr<foundation::PreservedPreferences> &preserved,
                                        const std::optional<QString> &countryCode);

} // namespace vorlan::vpn
