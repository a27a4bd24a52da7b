/*
 * Keeps liked and disliked server identifiers per country code in the preserved preferences,
 * turning records into archived objects on the way out and back on the way in. A new verdict is a
 * full cycle: read the whole map, replace the identifier's record in one country's list, write the
 * whole map back. Recording and asking both take the country from the server of the last
 * connection, so they refer to the same list only while that country is unchanged.
 */
#include "app/inventory/PersonalizeServerModel.h"

#include <mutex>

namespace vorlan::inventory {
namespace {

// These are the field names inside stored archives; changing one makes existing records unreadable
// or loses their verdict.
const QString kIdentifier = QStringLiteral("identifier");
const QString kLiked = QStringLiteral("liked");

// One read-modify-write of the stored map at a time, whatever the thread.
std::mutex &recordsMutex() {
    // One lock shared by all model instances, because separate instances may be given the same
    // preferences.
    static std::mutex mutex;
    return mutex;
}

} // namespace

platform::ArchivedObject PersonalizeServerModel::PersonalizeServer::archived() const {
    return platform::ArchivedObject{
        QString::fromLatin1(foundation::PreservedPreferences::kPersonalizeServerClass),
        QVariantMap{{kIdentifier, identifier_}, {kLiked, liked_}}};
}

std::optional<PersonalizeServerModel::PersonalizeServer>
PersonalizeServerModel::PersonalizeServer::fromArchived(const platform::ArchivedObject &object) {
    if (object.className != QLatin1String(foundation::PreservedPreferences::kPersonalizeServerClass))
        return std::nullopt;
    const QVariant identifier = object.fields.value(kIdentifier);
    if (identifier.typeId() != QMetaType::QString) return std::nullopt;
    const QVariant liked = object.fields.value(kLiked);
    // A "liked" value of another type also reads as false instead of being converted.
    return PersonalizeServer(identifier.toString(), liked.typeId() == QMetaType::Bool && liked.toBool());
}

PersonalizeServerModel::PersonalizeServerModel(
    std::shared_ptr<foundation::PreservedPreferences> preservedPreference,
    std::shared_ptr<foundation::AppPreferences> appPreference)
    : preservedPreference_(std::move(preservedPreference)), appPreference_(std::move(appPreference)) {}

std::optional<PersonalizeServerModel::Records> PersonalizeServerModel::records() const {
    const auto stored = preservedPreference_->personalizeServer();
    if (!stored) return std::nullopt;
    Records out;
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
        QList<PersonalizeServer> list;
        for (const platform::ArchivedObject &object : it.value())
            if (auto record = PersonalizeServer::fromArchived(object)) list.append(*record);
        // A country whose records all fail to read stays in the map with an empty list, so callers
        // must check for emptiness.
        out.insert(it.key(), list);
    }
    return out;
}

// Replaces the stored map as a whole. Entries that records() left out are therefore gone after the
// next write.
void PersonalizeServerModel::store(const Records &records) {
    foundation::PreservedPreferences::PersonalizeServerMap map;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        QList<platform::ArchivedObject> list;
        for (const PersonalizeServer &record : it.value())
            list.append(record.archived());
        map.insert(it.key(), list);
    }
    preservedPreference_->setPersonalizeServer(map);
}

void PersonalizeServerModel::recordFeedback(const QString &identifier, bool liked) {
    if (!preservedPreference_->enablePersonaliseServer()) return;
    const auto connection = appPreference_->lastConnection();
    if (!connection || !connection->server) return;
    if (identifier.isEmpty()) return;
    const QString country = connection->server->code();
    // Held from the read through store(); otherwise two overlapping calls could start from the
    // same map and the later write would drop the other's record.
    std::lock_guard lock(recordsMutex());
    Records all = records().value_or(Records{});
    QList<PersonalizeServer> list = all.value(country);
    // Removing before appending keeps one record per identifier and moves it to the end: [A, B]
    // with new feedback on A becomes [B, A].
    list.removeIf(
        [&identifier](const PersonalizeServer &record) { return record.identifier() == identifier; });
    list.append(PersonalizeServer(identifier, liked));
    all.insert(country, list);
    store(all);
}

bool PersonalizeServerModel::isLastServerLiked() const {
    const auto connection = appPreference_->lastConnection();
    if (!connection || !connection->server) return false;
    const auto all = records();
    if (!all) return false;
    const auto list = all->constFind(connection->server->code());
    // Both a country never rated and one left with an empty list answer false, and this guards the
    // first() call below.
    if (list == all->constEnd() || list->isEmpty()) return false;
    return list->first().liked();
}

} // namespace vorlan::inventory
