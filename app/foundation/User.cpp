/*
 * Turns each property of the signed-in user into reads and writes of two stores: settings go to
 * the user defaults under UserKeys names, passwords and tokens to the keychain under names that
 * include the bundle identifier. Small helpers carry the text, default-true and secret access, and
 * two tables convert the enums to stored text and back. The constructor first brings older stored
 * data into the present layout. Signing in and signing out write the stores first and then post
 * kLoggedInChanged.
 */
#include "app/foundation/User.h"

#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <array>

namespace vorlan::foundation {
namespace K = UserKeys;

namespace {

// Read in both directions, so a case and its text must each appear once. Inactive and In_active
// have separate rows because their texts differ: "in-active" reads back as In_active and is
// written out as "in-active" again.
const std::array<std::pair<User::Status, const char *>, 8> kStatuses{{
    {User::Status::Inactive, "inactive"},
    {User::Status::In_active, "in-active"},
    {User::Status::Active, "active"},
    {User::Status::Expired, "expired"},
    {User::Status::Disabled, "disabled"},
    {User::Status::Unknown, "unknown"},
    {User::Status::Unpaid, "unpaid"},
    {User::Status::Paid, "paid"},
}};

// Shares the texts "paid" and "unpaid" with kStatuses, so stored text must be looked up in the
// table that belongs to its key.
const std::array<std::pair<User::ClientType, const char *>, 5> kClientTypes{{
    {User::ClientType::Free, "free"},
    {User::ClientType::Paid, "paid"},
    {User::ClientType::Unpaid, "unpaid"},
    {User::ClientType::Trial, "trial"},
    {User::ClientType::Empty, ""},
}};

// Item names before keychainItemName adds the bundle identifier. Renaming one would leave a secret
// saved under the old name unread.
const QString kVpnPasswordItem = QStringLiteral("vpnPassword");
const QString kLoginPasswordItem = QStringLiteral("loginPassword");
const QString kApiTokenItem = QStringLiteral("apiToken");
const QString kFirestoreTokenItem = QStringLiteral("firestoreToken");

QString key(const char *k) {
    return QString::fromLatin1(k);
}

} // namespace

QString rawValue(User::Status status) {
    for (const auto &[value, raw] : kStatuses)
        if (value == status) return QString::fromLatin1(raw);
    // Reached only by a value with no row in kStatuses, such as a case added to the enum alone; it
    // would then read back as Unknown.
    return QStringLiteral("unknown");
}

// The match is exact and case-sensitive: "active" gives Active, while "Active" gives no value and
// leaves the fallback to the caller.
std::optional<User::Status> userStatusFromRawValue(const QString &raw) {
    for (const auto &[value, text] : kStatuses)
        if (raw == QLatin1String(text)) return value;
    return std::nullopt;
}

QString rawValue(User::ClientType type) {
    for (const auto &[value, raw] : kClientTypes)
        if (value == type) return QString::fromLatin1(raw);
    return {};
}

std::optional<User::ClientType> clientTypeFromRawValue(const QString &raw) {
    for (const auto &[value, text] : kClientTypes)
        if (raw == QLatin1String(text)) return value;
    return std::nullopt;
}

// The members are set before the body runs, and migrateAPIToken needs all three: the defaults for
// the old token, the bundle for the item name and the keychain for the new copy. rememberMe() is
// called for its side effect of storing the default.
User::User(std::shared_ptr<platform::UserDefaults> defaults, platform::Keychain keychain, BundleConfig bundle)
    : defaults_(std::move(defaults)), keychain_(std::move(keychain)), bundle_(std::move(bundle)) {
    (void)rememberMe();
    migrateAPIToken();
    // The two old password entries are dropped without being copied to the keychain; only the API
    // token is carried over.
    defaults_->remove(key(K::kLegacyVpnPassword));
    defaults_->remove(key(K::kLegacyLoginPassword));
}

// --- helpers ---

std::optional<QString> User::text(const char *k) const {
    return defaults_->stringForKey(key(k));
}
void User::setText(const char *k, const std::optional<QString> &value) {
    defaults_->setString(key(k), value);
}

// Stores the default instead of just returning it, so the key exists from the first read on. The
// contains test keeps a stored false from being overwritten. A const method can do this because
// defaults_ only points to the store.
bool User::defaultTrue(const char *k) const {
    if (!defaults_->contains(key(k))) defaults_->setBool(key(k), true);
    return defaults_->boolForKey(key(k));
}

QString User::keychainItemName(const QString &item) const {
    // For the identifier "demo.app", the item "vpnPassword" becomes "demo.app.vpnPassword".
    return valueOrFatal(bundle_.applicationBundleIdentifier()) + QLatin1Char('.') + item;
}

std::optional<QString> User::secret(const QString &item) const {
    return keychain_.string(keychainItemName(item));
}

// An empty string is still a value and takes the set branch; only std::nullopt reaches remove.
bool User::setSecret(const QString &item, const std::optional<QString> &value) {
    return value ? keychain_.set(*value, keychainItemName(item)) : keychain_.remove(keychainItemName(item));
}

// --- accessors ---

bool User::loggedIn() const {
    return defaults_->boolForKey(key(K::kLoggedIn));
}

// Posts on each call, even when the flag already has this value, since old and new are not
// compared. Passing false changes only the flag; clearing the account's data is the work of
// logout().
void User::setLoggedIn(bool value) {
    defaults_->setBool(key(K::kLoggedIn), value);
    if (value) {
        // Dividing by 1000.0 keeps the fraction: 1500 ms gives 1.5, where integer division would
        // give 1.
        defaults_->setDouble(key(K::kLoggedInTime), QDateTime::currentMSecsSinceEpoch() / 1000.0);
        defaults_->remove(key(K::kVerifiedEmail));
    }
    // Comes after the writes so that an observer calling loggedIn() or loggedInTime() gets the new
    // values.
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kLoggedInChanged),
                                                       value);
}

