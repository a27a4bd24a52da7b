#pragma once
// Names the inventory posts on the default notification center, with the C++
// type of each object. All are posted on the main thread.
#include "app/inventory/model/Server.h"

#include <QList>

namespace vorlan::inventory::notifications {

// QList<ServerPtr>: the countries of a successful, non-empty fetch, after
// every waiting completion has run.
inline constexpr const char *kCountriesLoaded = "CountriesLoaded";
// FavoritesUpdate.
inline constexpr const char *kFavoritesUpdated = "FavoritesUpdated";
// "RecentsUpdated" (QList<ServerPtr>) and "KyrelRecommendedServerUpdated"
// (ServerPtr) are the stores' names, see app/foundation/NotificationNames.h.

// The "FavoritesUpdated" object: {"Added", "Object", "List"}.
struct FavoritesUpdate {
    bool added = false;    // true after adding; false after removing or replacing
    ServerPtr object;      // the location whose mark changed
    QList<ServerPtr> list; // the favourites as just stored
};

} // namespace vorlan::inventory::notifications
