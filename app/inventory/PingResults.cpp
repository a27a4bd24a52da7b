// Measured latencies from the SDK written into the shown locations and every
// stored copy of them.
#include "app/foundation/AppPreferencesRecords.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "app/inventory/MainThread.h"
#include "platform/NotificationCenter.h"

#include <QHash>

namespace vorlan::inventory {

// One SDK answer entry, city or country alike.
struct KyrelDataFetcher::Measurement {
    QString key; // decimal city id, or country code
    qint64 latency = 0;
    // Used just when the latency is 0, to report which centers failed.
    std::optional<QList<DataCenter>> dataCenters;
};

namespace {

// Names for the failed-ping event. Any status not listed, not just the disconnected one, is
// reported as "Disconnected".
QString connectionStateName(int status) {
    switch (status) {
    case sdk::StatusConnecting:
        return QStringLiteral("Connecting");
    case sdk::StatusConnected:
        return QStringLiteral("Connected");
    case sdk::StatusPausing:
        return QStringLiteral("Pausing");
    case sdk::StatusPaused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Disconnected");
    }
}

} // namespace

// Converts the SDK records to the common form on the calling thread, then hands over to the main
// thread, where the completion also runs. The error is not looked at: absent records alone signal
// a failed measurement.
void KyrelDataFetcher::applyCityPingResults(const std::optional<QList<sdk::KyrelCity>> &records,
                                            const std::optional<Error> &, const QList<ServerPtr> &servers,
                                            const ServerPtr &recommended, PingCompletion completion) {
    // Absent and empty differ: absent leaves the list untouched, while an empty answer goes
    // through the full pass with every location unmeasured.
    std::optional<QList<Measurement>> measured;
    if (records) {
        measured.emplace();
        for (const sdk::KyrelCity &city : *records)
            measured->append({QString::number(city.cityId), city.latency, dataCenters(city.data_centers)});
    }
    // The shared pointer keeps the fetcher alive until the queued work has run, so the fetcher
    // must itself be owned by a shared_ptr.
    onMainThread([self = shared_from_this(), measured, servers, recommended, completion] {
        self->applyPingResultsNow("City", measured, servers, recommended, false, completion);
    });
}

// Same path as for cities, keyed by country code, but the `true` passed on makes the resulting
// list be stored as the country list.
void KyrelDataFetcher::applyCountryPingResults(const std::optional<QList<sdk::KyrelCountry>> &records,
                                               const std::optional<Error> &, const QList<ServerPtr> &servers,
                                               const ServerPtr &recommended, PingCompletion completion) {
    std::optional<QList<Measurement>> measured;
    if (records) {
        measured.emplace();
        for (const sdk::KyrelCountry &country : *records) {
            if (!country.country) continue; // matches no location
            measured->append({*country.country, country.latency, dataCenters(country.dataCenters)});
        }
    }
    onMainThread([self = shared_from_this(), measured, servers, recommended, completion] {
        self->applyPingResultsNow("Country", measured, servers, recommended, true, completion);
    });
}

// Must run on the main thread, as it changes the shown locations and rewrites the stored lists.
// The result starts in the SDK's order, with the rest appended: for servers A, B, C and an answer
// of C, A it is C, A, B.
void KyrelDataFetcher::applyPingResultsNow(const char *type,
                                           const std::optional<QList<Measurement>> &measured,
                                           const QList<ServerPtr> &servers, const ServerPtr &recommended,
                                           bool storeCountries, const PingCompletion &completion) {
    track(analytics::AnalyticsEvent::PingTime, {{QStringLiteral("type"), QString::fromLatin1(type)}});
    if (!measured) {
        qWarning("[KyrelDataFetcher] the SDK measured no %s list; latencies unchanged", type);
        // The caller still gets its completion, with the list exactly as passed in and nothing
        // stored.
        if (completion) completion(servers);
        return;
    }

    QHash<QString, ServerPtr> shown;
    // When ids repeat, the first location wins and later ones with that id never reach the result.
    for (const ServerPtr &server : servers)
        if (server && !shown.contains(server->id())) shown.insert(server->id(), server);
    const QList<ServerPtr> favorites = preservedPreferences_->favorites();
    const QList<ServerPtr> recents = preservedPreferences_->recents();

    QList<ServerPtr> result;
    QSet<QString> placed;
    for (const Measurement &m : *measured) {
        const ServerPtr location = shown.value(m.key);
        // Skips keys that are not shown and repeated answers for one key, so the first answer
        // counts.
        if (!location || placed.contains(m.key)) continue;
        if (m.latency != 0) {
            location->setLatency(m.latency);
        } else {
            // A latency of 0 means the measurement failed. The old latency stays, and the centers
            // must be replaced before the failure is tracked, because the report is built from
            // them.
            location->dataCenters = m.dataCenters;
            trackPingFailure(*location);
        }
        // The copies take the location's latency, not the measured one: if it stood at 40 and the
        // SDK answered 0, the favourite is set to 40 as well. The recents branch runs just for ids
        // that are not favourites.
        if (const qsizetype f = indexOfId(favorites, m.key); f >= 0) {
            favorites[f]->setLatency(location->latency());
            updateFavoriteNow(favorites[f]);
            location->setFavorite(true);
        } else if (const qsizetype r = indexOfId(recents, m.key); r >= 0) {
            recents[r]->setLatency(location->latency());
            replaceInRecents(recents[r]);
        }
        // The recommended location may be a separate object with the same id, so it is updated on
        // its own. The post follows the store call, so observers are told after it.
        if (recommended && recommended->id() == m.key) {
            recommended->setLatency(location->latency());
            storeRecommended(recommended);
            platform::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(foundation::notifications::kRecommendedServerUpdated), recommended);
        }
        result.append(location);
        placed.insert(m.key);
    }
    // Taken before the unmeasured locations are appended, so the difference in size later gives
    // their number.
    const qsizetype measuredCount = result.size();

