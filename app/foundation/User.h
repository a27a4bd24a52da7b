/*
 * Declares typed access to one user's stored state, the enums for status and client type with
 * their text conversions, and the key names the values are kept under. A caller builds a User, by
 * default on the standard stores, and the constructor's creation steps finish before an accessor
 * can run. The accessors then go through private helpers to the defaults or the keychain. Code
 * that follows sign-in and sign-out listens for the notification posted by setLoggedIn and logout.
 */
#pragma once
// The signed-in user: "UserPreferences.*" keys in the user defaults and the
// user's secrets in the keychain. Holds nothing in memory; every access reads
// or writes the stores, so any number of User objects agree.
#include "app/account/records/AccountRecords.h"
#include "app/foundation/BundleConfig.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vorlan::foundation {

// Works as a front for the stores, not as a record. Getters are const, yet the default-true flags
// may write on their first read. No method takes a lock, so a read followed by a write is two
// separate store calls.
class User {
public:
    // Saved as text, not as a number, so cases can be reordered without changing the meaning of
    // stored data. A new case also needs a row in kStatuses.
    enum class Status { Inactive, In_active, Active, Expired, Disabled, Unknown, Unpaid, Paid };
    // Empty is the answer for a missing or unrecognised stored type. A case without a row in
    // kClientTypes would be written as a null string and read back as Empty.
    enum class ClientType { Free, Paid, Unpaid, Trial, Empty };

    static constexpr const char *kKeychainPrefix = "UserPreferences";

    // Runs the creation steps: remember-me default, legacy API token moved to
    // the keychain, legacy password keys removed.
    explicit User(std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard(),
                  platform::Keychain keychain = platform::Keychain(QString::fromLatin1(kKeychainPrefix)),
                  BundleConfig bundle = BundleConfig::main());

    // Reflects the stored flag alone; it does not check that a token or password is present.
    bool loggedIn() const;
    // Stores, stamps the sign-in time when true, then posts
    // "UserPreferences.LoggedInChanged" with the Boolean.
    void setLoggedIn(bool value);
    // Keeps its value after sign-out, since neither logout() nor setLoggedIn(false) touches it.
    // Check loggedIn() before treating it as the current session.
    double loggedInTime() const; // seconds since 1970
    void setLoggedInTime(double seconds);

    // The text getters pass on what the store returns and put in no default for a missing value.
    std::optional<QString> vpnUsername() const;
    void setVpnUsername(const std::optional<QString> &value);
    std::optional<QString> loginUsername() const;
    void setLoginUsername(const std::optional<QString> &value);
    bool rememberMe() const; // default true (stored on first read)
    void setRememberMe(bool value);
    // The id also forms the "42.vpnAccounts" style of key that logout() removes, so it must still
    // be the account's own id when logout() is called.
    qint64 clientId() const;
    void setClientId(qint64 value);
    std::optional<QString> uuid() const;
    void setUuid(const std::optional<QString> &value);
    std::optional<QString> email() const;
    void setEmail(const std::optional<QString> &value);
    std::optional<QString> username() const;
    void setUsername(const std::optional<QString> &value);
    Status status() const;
    void setStatus(Status value);
    ClientType clientType() const;
    void setClientType(ClientType value);
    std::optional<QString> billingCycle() const;
    void setBillingCycle(const std::optional<QString> &value);
    std::optional<QString> billingPlan() const;
    void setBillingPlan(const std::optional<QString> &value);
    std::optional<QString> paymentGateway() const;
    void setPaymentGateway(const std::optional<QString> &value);
    bool recurringGateway() const;
    void setRecurringGateway(bool value);
    qint64 autoRecurring() const;
    void setAutoRecurring(qint64 value);
    std::optional<QString> signUpDate() const;
    void setSignUpDate(const std::optional<QString> &value);
    std::optional<QString> expiryDate() const;
    void setExpiryDate(const std::optional<QString> &value);
    std::optional<QString> expiryReason() const;
    void setExpiryReason(const std::optional<QString> &value);
    std::optional<QString> gracePeriodExpiry() const;
    void setGracePeriodExpiry(const std::optional<QString> &value);
    qint64 graceDaysRemaining() const;
    void setGraceDaysRemaining(qint64 value);
    bool gracePeriod() const;
    void setGracePeriod(bool value);
    bool trial() const;
    void setTrial(bool value);
    // Returned by value: editing the list changes nothing until it is passed to setActiveAddons.
    QList<account::ActiveAddon> activeAddons() const;
    void setActiveAddons(const std::optional<QList<account::ActiveAddon>> &value);
    bool passwordManager() const;
    void setPasswordManager(bool value);
    std::optional<QString> loginMethod() const;
    void setLoginMethod(const std::optional<QString> &value);
    std::optional<account::DedicatedIPDetail> dedicatedIPDetail() const;
    void setDedicatedIPDetail(const std::optional<account::DedicatedIPDetail> &value);
    qint64 unreadNotificationCount() const;
    void setUnreadNotificationCount(qint64 value);
    bool readNotificationsFromFirestoreCache() const;
    void setReadNotificationsFromFirestoreCache(bool value);
    bool isUserNotMigratedToFA() const; // default true
    void setIsUserNotMigratedToFA(bool value);
    bool isUserNotMigratedToEmail() const; // default true
    void setIsUserNotMigratedToEmail(bool value);
    bool authenticatedViaLogin() const;
    void setAuthenticatedViaLogin(bool value);
    std::optional<QString> supportTicketNo() const;
    void setSupportTicketNo(const std::optional<QString> &value);

