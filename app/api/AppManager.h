#pragma once
// The signed-in session of the identity service and the few in-memory flags
// screens share. Tokens live in the keychain items "oem-at" and "oem-rt";
// the other session values in the standard user defaults.
#include "app/api/SignInModels.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <atomic>
#include <optional>

namespace vorlan::platform {
class UserDefaults;
}

namespace vorlan::api {

class AppManager {
public:
    static AppManager &shared();

    // Session fields, read under the session lock.
    QString xrq_accessToken() const;
    qint64 xrq_expiry() const;
    QString xrq_refreshToken() const;
    qint64 xrq_refreshToken_expiry() const;
    QString xrq_scope() const;
    QString xrq_tokenType() const;
    std::optional<QDateTime> xrq_createdAt() const;
    std::optional<QDateTime> xrq_refreshToken_createdAt() const;
    QString customer_id() const;

    // Copies the record into the session and into storage.
    void saveSession(const AuthObject &record, bool restoring = false);
    // After a token refresh: a reply that leaves out the refresh token (with
    // its expiry) or the customer id keeps the stored ones.
    void saveRefreshedSession(const AuthObject &record);
    // Rebuilds the session from storage; tokens that an earlier version left
    // in the user defaults move to the keychain.
    void loadSession();
    // Empties the session, its stored values and the refreshed scope tokens.
    void clearSession(platform::UserDefaults &defaults);

    // UI flags: in memory only, untouched by clearSession.
    std::atomic<bool> dismissLeftMenu{false};
    std::atomic<bool> isUpdateControllerAlreadyShown{true};
    std::atomic<bool> isLogoutOnConnectedState{false};
    std::atomic<bool> isAlphabaticalSortingEnabled{false};
    std::atomic<bool> isPopularitySortingEnabled{false};
    std::atomic<bool> isPingSortingEnabled{false};
    std::atomic<bool> isP2PEnabled{false};
    std::atomic<bool> lastVPNStateConnected{false};
    std::atomic<bool> isCOCRejected{false};

    // Tests: back to the empty session without touching storage.
    void resetForTesting();

private:
    AppManager() = default;

    mutable QMutex lock_;
    QString accessToken_;
    qint64 expiry_ = 0;
    QString refreshToken_;
    qint64 refreshTokenExpiry_ = 0;
    QString scope_;
    QString tokenType_;
    std::optional<QDateTime> createdAt_;
    std::optional<QDateTime> refreshTokenCreatedAt_;
    QString customerId_;
};

} // namespace vorlan::api