double User::loggedInTime() const {
    return defaults_->doubleForKey(key(K::kLoggedInTime));
}
// Replaces the stamp made by setLoggedIn(true), so a caller with its own time must set it after
// that call.
void User::setLoggedInTime(double seconds) {
    defaults_->setDouble(key(K::kLoggedInTime), seconds);
}
std::optional<QString> User::vpnUsername() const {
    return text(K::kVpnUsername);
}
void User::setVpnUsername(const std::optional<QString> &value) {
    setText(K::kVpnUsername, value);
}
std::optional<QString> User::loginUsername() const {
    return text(K::kLoginUsername);
}
void User::setLoginUsername(const std::optional<QString> &value) {
    setText(K::kLoginUsername, value);
}
bool User::rememberMe() const {
    return defaultTrue(K::kRememberMe);
}
void User::setRememberMe(bool value) {
    defaults_->setBool(key(K::kRememberMe), value);
}
qint64 User::clientId() const {
    return defaults_->integerForKey(key(K::kClientId));
}
void User::setClientId(qint64 value) {
    defaults_->setInteger(key(K::kClientId), value);
}
std::optional<QString> User::uuid() const {
    return text(K::kUuid);
}
void User::setUuid(const std::optional<QString> &value) {
    setText(K::kUuid, value);
}
std::optional<QString> User::email() const {
    return text(K::kEmail);
}
void User::setEmail(const std::optional<QString> &value) {
    setText(K::kEmail, value);
}
std::optional<QString> User::username() const {
    return text(K::kUsername);
}
void User::setUsername(const std::optional<QString> &value) {
    setText(K::kUsername, value);
}

User::Status User::status() const {
    // A missing key becomes an empty string, which matches no row, so absent and unrecognised text
    // both end as Unknown through the last value_or.
    return userStatusFromRawValue(text(K::kStatus).value_or(QString())).value_or(Status::Unknown);
}
void User::setStatus(Status value) {
    setText(K::kStatus, rawValue(value));
}

// Nothing stored and text outside kClientTypes both give Empty, so callers cannot tell the two
// apart.
User::ClientType User::clientType() const {
    const auto stored = text(K::kClientType);
    if (!stored) return ClientType::Empty;
    return clientTypeFromRawValue(*stored).value_or(ClientType::Empty);
}
void User::setClientType(ClientType value) {
    setText(K::kClientType, rawValue(value));
}

