#pragma once
// The analytics property sets of the connection events: one catalogue of
// keys, the table of which event carries which, and the fastest-server test
// results expanded into numbered keys.
#include "app/foundation/AppPreferences.h"
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"

#include <QVariantMap>
#include <optional>

namespace vorlan::vpn {

enum class PropertySet {
    TimeToConnect, // "app_ttc"
    Connected,     // "app_connected"
    Cancelled,     // "app_cancelled"
    Disconnected,  // "app_disconnected"
    Redial,        // "app_utc" from a redial
    DialError,     // "app_utc" from a dial error
    NoInternet,    // "app_utb"
};

// What a set is built from, read when the event is tracked.
struct PropertyInputs {
    std::optional<sdk::KyrelConnectionDetails> details;
    std::optional<foundation::LastConnection> lastConnection;
    QString selectedProtocolName;
    bool killSwitch = false;
    bool autoReconnect = false;
    bool personaliseServer = false;
    bool connectToFallback = false;
    // The personalised choices of the last connection's country.
    QStringList liked;
    QStringList disliked;
    bool lastServerLiked = false;
    std::optional<Error> error; // redial and dial-error sets
};

// The fixed keys of `set` merged with the numbered test results.
QVariantMap connectionProperties(PropertySet set, const PropertyInputs &inputs);

// "body" → "servers" → "speed_test_server_<n>" = the element's description.
QVariantMap speedTestServers(const std::optional<QVariantMap> &response);

// The dialled location: the city's name when it has one, else the country.
QString dialedLocation(const std::optional<sdk::KyrelConnectionDetails> &details);

// A dictionary's description (compact JSON).
QString describe(const QVariantMap &map);

} // namespace vorlan::vpn
