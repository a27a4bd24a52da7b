/*
 * Turns stored settings into typed values and supplies a default from the bundle or the shipped
 * languages when a key holds nothing usable. Each call goes straight to the user defaults or the
 * keychain, so a change made elsewhere is seen on the next read. Some getters also write: the data
 * store version is saved on its first read, and an old theme tag is moved to the current key. The
 * extension status setters share one path that stores first and posts afterwards.
 */
#include "app/foundation/AppPreferences.h"

#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/User.h"
#include "app/foundation/i18n/PrivateBundle.h"
#include "platform/NotificationCenter.h"

#include <QLocale>
#include <QRegularExpression>

namespace vorlan::foundation {
namespace K = AppPreferenceKeys;

namespace {
QString key(const char *k) {
    return QString::fromLatin1(k);
}
} // namespace

AppPreferences::AppPreferences(std::shared_ptr<platform::UserDefaults> defaults, platform::Keychain keychain,
                               BundleConfig bundle)
    : defaults_(std::move(defaults)), keychain_(std::move(keychain)), bundle_(std::move(bundle)) {}

void AppPreferences::setMixpanelConnectedProperties(const QVariantMap &properties) {
    defaults_->setDictionary(key(K::kMixpanelConnectedProperties), properties);
}

// A stored record wins. The fallback is built anew on each call and not stored, so it follows the
// running version after an update.
UpdateAvailable AppPreferences::updateAvailable() const {
    if (auto stored = decodedUpdateAvailable(*defaults_, key(K::kUpdateAvailable))) return *stored;
    const QString version = valueOrFatal(bundle_.shortVersion());
    // The API client's standard query parameters are added when it opens the page.
    return UpdateAvailable{version, version, bundle_.liveChatURL(), QString(), QString()};
}

void AppPreferences::setLastFeedbackConnectionId(const std::optional<QString> &id) {
    defaults_->setString(key(K::kLastFeedbackConnectionId), id);
}

std::optional<QString> AppPreferences::onGoingConnectionId() const {
    return defaults_->stringForKey(key(K::kOnGoingConnectionId));
}

std::optional<LastConnection> AppPreferences::lastConnection() const {
    return decodedLastConnection(*defaults_, key(K::kLastConnection));
}

// The key is the VPN user name, a dot and the constant: user "anna" reads "anna.appInstallTime".
// Without a user name the key begins with the dot.
std::optional<QDateTime> AppPreferences::appInstallTime() const {
    const QString user = User(platform::UserDefaults::standard()).vpnUsername().value_or(QString());
    return defaults_->dateForKey(user + QLatin1Char('.') + QLatin1String(K::kAppInstallTimeName));
}

qint64 AppPreferences::dataStoreVersion() const {
    // An absent integer reads as 0, so 0 cannot serve as a real version.
    const qint64 stored = defaults_->integerForKey(key(K::kDataStoreVersion));
    if (stored != 0) return stored;
    const qint64 bundled = valueOrFatal(bundle_.dataStoreVersion());
    // Once stored, the number no longer follows the bundle. If the bundle says 5 now and 6 after
    // an update, this still returns 5 until the key is written again.
    defaults_->setInteger(key(K::kDataStoreVersion), bundled);
    return bundled;
}

AppPreferences::Appearance AppPreferences::appearance() const {
    const QString legacy = QString::fromLatin1(K::kLegacySelectedThemeTag);
    if (defaults_->contains(legacy)) {
        // The retired key counted 1 as dark and 2 as light; a value stored under
        // the current key wins.
        if (!defaults_->contains(key(K::kAppearance))) {
            // The two numberings are swapped, so the tag must not be copied as it is: an old 1
            // means dark and is stored as 2.
            const qint64 tag = defaults_->integerForKey(legacy);
            const Appearance carried = tag == 1 ? Appearance::dark : tag == 2 ? Appearance::light : Appearance::system;
            defaults_->setInteger(key(K::kAppearance), qint64(carried));
        }
        // Outside the inner check, so the old tag goes even when the current key already had a
        // value and won.
        defaults_->remove(legacy);
    }
    // With nothing stored this reads 0, which is the system appearance.
    const qint64 raw = defaults_->integerForKey(key(K::kAppearance));
    switch (raw) {
    case 0:
        return Appearance::system;
    case 1:
        return Appearance::light;
    case 2:
        return Appearance::dark;
    default:
        // Unknown values go through the title lookup, as stored data always did.
        return appearanceFromTitle(QStringLiteral("light"));
    }
}

// Dropping the old tag as well leaves nothing for a later read to carry over.
void AppPreferences::setAppearance(Appearance appearance) {
    defaults_->remove(QString::fromLatin1(K::kLegacySelectedThemeTag));
    defaults_->setInteger(key(K::kAppearance), qint64(appearance));
}

void AppPreferences::setExculdedIdentifiersForSwitchServer(const std::optional<QStringList> &identifiers) {
    defaults_->setStringArray(key(K::kExculdedIdentifiersForSwitchServer), identifiers);
}

// Tries the sources from most to least explicit: the stored code, the interface language, the
// desktop's languages, then English. An empty interface language counts as not chosen.
QString AppPreferences::preferredLanguageCode() const {
    if (auto stored = defaults_->stringForKey(key(K::kPreferredLanguageCode))) return *stored;
    // The interface's language, once chosen, is the one to name.
    if (auto shown = defaults_->stringForKey(QStringLiteral("SelectedAppLanguage")); shown && !shown->isEmpty())
        return *shown;
    // Chosen among the languages the application ships, so a Polish desktop
    // gets "pl" and an unshipped language falls back to English.
    const i18n::PrivateBundle &bundle = i18n::PrivateBundle::main();
    if (auto chosen = preferredLocalization(bundle.localizations(), bundle.preferredLanguages())) return *chosen;
    return QStringLiteral("en");
}

// The write must come before the post, because an observer may read the status back at once. Both
// extensions post the same name, and the payload tells only whether the status is 1: a status of 3
// posts false. To learn which extension changed, an observer has to read the stored values.
void AppPreferences::setExtensionStatus(const char *k, qint64 status) {
    defaults_->setInteger(key(k), status);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(notifications::kExtensionStatusChanged), status == 1);
}