std::optional<QString> User::billingCycle() const {
    return text(K::kBillingCycle);
}
void User::setBillingCycle(const std::optional<QString> &value) {
    setText(K::kBillingCycle, value);
}
std::optional<QString> User::billingPlan() const {
    return text(K::kBillingPlan);
}
void User::setBillingPlan(const std::optional<QString> &value) {
    setText(K::kBillingPlan, value);
}
std::optional<QString> User::paymentGateway() const {
    return text(K::kPaymentGateway);
}
void User::setPaymentGateway(const std::optional<QString> &value) {
    setText(K::kPaymentGateway, value);
}
bool User::recurringGateway() const {
    return defaults_->boolForKey(key(K::kRecurringGateway));
}
void User::setRecurringGateway(bool value) {
    defaults_->setBool(key(K::kRecurringGateway), value);
}
qint64 User::autoRecurring() const {
    return defaults_->integerForKey(key(K::kAutoRecurring));
}
void User::setAutoRecurring(qint64 value) {
    defaults_->setInteger(key(K::kAutoRecurring), value);
}
std::optional<QString> User::signUpDate() const {
    return text(K::kSignUpDate);
}
void User::setSignUpDate(const std::optional<QString> &value) {
    setText(K::kSignUpDate, value);
}
std::optional<QString> User::expiryDate() const {
    return text(K::kExpiryDate);
}
void User::setExpiryDate(const std::optional<QString> &value) {
    setText(K::kExpiryDate, value);
}
std::optional<QString> User::expiryReason() const {
    return text(K::kExpiryReason);
}
void User::setExpiryReason(const std::optional<QString> &value) {
    setText(K::kExpiryReason, value);
}
std::optional<QString> User::gracePeriodExpiry() const {
    return text(K::kGracePeriodExpiry);
}
void User::setGracePeriodExpiry(const std::optional<QString> &value) {
    setText(K::kGracePeriodExpiry, value);
}
qint64 User::graceDaysRemaining() const {
    return defaults_->integerForKey(key(K::kGraceDaysRemaining));
}
void User::setGraceDaysRemaining(qint64 value) {
    defaults_->setInteger(key(K::kGraceDaysRemaining), value);
}
bool User::gracePeriod() const {
    return defaults_->boolForKey(key(K::kGracePeriod));
}
void User::setGracePeriod(bool value) {
    defaults_->setBool(key(K::kGracePeriod), value);
}
bool User::trial() const {
    return defaults_->boolForKey(key(K::kTrial));
}
void User::setTrial(bool value) {
    defaults_->setBool(key(K::kTrial), value);
}

// When decodedArray yields nothing the caller gets an empty list, so a missing record looks the
// same as one without add-ons.
QList<account::ActiveAddon> User::activeAddons() const {
    return decodedArray<account::ActiveAddon>(*defaults_, key(K::kActiveAddons))
        .value_or(QList<account::ActiveAddon>{});
}
void User::setActiveAddons(const std::optional<QList<account::ActiveAddon>> &value) {
    setEncodedArray(*defaults_, value, key(K::kActiveAddons));
}

bool User::passwordManager() const {
    return defaults_->boolForKey(key(K::kPasswordManager));
}
void User::setPasswordManager(bool value) {
    defaults_->setBool(key(K::kPasswordManager), value);
}
std::optional<QString> User::loginMethod() const {
    return text(K::kLoginMethod);
}
void User::setLoginMethod(const std::optional<QString> &value) {
    setText(K::kLoginMethod, value);
}

std::optional<account::DedicatedIPDetail> User::dedicatedIPDetail() const {
    return decodedDedicatedIPDetail(*defaults_, key(K::kDedicatedIPDetail));
}
void User::setDedicatedIPDetail(const std::optional<account::DedicatedIPDetail> &value) {
    setEncodedDedicatedIPDetail(*defaults_, value, key(K::kDedicatedIPDetail));
}

qint64 User::unreadNotificationCount() const {
    return defaults_->integerForKey(key(K::kUnreadNotificationCount));
}
void User::setUnreadNotificationCount(qint64 value) {
    defaults_->setInteger(key(K::kUnreadNotificationCount), value);
}
bool User::readNotificationsFromFirestoreCache() const {
    return defaults_->boolForKey(key(K::kReadNotificationsFromFirestoreCache));
}
void User::setReadNotificationsFromFirestoreCache(bool value) {
    defaults_->setBool(key(K::kReadNotificationsFromFirestoreCache), value);
}
bool User::isUserNotMigratedToFA() const {
    return defaultTrue(K::kIsUserNotMigratedToFA);
}
void User::setIsUserNotMigratedToFA(bool value) {
    defaults_->setBool(key(K::kIsUserNotMigratedToFA), value);
}
bool User::isUserNotMigratedToEmail() const {
    return defaultTrue(K::kIsUserNotMigratedToEmail);
}
void User::setIsUserNotMigratedToEmail(bool value) {
    defaults_->setBool(key(K::kIsUserNotMigratedToEmail), value);
}
bool User::authenticatedViaLogin() const {
    return defaults_->boolForKey(key(K::kAuthenticatedViaLogin));
}
void User::setAuthenticatedViaLogin(bool value) {
    defaults_->setBool(key(K::kAuthenticatedViaLogin), value);
}
std::optional<QString> User::supportTicketNo() const {
    return text(K::kSupportTicketNo);
}
void User::setSupportTicketNo(const std::optional<QString> &value) {
    setText(K::kSupportTicketNo, value);
}

