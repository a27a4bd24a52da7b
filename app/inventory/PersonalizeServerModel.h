#pragma once
// Per-country likes and dislikes of individual VPN servers, recorded after a
// connection when personalised server selection is on. Stored per VPN user as
// a keyed archive of "PersonalizeServer" objects.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "platform/KeyedArchive.h"

#include <QList>
#include <QMap>
#include <memory>
#include <optional>

namespace vorlan::inventory {

class PersonalizeServerModel {
public:
    // One feedback record (archived class "PersonalizeServer", keys
    // "identifier" and "liked").
    class PersonalizeServer {
    public:
        PersonalizeServer(QString identifier, bool liked)
            : identifier_(std::move(identifier)), liked_(liked) {}
        const QString &identifier() const { return identifier_; }
        bool liked() const { return liked_; }

        platform::ArchivedObject archived() const;
        // No record when "identifier" is missing or not a text; a missing
        // "liked" reads as false.
        static std::optional<PersonalizeServer> fromArchived(const platform::ArchivedObject &object);

    private:
        QString identifier_;
        bool liked_;
    };
    using Records = QMap<QString, QList<PersonalizeServer>>; // country code -> oldest first

    PersonalizeServerModel(std::shared_ptr<foundation::PreservedPreferences> preservedPreference,
                           std::shared_ptr<foundation::AppPreferences> appPreference);

    // For the country of the last connection: drops earlier records of
    // `identifier`, then appends the new one. Nothing when the setting is off,
    // there is no last connection server, or `identifier` is empty.
    void recordFeedback(const QString &identifier, bool liked);
    // The first record of the last connection's country decides.
    bool isLastServerLiked() const;

    // The stored map; records that do not read are left out.
    std::optional<Records> records() const;

private:
    void store(const Records &records);

    std::shared_ptr<foundation::PreservedPreferences> preservedPreference_;
    std::shared_ptr<foundation::AppPreferences> appPreference_;
};

} // namespace vorlan::inventory
