/*
 * Keeps the signed-in session in memory and mirrors it to storage: the two tokens go to the
 * keychain, their expiries, type, customer and creation time to the user defaults. loadSession()
 * gathers the stored parts into the JSON shape of a server reply, decodes it and hands it to
 * saveSession(), so a restored session and a new one take the same path. saveRefreshedSession()
 * first fills gaps in a refresh reply from memory, then saves likewise. The fields in memory are
 * guarded by lock_, while storage is accessed outside it.
 */
#include "app/api/AppManager.h"

#include "app/api/ApiEnvironment.h"
#include "app/api/ApiLog.h"
#include "app/api/Endpoint.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <QJsonObject>

namespace vorlan::api {
namespace {

const QString kAt = QStringLiteral("oem-at");
const QString kAte = QStringLiteral("oem-ate");
const QString kRt = QStringLiteral("oem-rt");
const QString kRte = QStringLiteral("oem-rte");
// The token type is stored under one spelling and decoded under another; loadSession() translates
// between them. The other names serve unchanged for storage and for the JSON record.
const QString kTypeStored = QStringLiteral("oem_type");
const QString kTypeReply = QStringLiteral("oem-type");
const QString kCustomer = QStringLiteral("customer_id");
const QString kCreatedAt = QStringLiteral("access_token_created_at");

bool writeSecret(const QString &item, const QString &value) {
    const auto result = platform::KeychainBackend::shared()->write(QString(), item, value);
    // The log line names the item but leaves out its value.
    if (!result.ok()) apiLog(QStringLiteral("[AppManager] keychain refused to store ") + item);
    return result.ok();
}

void removeSecret(const QString &item) {
    const auto result = platform::KeychainBackend::shared()->remove(QString(), item);
    if (!result.ok()) apiLog(QStringLiteral("[AppManager] keychain refused to delete ") + item);
}

// The keychain item, else the value an earlier version left in the user defaults.
struct Gathered {
    QVariant value;
    // Tells loadSession() that a plain copy exists which may be removed only after the keychain is
    // confirmed to hold the token.
    bool fromDefaults = false;
};

// The keychain wins when both places hold a value. A failed read falls through to the defaults
// just as a missing item does.
std::optional<Gathered> gatherToken(const QString &item, const platform::UserDefaults &defaults) {
    const auto result = platform::KeychainBackend::shared()->read(QString(), item);
    if (result.ok() && result.value) return Gathered{*result.value, false};
    if (defaults.contains(item)) return Gathered{defaults.object(item), true};
    return std::nullopt;
}

// JSON form of a stored value; no value for kinds that are neither text nor number.
std::optional<QJsonValue> jsonOf(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return QJsonValue(value.toString());
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
        return QJsonValue(value.toDouble());
    default:
        return std::nullopt;
    }
}

} // namespace

AppManager &AppManager::shared() {
    static AppManager instance;
    return instance;
}

// Each getter locks for its own field only, so two calls in a row can return values from before
// and after a save.
QString AppManager::xrq_accessToken() const {
    QMutexLocker l(&lock_);
    return accessToken_;
}
qint64 AppManager::xrq_expiry() const {
    QMutexLocker l(&lock_);
    return expiry_;
}
QString AppManager::xrq_refreshToken() const {
    QMutexLocker l(&lock_);
    return refreshToken_;
}
qint64 AppManager::xrq_refreshToken_expiry() const {
    QMutexLocker l(&lock_);
    return refreshTokenExpiry_;
}
QString AppManager::xrq_scope() const {
    QMutexLocker l(&lock_);
    return scope_;
}
QString AppManager::xrq_tokenType() const {
    QMutexLocker l(&lock_);
    return tokenType_;
}
std::optional<QDateTime> AppManager::xrq_createdAt() const {
    QMutexLocker l(&lock_);
    return createdAt_;
}
std::optional<QDateTime> AppManager::xrq_refreshToken_createdAt() const {
    QMutexLocker l(&lock_);
    return refreshTokenCreatedAt_;
}
QString AppManager::customer_id() const {
    QMutexLocker l(&lock_);
    return customerId_;
}

// Replaces the whole session: a field missing from the record becomes empty text or 0 rather than
// keeping its old value. With `restoring` set, the stored creation time is kept, because stamping
// the current time would make an old token look newly issued.
void AppManager::saveSession(const AuthObject &record, bool restoring) {
    auto defaults = platform::UserDefaults::standard();
    std::optional<QDateTime> moment;
    if (restoring) {
        moment = defaults->dateForKey(kCreatedAt);
    } else {
        moment = QDateTime::currentDateTimeUtc();
    }
    const QString access = record.accessToken.value_or(QString());
    const QString refresh = record.refreshToken.value_or(QString());
    {
        QMutexLocker l(&lock_);
        accessToken_ = access;
        expiry_ = record.accessTokenExpiry.value_or(0);
        refreshToken_ = refresh;
        refreshTokenExpiry_ = record.refreshTokenExpiry.value_or(0);
        tokenType_ = record.tokenType.value_or(QString());
        customerId_ = record.customerId.value_or(QString());
        createdAt_ = moment;
    }
    // Storage is written outside the lock: the keychain may take a while.
    writeSecret(kAt, access);
    defaults->setInteger(kAte, record.accessTokenExpiry.value_or(0));
    writeSecret(kRt, refresh);
    defaults->setInteger(kRte, record.refreshTokenExpiry.value_or(0));
    defaults->setString(kTypeStored, record.tokenType.value_or(QString()));
    defaults->setString(kCustomer, record.customerId.value_or(QString()));
    defaults->setDate(kCreatedAt, moment);
}

