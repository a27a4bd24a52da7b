/*
 * Decides what a click on a favourite star does and carries it out. toggleFavorite() gets the
 * decision from decideFavoriteClick(), which touches no state, and passes it to the fetcher.
 */
#include "app/locations/FavoriteToggle.h"

namespace vorlan::locations {

using Via = inventory::KyrelDataFetcher::FavoriteVia;

FavoriteDecision decideFavoriteClick(bool storedFavorite, RowType rowType) {
    // Tested before the row kind, so a stored favourite can be removed from any row, even one that
    // could not add it.
    if (storedFavorite) return {FavoriteAction::Remove, Via::Location};
    switch (rowType) {
    case RowType::Recent:
        return {FavoriteAction::Add, Via::Recent};
    case RowType::Country:
    case RowType::City:
    case RowType::FastestServer:
    case RowType::Favorite:
        return {FavoriteAction::Add, Via::Location};
    case RowType::NotSet:
    case RowType::DedicatedIp:
        break;
    }
    return {FavoriteAction::None, Via::Location};
}

FavoriteAction toggleFavorite(inventory::KyrelDataFetcher *fetcher, const inventory::ServerPtr &server,
                              RowType rowType, bool storedFavorite) {
    if (!fetcher || !server) return FavoriteAction::None;
    const FavoriteDecision decision = decideFavoriteClick(storedFavorite, rowType);
    switch (decision.action) {
    case FavoriteAction::Add:
        fetcher->addFavorite(server, decision.via);
        break;
    case FavoriteAction::Remove:
        fetcher->removeFavorite(server);
        break;
    case FavoriteAction::None:
        break;
    }
    // Tells which call was made, not whether the fetcher succeeded.
    return decision.action;
}

} // namespace vorlan::locations