void AppPreferences::setOpenVPNSystemExtensionStatus(qint64 status) {
    setExtensionStatus(K::kOpenVPNSystemExtensionStatus, status);
}

void AppPreferences::setWgSystemExtensionStatus(qint64 status) {
    setExtensionStatus(K::kWgSystemExtensionStatus, status);
}

// The two hosts come together from one source, never one from the record and the other from the
// bundle.
api::Domain AppPreferences::activeDomain() const {
    if (auto stored = decodedDomain(*defaults_, key(K::kActiveDomain))) return *stored;
    return api::Domain{bundle_.defaultAuthTokenHost(), bundle_.defaultServicesHost()};
}

// With release code "rc" and scope "vpn" the item is "rc_API_vpn", so releases with different
// codes keep separate tokens.
std::optional<QString> AppPreferences::scopeToken(const QString &scope) const {
    return keychain_.string(bundle_.releaseCode() + QStringLiteral("_API_") + scope);
}

QString AppPreferences::title(Appearance appearance) {
    switch (appearance) {
    case Appearance::system:
        return localized("appearance.system.default");
    case Appearance::light:
        return localized("appearance.light");
    case Appearance::dark:
        return localized("appearance.dark");
    }
    // Reached only by a number cast to the enum that matches none of its cases.
    return {};
}

// Compares exactly, letter case included, with the titles of the current language. A title saved
// in another language may therefore fall through to dark.
AppPreferences::Appearance AppPreferences::appearanceFromTitle(const QString &text) {
    for (auto appearance : {Appearance::system, Appearance::light, Appearance::dark})
        if (title(appearance) == text) return appearance;
    return Appearance::dark;
}

// Kept in the order of the enum's values, so a position in the list equals the stored number:
// entry 1 is light.
const QStringList &AppPreferences::appearanceTitles() {
    static const QStringList titles{title(Appearance::system), title(Appearance::light),
                                    title(Appearance::dark)};
    return titles;
}

// The user's order outranks the quality of the match. For preferred "pt-BR", "en" and available
// "en", "pt-PT", the result is "pt-PT", because the first preference is tried both ways before
// "en" is looked at.
std::optional<QString> preferredLocalization(const QStringList &localizations,
                                             const QStringList &preferredLanguages) {
    // Keeps what stands before the first "-" or "_", in lower case: "zh_Hans" gives "zh".
    auto language = [](const QString &code) {
        return code.section(QRegularExpression("[-_]"), 0, 0).toLower();
    };
    for (const QString &preferred : preferredLanguages) {
        // A full match is tried first, so "pt-BR" is not lost to a "pt-PT" listed before it.
        for (const QString &available : localizations)
            if (available != QLatin1String("Base") && available.compare(preferred, Qt::CaseInsensitive) == 0)
                return available;
        // Among several variants of the same language, the first one listed wins.
        for (const QString &available : localizations)
            if (available != QLatin1String("Base") && language(available) == language(preferred))
                return available;
    }
    return std::nullopt;
}

} // namespace vorlan::foundation
