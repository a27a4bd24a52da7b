// Favourites, recents and the recommended mark: every stored copy of a
// location (favourites, recents, the recommended server, the server waiting
// for the recents, the last connection's server) carries its own favourite
// mark and latency; these operations keep the copies in step.
#include "app/foundation/AppPreferencesRecords.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/inventory/MainThread.h"
#include "platform/NotificationCenter.h"

namespace vorlan::inventory {
namespace {

using foundation::AppPreferenceKeys::kLastConnection;
using foundation::AppPreferenceKeys::kServerToAddInRecent;

// The limit includes the location being added, so addToRecentsNow trims the old list to 2 before
// it prepends.
constexpr int kMaxRecents = 3;

void post(const char *name, std::any object) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name), std::move(object));
}

// Favourites never hold one location twice: the first entry of an id stays.
void dropRepeatedIds(QList<ServerPtr> &servers) {
    // The set remembers the ids already passed while removeIf walks from the front, so ids a, b, a
    // become a, b. Null entries go too, which lets later code read the ids without checking.
    QSet<QString> seen;
    servers.removeIf([&seen](const ServerPtr &server) {
        if (!server) return true;
        if (seen.contains(server->id())) return true;
        seen.insert(server->id());
        return false;
    });
}

} // namespace

// Runs addFavoriteNow on the main thread. The lambda holds a strong reference, so a queued
// operation still finds its fetcher after the caller lets go; shared_from_this needs the fetcher
// to be owned by a shared_ptr already. The other public list operations below work the same way.
void KyrelDataFetcher::addFavorite(const ServerPtr &server, FavoriteVia via) {
    if (!server) return;
    onMainThread([self = shared_from_this(), server, via] { self->addFavoriteNow(server, via); });
}

void KyrelDataFetcher::removeFavorite(const ServerPtr &server) {
    if (!server) return;
    onMainThread([self = shared_from_this(), server] { self->removeFavoriteNow(server); });
}

void KyrelDataFetcher::updateFavorite(const ServerPtr &server) {
    if (!server) return;
    onMainThread([self = shared_from_this(), server] { self->updateFavoriteNow(server); });
}

void KyrelDataFetcher::addToRecents(const ServerPtr &server) {
    if (!server) return;
    onMainThread([self = shared_from_this(), server] { self->addToRecentsNow(server); });
}

// Only `server` is checked here. A null `recommended` is let through and ends in
// markRecommendedNow, which does nothing for it.
void KyrelDataFetcher::markRecommended(const ServerPtr &server, const ServerPtr &recommended) {
    if (!server) return;
    onMainThread(
        [self = shared_from_this(), server, recommended] { self->markRecommendedNow(server, recommended); });
}

void KyrelDataFetcher::postFavoritesUpdated(bool added, const ServerPtr &server,
                                            const QList<ServerPtr> &list) {
    // The list is captured by value, so observers get the entries as they stood at the call even
    // when the post is queued. The locations themselves are shared pointers, not copies.
    onMainThread([added, server, list] {
        post(notifications::kFavoritesUpdated, notifications::FavoritesUpdate{added, server, list});
    });
}

void KyrelDataFetcher::addFavoriteNow(const ServerPtr &server, FavoriteVia via) {
    // The mark is set first because this same object is then written into the favourites and the
    // recents; set later, the stored copies would miss it.
    server->setFavorite(true);
    QList<ServerPtr> favorites = preservedPreferences_->favorites();
    // A negative index means the id is not in the list.
    const qsizetype existing = indexOfId(favorites, server->id());
    if (existing >= 0)
        favorites[existing] = server; // already a favourite: refresh it in place
    else
        favorites.append(server);
    dropRepeatedIds(favorites);
    setFavoriteInSingleCopies(*server, true);
    preservedPreferences_->setFavorites(favorites);
    replaceInRecents(server);
    postFavoritesUpdated(true, server, favorites);
    // Only adding is reported to analytics, since `via` says where the user did it;
    // removeFavoriteNow tracks nothing.
    track(analytics::AnalyticsEvent::MarkFavorite, {{QStringLiteral("name"), server->name()},
                                                    {QStringLiteral("type"), typeText(server->type())},
                                                    {QStringLiteral("via"), viaText(via)}});
    // The last connection carries a server object of its own, so its mark is changed separately
    // and the whole record is encoded again under its key. With no connection, no server in it or
    // another id, nothing is written.
    auto connection = appPreference_->lastConnection();
    if (connection && connection->server && connection->server->id() == server->id()) {
        connection->server->setFavorite(true);
        foundation::setEncodedLastConnection(*appPreference_->defaults(), connection,
                                             QString::fromLatin1(kLastConnection));
    }
}