std::optional<QString> User::vpnPassword() const {
    return secret(kVpnPasswordItem);
}
void User::setVpnPassword(const std::optional<QString> &value) {
    setSecret(kVpnPasswordItem, value);
}
std::optional<QString> User::loginPassword() const {
    return secret(kLoginPasswordItem);
}
void User::setLoginPassword(const std::optional<QString> &value) {
    setSecret(kLoginPasswordItem, value);
}
std::optional<QString> User::firestoreToken() const {
    return secret(kFirestoreTokenItem);
}
void User::setFirestoreToken(const std::optional<QString> &value) {
    setSecret(kFirestoreTokenItem, value);
}

void User::setApiToken(const std::optional<QString> &value) {
    setSecret(kApiTokenItem, value);
    // The old copy must go too. If it stayed, the next User constructed would run migrateAPIToken
    // and write the old token over this one, or bring a token back after logout() had deleted it.
    defaults_->remove(key(K::kLegacyApiToken));
}

void User::migrateAPIToken() {
    const auto legacy = text(K::kLegacyApiToken);
    // A completed move has removed the key, so later constructions stop here.
    if (!legacy) return;
    // Keep the only copy of the token when the keychain refused it; the next
    // creation tries again.
    if (!keychain_.set(*legacy, keychainItemName(kApiTokenItem))) return;
    defaults_->remove(key(K::kLegacyApiToken));
}

// Resets the account entry by entry: some keys are removed, others get an explicit signed-out
// value such as 0, false or "unknown". Two reads depend on the order, rememberMe() and clientId(),
// because both values are themselves reset further down.
void User::logout() {
    defaults_->remove(key(K::kVpnUsername));
    setSecret(kVpnPasswordItem, std::nullopt);
    // The login name and password survive sign-out while remember-me is on. This test must stay
    // above the reset to true, or the removal would be skipped for everyone.
    if (!rememberMe()) {
        defaults_->remove(key(K::kLoginUsername));
        setSecret(kLoginPasswordItem, std::nullopt);
    }
    defaults_->setBool(key(K::kRememberMe), true);
    // For client 42 this removes "42.vpnAccounts". Once the id has been set to 0 below, the same
    // line would name "0.vpnAccounts" and leave the client's entry behind.
    defaults_->remove(QString::number(clientId()) + QStringLiteral(".vpnAccounts"));
    // Goes through the setter, not setSecret, because the setter also removes the legacy key.
    setApiToken(std::nullopt);
    defaults_->setInteger(key(K::kClientId), 0);
    defaults_->remove(key(K::kUuid));
    defaults_->remove(key(K::kEmail));
    setText(K::kBillingCycle, QString());
    defaults_->remove(key(K::kBillingPlan));
    setText(K::kPaymentGateway, QString());
    defaults_->setBool(key(K::kRecurringGateway), false);
    // Stored as 2, not 0, so autoRecurring() returns 2 after sign-out.
    defaults_->setInteger(key(K::kAutoRecurring), 2);
    defaults_->remove(key(K::kSignUpDate));
    defaults_->remove(key(K::kExpiryDate));
    setText(K::kExpiryReason, QString());
    setText(K::kGracePeriodExpiry, QString());
    defaults_->setInteger(key(K::kGraceDaysRemaining), 0);
    defaults_->setBool(key(K::kGracePeriod), false);
    setText(K::kStatus, QStringLiteral("unknown"));
    setText(K::kClientType, QString());
    defaults_->remove(key(K::kActiveAddons));
    // Written directly because setLoggedIn(false) would post the notification here, while entries
    // below still belong to the old account.
    defaults_->setBool(key(K::kLoggedIn), false);
    setSecret(kFirestoreTokenItem, std::nullopt);
    defaults_->setBool(key(K::kReadNotificationsFromFirestoreCache), true);
    defaults_->remove(key(K::kLoginMethod));
    defaults_->setInteger(key(K::kUnreadNotificationCount), 0);
    // The same value defaultTrue stores on a first read, so both migration flags start again as
    // they would for a new user.
    defaults_->setBool(key(K::kIsUserNotMigratedToFA), true);
    defaults_->setBool(key(K::kIsUserNotMigratedToEmail), true);
    setDedicatedIPDetail(std::nullopt);
    // Posted last: observers react to sign-out by reading the store and must
    // not see a half-cleared account.
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kLoggedInChanged),
                                                       false);
}

} // namespace vorlan::foundation
