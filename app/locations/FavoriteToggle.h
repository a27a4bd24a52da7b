#pragma once
// What a click on a row's favourite star does. The star shows whether the
// stored favourites hold the location, and the click is decided from the same
// list, so the star never shows a mark the click did not store.
#include "app/inventory/KyrelDataFetcher.h"
#include "app/locations/ListItem.h"

namespace vorlan::locations {

enum class FavoriteAction { None, Add, Remove };

struct FavoriteDecision {
    FavoriteAction action = FavoriteAction::None;
    inventory::KyrelDataFetcher::FavoriteVia via = inventory::KyrelDataFetcher::FavoriteVia::Location;
};

// Stored: remove. Otherwise by row kind: a recent adds with "Recent"; a
// country, city, fastest-server or favourites row with "Location"; a dedicated
// IP or an unknown row cannot be a favourite and nothing happens.
FavoriteDecision decideFavoriteClick(bool storedFavorite, RowType rowType);

// Runs the decision through the fetcher (which stores, records and posts
// "FavoritesUpdated"); without a fetcher nothing changes.
FavoriteAction toggleFavorite(inventory::KyrelDataFetcher *fetcher, const inventory::ServerPtr &server,
                              RowType rowType, bool storedFavorite);

} // namespace vorlan::locations