// A refresh reply may leave out what hasn't changed, and saveSession() would blank it, so the held
// values are merged in first. If the reply brings only a new access token while memory holds
// refresh token "R" with expiry 900, the saved session has the new access token, "R" and 900. The
// old expiry is carried over only along with the old refresh token; a new one that comes without
// an expiry is saved with 0. The lock is released before saveSession(), which takes it again.
void AppManager::saveRefreshedSession(const AuthObject &record) {
    AuthObject merged = record;
    {
        QMutexLocker l(&lock_);
        if (!merged.refreshToken || merged.refreshToken->isEmpty()) {
            merged.refreshToken = refreshToken_;
            if (!merged.refreshTokenExpiry) merged.refreshTokenExpiry = refreshTokenExpiry_;
        }
        if (!merged.customerId || merged.customerId->isEmpty()) merged.customerId = customerId_;
    }
    saveSession(merged, false);
}

// Restores the session from storage. If nothing is stored, a value has an unusable kind or
// decoding fails, it returns before touching memory or storage.
void AppManager::loadSession() {
    auto defaults = platform::UserDefaults::standard();
    QJsonObject gathered;
    bool legacyAccess = false;
    bool legacyRefresh = false;
    bool convertible = true;
    auto take = [&](const QString &jsonKey, const std::optional<QVariant> &value) {
        if (!value) return;
        const auto json = jsonOf(*value);
        if (!json) {
            // One value of an unusable kind abandons the whole restore, so a session is never
            // rebuilt from only some of its stored parts.
            convertible = false;
            return;
        }
        gathered.insert(jsonKey, *json);
    };
    if (auto at = gatherToken(kAt, *defaults)) {
        legacyAccess = at->fromDefaults;
        take(kAt, at->value);
    }
    if (defaults->contains(kAte)) take(kAte, defaults->object(kAte));
    if (auto rt = gatherToken(kRt, *defaults)) {
        legacyRefresh = rt->fromDefaults;
        take(kRt, rt->value);
    }
    if (defaults->contains(kRte)) take(kRte, defaults->object(kRte));
    if (defaults->contains(kTypeStored)) take(kTypeReply, defaults->object(kTypeStored));
    if (defaults->contains(kCustomer)) take(kCustomer, defaults->object(kCustomer));

    if (gathered.isEmpty() && convertible) return;
    if (!convertible) return;
    const auto record = AuthObject::decode(gathered);
    if (!record.ok()) return;
    // Drops an entry that doesn't read as a date, before saveSession() looks up the same key for
    // the creation time.
    if (!defaults->dateForKey(kCreatedAt)) defaults->remove(kCreatedAt);
    saveSession(record.value(), true);

    // Plain copies left by an earlier version go only once the keychain holds them.
    auto keychainHolds = [](const QString &item, const QString &expected) {
        // saveSession() doesn't report a refused keychain write, so the item is read back and
        // compared with the token that was meant to be stored.
        const auto result = platform::KeychainBackend::shared()->read(QString(), item);
        return result.ok() && result.value && *result.value == expected;
    };
    // If the token came from the defaults and the keychain doesn't return the same text, the plain
    // copy stays, and the next loadSession() can find it again through gatherToken(). If it came
    // from the keychain, a copy in the defaults is redundant and goes at once.
    if (!legacyAccess || keychainHolds(kAt, record.value().accessToken.value_or(QString())))
        defaults->remove(kAt);
    else
        apiLog(QStringLiteral("[AppManager] kept the legacy access token: the keychain did not take it"));
    if (!legacyRefresh || keychainHolds(kRt, record.value().refreshToken.value_or(QString())))
        defaults->remove(kRt);
    else
        apiLog(QStringLiteral("[AppManager] kept the legacy refresh token: the keychain did not take it"));
}

// Ends the session in memory, in the given defaults and in the keychain. Memory is cleared first,
// so the getters return empty values while storage is still being emptied.
void AppManager::clearSession(platform::UserDefaults &defaults) {
    {
        QMutexLocker l(&lock_);
        accessToken_.clear();
        expiry_ = 0;
        refreshToken_.clear();
        refreshTokenExpiry_ = 0;
        scope_.clear();
        tokenType_.clear();
        createdAt_.reset();
        refreshTokenCreatedAt_.reset();
        customerId_.clear();
    }
    // The two token names are included because a plain copy may still be in the defaults; left
    // there, gatherToken() would bring the session back at the next load.
    for (const QString &key : {kAt, kAte, kCreatedAt, kRt, kRte, kTypeStored, kCustomer})
        defaults.remove(key);
    removeSecret(kAt);
    removeSecret(kRt);
    // Tokens a refresh stored per scope go with the session.
    const ApiEnvironment env = ApiEnvironment::current();
    const QString releaseCode = env.releaseCode();
    // Goes through all scopes without checking which have a stored token, using the key format of
    // scopeTokenKey() and the current release code.
    for (AccessTokenScope s : allScopes())
        env.removeScopeToken(scopeTokenKey(releaseCode, rawValue(s)));
}

// Clears memory only. The keychain and the defaults keep their contents, so a loadSession()
// afterwards restores from them as it would at start-up.
void AppManager::resetForTesting() {
    QMutexLocker l(&lock_);
    accessToken_.clear();
    expiry_ = 0;
    refreshToken_.clear();
    refreshTokenExpiry_ = 0;
    scope_.clear();
    tokenType_.clear();
    createdAt_.reset();
    refreshTokenCreatedAt_.reset();
    customerId_.clear();
}

} // namespace vorlan::api
