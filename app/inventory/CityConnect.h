#pragma once
// Connecting to a city location: the SDK city record that belongs to it comes
// from the cached SDK countries ("AppPreference.countries"); the connect call
// itself belongs to the Kyrel facade, reached through CityConnecting.
#include "app/foundation/AppPreferencesRecords.h"
#include "app/inventory/model/Server.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "sdk/KyrelProperties.h"

#include <functional>
#include <optional>

namespace vorlan::inventory {

// What connecting to a city needs of the Kyrel facade.
class CityConnecting {
public:
    using Completion = std::function<void(std::optional<Error>)>;
    static constexpr int kConnectViaCity = 2; // raw index of Kyrel.ConnectVia City

    virtual ~CityConnecting() = default;
    // Sets the protocol options; returns the properties to connect with.
    virtual sdk::KyrelProperties applyConnectionOptions(sdk::KyrelProperties properties,
                                                        const foundation::LastConnection &lastConnection) = 0;
    virtual void connect(sdk::KyrelProperties properties, int via,
                         const foundation::LastConnection &lastConnection, bool failIfConnected,
                         Completion completion) = 0;
};

// Domain "KyrelDataFetcher", code 1001: the location's id names no city.
inline constexpr int kUnknownCityCode = 1001;

// The first cached city (in country order) whose decimal id equals the
// location's id. Not cached but a decimal id: a new record with that id and the
// location's name (the SDK knows its cities). An id that is no decimal integer
// is an error rather than city 0.
Result<sdk::KyrelCity> cityForServer(const Server &server, const platform::UserDefaults &defaults);

// Looks the city up, builds the SDK properties (no protocol), has the facade
// apply the protocol options and connect with via City. An unknown city goes
// to `completion` as the error, on the caller's thread; nothing is dialled.
void connectToCity(CityConnecting &kyrel, const Server &server,
                   const foundation::LastConnection &lastConnection, bool failIfConnected,
                   CityConnecting::Completion completion, const platform::UserDefaults &defaults);

} // namespace vorlan::inventory
