#pragma once
// Reply records of the account operations, decoded strictly: a required key
// that is missing or of another JSON type fails the whole reply.
#include "app/account/LoginError.h"
#include "app/account/records/AccountRecords.h"
#include "app/foundation/User.h"
#include "platform/Error.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <optional>

namespace vorlan::account {

struct PaymentGateway {
    QString name;                          // "name"
    qint64 recurringGateway = 0;           // "recurring_gateway"
    qint64 autoRecurring = 0;              // "auto_recurring"
    std::optional<QString> subscriptionId; // "subscription_id"
    QString sku;                           // "sku"
    static Result<PaymentGateway> decode(const QJsonValue &json);
};

// The customer profile ("body" of the profile reply).
struct ProfileResponseModel {
    QString clientName, email, phoneNumber, signupDate, billingCycle, expiryDate, status, vpnUsername;
    qint64 client_id = 0;
    std::optional<qint64> trial, gracePeriod, graceDaysRemaining, desiredOutcomeAchieved,
        renewalInvoiceGenerated, hostingID;
    std::optional<bool> passwordManager;
    QString clientType;
    PaymentGateway paymentGateway;
    std::optional<QList<ActiveAddon>> activeAddons, addons;
    std::optional<QString> billingPlan, referralLink, gracePeriodExpiry;
    std::optional<DedicatedIPDetail> dedicatedIPDetail;

    static QStringList codingKeys();
    static Result<ProfileResponseModel> decode(const QJsonValue &json);
    QString description() const; // no personal data
};

// The VPN password reply ("body"). The secret is the Base64 ciphertext.
struct PasswordResponseModel {
    QString secret;
    QString algorithm; // "RSA-OAEP-256" when absent
    std::optional<QString> requestID;
    std::optional<QDateTime> expiresAt;

    static QStringList codingKeys();
    static Result<PasswordResponseModel> decode(const QJsonValue &json);
    QString description() const { return QStringLiteral("PasswordResponseModel(<secret>)"); }
};

// Checks of a decoded password reply.
enum class VPNPasswordResponseError { invalidRequestID, invalidExpiry, expiredRequest };
inline const QString kPasswordResponseErrorDomain = QStringLiteral("VPNPasswordResponseError");
Error makeError(VPNPasswordResponseError error);

// ISO 8601 internet date-time to the second with "Z" or an offset; nothing else.
std::optional<QDateTime> parseInternetDateTime(const QString &text);

struct MigrateTokenResponseModel {
    QString token;        // "token"
    QString refreshToken; // "refreshToken"
    static QStringList codingKeys() { return {QStringLiteral("token"), QStringLiteral("refreshToken")}; }
    static Result<MigrateTokenResponseModel> decode(const QJsonValue &json);
    QString description() const { return QStringLiteral("MigrateTokenResponseModel(<tokens>)"); }
};

struct MigrateToEmailResponseModel {
    std::optional<QString> migrated; // "migrated"
    static QStringList codingKeys() { return {QStringLiteral("migrated")}; }
    static Result<MigrateToEmailResponseModel> decode(const QJsonValue &json);
};

// The update-check reply ("body").
struct CheckUpdateVersionModel {
    QString device;
    QString version;
    QString release_note_url;
    std::optional<QString> app_binary_url; // "app_binary_url", else "download_url"
    QString app_hash;
    static QStringList codingKeys();
    static Result<CheckUpdateVersionModel> decode(const QJsonValue &json);
    QJsonObject toJson() const;
    bool operator==(const CheckUpdateVersionModel &) const = default;
};

// The notification store's custom token ("body" of its reply).
struct FirebaseToken {
    QString token; // "token"
    static QStringList codingKeys() { return {QStringLiteral("token")}; }
    static Result<FirebaseToken> decode(const QJsonValue &json);
    QString description() const { return QStringLiteral("FirebaseToken(<token>)"); }
};

// The reply of the user-name sign-in check ("Login"): every key required; an
// unknown method or account status text fails the whole reply.
struct LoginAPIResponseModel {
    struct Username {
        QString username;                // "username"
        foundation::User::Status status; // "status", one of the user status texts
        QString billingCycle;            // "billing_cycle"
        QString paymentGateway;          // "payment_gateway"
        QString expiryDate;              // "expiry_date"
        QString expiryReason;            // "expiry_reason"
        QString hostingId;               // "hosting_id"
        static Result<Username> decode(const QJsonValue &json);
        bool operator==(const Username &) const = default;
    };
    qint64 clientId = 0;       // "client_id"
    QString uuid;              // "uuid"
    bool migrated = false;     // "is_migrated"
    LoginMethod method = LoginMethod::Email; // "method"
    QList<Username> usernames; // "vpn_usernames"
    QString firebaseToken;     // "token"
    static QStringList codingKeys();
    static Result<LoginAPIResponseModel> decode(const QJsonValue &json);
};

// The support-ticket submission's reply: every member optional, so any JSON
// object decodes.
struct SupportTicketModel {
    struct SupportAPIResponseModel {
        std::optional<QString> result; // "result"
        std::optional<qint64> id;      // "id"
        std::optional<QString> tid;    // "tid"
        std::optional<QString> c;      // "c"
        static QStringList codingKeys() { return {"result", "id", "tid", "c"}; }
        static Result<SupportAPIResponseModel> decode(const QJsonValue &json);
    };
};

// Any JSON object (replies whose content nobody reads).
struct IgnoredReply {
    static QStringList codingKeys() { return {}; }
    static Result<IgnoredReply> decode(const QJsonValue &) { return IgnoredReply{}; }
};

} // namespace vorlan::account