// Mirrors addFavoriteNow with the mark cleared. It does not ask whether the location was a
// favourite: the list is stored and the update posted in either case.
void KyrelDataFetcher::removeFavoriteNow(const ServerPtr &server) {
    server->setFavorite(false);
    QList<ServerPtr> favorites = preservedPreferences_->favorites();
    removeAllWithIdOf(favorites, *server);
    setFavoriteInSingleCopies(*server, false);
    preservedPreferences_->setFavorites(favorites);
    replaceInRecents(server);
    postFavoritesUpdated(false, server, favorites);
    auto connection = appPreference_->lastConnection();
    if (connection && connection->server && connection->server->id() == server->id()) {
        connection->server->setFavorite(false);
        foundation::setEncodedLastConnection(*appPreference_->defaults(), connection,
                                             QString::fromLatin1(kLastConnection));
    }
}

// Replaces an existing favourite with `server` and never adds one: an unknown id returns before
// anything is stored or posted. The mark itself is left as the caller set it.
void KyrelDataFetcher::updateFavoriteNow(const ServerPtr &server) {
    QList<ServerPtr> favorites = preservedPreferences_->favorites();
    const qsizetype index = indexOfId(favorites, server->id());
    if (index < 0) return;
    favorites[index] = server;
    dropRepeatedIds(favorites);
    preservedPreferences_->setFavorites(favorites);
    replaceInRecents(server);
    // Passes false because nothing was added; observers see a replacement the same way as a
    // removal.
    postFavoritesUpdated(false, server, favorites);
}

void KyrelDataFetcher::addToRecentsNow(const ServerPtr &server) {
    QList<ServerPtr> recents = preservedPreferences_->recents();
    // The old entry goes before the size check, so using a recent again only moves it to the
    // front. With a, b, c stored, adding b leaves a, c, which needs no trimming, and gives b, a,
    // c.
    removeAllWithIdOf(recents, *server);
    // Makes room for one more: with a, b, c stored, adding d keeps a, b and gives d, a, b.
    if (recents.size() >= kMaxRecents) recents = recents.mid(0, kMaxRecents - 1);
    recents.prepend(server);
    preservedPreferences_->setRecents(recents);
}

void KyrelDataFetcher::markRecommendedNow(const ServerPtr &server, const ServerPtr &recommended) {
    // Differing ids are the normal case here: successStep calls this for every location of a new
    // list and relies on this check to pick out the match.
    if (!recommended || recommended->id() != server->id()) return;
    // Only the marks and the latency are copied; the name, code and other details of the
    // recommended record stay as they were stored.
    recommended->setFavorite(server->favorite());
    recommended->setLatency(server->latency());
    recommended->setP2p(server->p2p());
    recommended->setIsVirtual(server->isVirtual());
    recommended->setQuantumResistant(server->quantumResistant());
    storeRecommended(recommended);
    post(foundation::notifications::kRecommendedServerUpdated, recommended);
}

// The recommended server and the server waiting for the recents.
void KyrelDataFetcher::setFavoriteInSingleCopies(const Server &server, bool favorite) {
    // readRecommended decodes the stored record, so the changed mark must be written back with
    // storeRecommended, and observers are told only after that.
    if (ServerPtr recommended = readRecommended(); recommended && recommended->id() == server.id()) {
        recommended->setFavorite(favorite);
        storeRecommended(recommended);
        post(foundation::notifications::kRecommendedServerUpdated, recommended);
    }
    const QString toAddKey = QString::fromLatin1(kServerToAddInRecent);
    // The same steps for the server waiting to enter the recents, but without a notification.
    if (ServerPtr toAdd = foundation::decodedServer(*appPreference_->defaults(), toAddKey);
        toAdd && toAdd->id() == server.id()) {
        toAdd->setFavorite(favorite);
        foundation::setEncodedServer(*appPreference_->defaults(), toAdd, toAddKey);
    }
}

// Puts `server` in place of the first recent with its id; the recents are
// stored (and "RecentsUpdated" posted) only when there is one.
void KyrelDataFetcher::replaceInRecents(const ServerPtr &server) {
    QList<ServerPtr> recents = preservedPreferences_->recents();
    const qsizetype index = indexOfId(recents, server->id());
    if (index < 0) return;
    recents[index] = server;
    preservedPreferences_->setRecents(recents);
}

} // namespace vorlan::inventory