    // Keychain items (bundle identifier + "." + name inside the prefix).
    // No value deletes the item.
    std::optional<QString> vpnPassword() const;
    void setVpnPassword(const std::optional<QString> &value);
    std::optional<QString> loginPassword() const;
    void setLoginPassword(const std::optional<QString> &value);
    std::optional<QString> firestoreToken() const;
    void setFirestoreToken(const std::optional<QString> &value);
    // Write-only; also removes the legacy "UserPreferences.apiToken" key.
    void setApiToken(const std::optional<QString> &value);

    // Back to signed out. "UserPreferences.LoggedInChanged" (false) is posted
    // once every value has been reset, so observers see the final state.
    void logout();
    // Moves a legacy API token into the keychain; the legacy key is removed
    // only once the keychain holds the token.
    void migrateAPIToken();

    // The keychain item name for `item` (bundle identifier, ".", item).
    QString keychainItemName(const QString &item) const;

    // Hands out the very store this object uses, so a change made through it shows in the next
    // getter. The reference lasts only as long as the User; copy the pointer to keep the store
    // longer.
    const std::shared_ptr<platform::UserDefaults> &defaults() const { return defaults_; }

private:
    std::optional<QString> text(const char *key) const;
    void setText(const char *key, const std::optional<QString> &value);
    bool defaultTrue(const char *key) const;
    std::optional<QString> secret(const QString &item) const;
    bool setSecret(const QString &item, const std::optional<QString> &value);

    // Used without a null test, already in the constructor, so a caller passing its own store must
    // pass a real one.
    std::shared_ptr<platform::UserDefaults> defaults_;
    platform::Keychain keychain_;
    // Supplies the identifier in keychain item names, so a User built with a different identifier
    // looks for different items in the same keychain.
    BundleConfig bundle_;
};

// These functions follow the class because Status and ClientType are nested in it and cannot be
// named before its definition.
QString rawValue(User::Status status);
// Gives no value for unmatched text, so a caller can tell that from a stored "unknown", which
// gives Status::Unknown.
std::optional<User::Status> userStatusFromRawValue(const QString &raw);
QString rawValue(User::ClientType type);
std::optional<User::ClientType> clientTypeFromRawValue(const QString &raw);

// Keys of the user store.
namespace UserKeys {
// These strings name saved entries: editing one hides the value stored under the old name from the
// accessors. logout() works through its keys one by one, so a new key is not reset there until a
// line is added for it.
inline constexpr const char *kLoggedIn = "UserPreferences.loggedIn";
inline constexpr const char *kLoggedInTime = "UserPreferences.loggedInTime";
inline constexpr const char *kVpnUsername = "UserPreferences.vpnUsername";
inline constexpr const char *kLoginUsername = "UserPreferences.loginUsername";
inline constexpr const char *kRememberMe = "UserPreferences.rememberMe";
inline constexpr const char *kClientId = "UserPreferences.clientId";
inline constexpr const char *kUuid = "UserPreferences.uuid";
inline constexpr const char *kEmail = "UserPreferences.email";
inline constexpr const char *kUsername = "UserPreferences.username";
inline constexpr const char *kStatus = "UserPreferences.status";
inline constexpr const char *kClientType = "UserPreferences.clientType";
inline constexpr const char *kBillingCycle = "UserPreferences.billingCycle";
inline constexpr const char *kBillingPlan = "UserPreferences.billingPlan";
inline constexpr const char *kPaymentGateway = "UserPreferences.paymentGateway";
inline constexpr const char *kRecurringGateway = "UserPreferences.recurringGateway";
inline constexpr const char *kAutoRecurring = "UserPreferences.autoRecurring";
inline constexpr const char *kSignUpDate = "UserPreferences.signUpDate";
inline constexpr const char *kExpiryDate = "UserPreferences.expiryDate";
inline constexpr const char *kExpiryReason = "UserPreferences.expiryReason";
inline constexpr const char *kGracePeriodExpiry = "UserPreferences.gracePeriodExpiry";
inline constexpr const char *kGraceDaysRemaining = "UserPreferences.graceDaysRemaining";
inline constexpr const char *kGracePeriod = "UserPreferences.gracePeriod";
inline constexpr const char *kTrial = "UserPreferences.trial";
inline constexpr const char *kActiveAddons = "UserPreferences.activeAddons";
inline constexpr const char *kPasswordManager = "UserPreferences.passwordManager";
inline constexpr const char *kLoginMethod = "UserPreferences.loginMethod";
inline constexpr const char *kDedicatedIPDetail = "UserPreferences.dedicatedIPDetail";
inline constexpr const char *kUnreadNotificationCount = "UserPreferences.unreadNotificationCount";
inline constexpr const char *kReadNotificationsFromFirestoreCache =
    "UserPreferences.readNotificationsFromFirestoreCache";
inline constexpr const char *kIsUserNotMigratedToFA = "UserPreferences.isUserNotMigratedToFA";
inline constexpr const char *kIsUserNotMigratedToEmail = "UserPreferences.isUserNotMigratedToEmail";
inline constexpr const char *kAuthenticatedViaLogin = "UserPreferences.authenticatedViaLogin";
inline constexpr const char *kSupportTicketNo = "UserPreferences.supportTicketNo";
// Old places in the defaults for secrets that the accessors now keep in the keychain. The
// constructor moves the token and deletes the two passwords.
inline constexpr const char *kLegacyApiToken = "UserPreferences.apiToken";
inline constexpr const char *kLegacyVpnPassword = "UserPreferences.vpnPassword";
inline constexpr const char *kLegacyLoginPassword = "UserPreferences.loginPassword";
// Lacks the "UserPreferences." start of the other keys, so a search by that prefix would miss it.
// setLoggedIn(true) removes it.
inline constexpr const char *kVerifiedEmail = "user.verifiedEmail";
} // namespace UserKeys

} // namespace vorlan::foundation