    auto connection = appPreference_->lastConnection();
    if (connection && connection->server) {
        // At this point the result holds just the answered locations, so the last connection is
        // not written again when its server was left out.
        const qsizetype index = indexOfId(result, connection->server->id());
        if (index >= 0) {
            connection->server->setLatency(result[index]->latency());
            foundation::setEncodedLastConnection(
                *appPreference_->defaults(), connection,
                QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
        }
    }

    // Locations the SDK left out keep their place in the list (after the
    // measured ones) and their last latency.
    for (const ServerPtr &server : servers) {
        // The same set also drops later duplicates among the unmeasured locations, and null
        // entries are left out here.
        if (!server || placed.contains(server->id())) continue;
        result.append(server);
        placed.insert(server->id());
    }
    if (result.size() > measuredCount)
        qInfo("[KyrelDataFetcher] %lld of %lld locations were not measured",
              static_cast<long long>(result.size() - measuredCount), static_cast<long long>(result.size()));

    // Stored after the unmeasured countries are added back, so a partial SDK answer does not
    // shrink the stored list.
    if (storeCountries) preservedPreferences_->setCountries(result);
    if (completion) completion(result);
}

// Lists just the centers whose own latency is 0; with no center data the list is sent empty.
void KyrelDataFetcher::trackPingFailure(const Server &server) {
    QVariantList failed;
    if (server.dataCenters)
        for (const DataCenter &center : *server.dataCenters)
            if (center.latency == 0) failed.append(QString::number(center.id));
    // Without a manager there is no status to ask for, so the event reports the disconnected
    // state.
    const int status = kyrelManager_ ? kyrelManager_->getCurrentVPNStatus() : sdk::StatusDisconnected;
    track(analytics::AnalyticsEvent::FailPing,
          {{QStringLiteral("location"), server.name()},
           {QStringLiteral("data_centers"), failed},
           {QStringLiteral("connection_state"), connectionStateName(status)}});
}

} // namespace vorlan::inventory
