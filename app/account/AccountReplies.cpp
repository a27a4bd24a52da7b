/*
 * Turns the JSON replies of the account operations into records. A decode first requires an
 * object, then reads its members one after another and returns the first error it meets, so a
 * caller gets either a complete record or an error, never a half-filled one. Whether a key may be
 * absent follows from the variable it is read into: a std::optional accepts its absence, a plain
 * one makes it required. Texts with a fixed vocabulary or format are read as strings first and
 * then converted, and an unknown text fails the reply.
 */
#include "app/account/AccountReplies.h"

#include "app/api/Json.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace vorlan::account {

namespace json = api::json;

namespace {
// An optional member of another type: absent or null reads as none.
template <class Decoder>
std::optional<Error> readOptionalList(const QJsonObject &o, const QString &key, Decoder decoder,
                                      std::optional<QList<ActiveAddon>> &out) {
    // value() gives Undefined for a missing key, which keeps it apart from a value of the wrong
    // type. The function returns the error, so nullopt here means success with out left as it was.
    // An empty array is different: it sets out to a list with no elements.
    const QJsonValue value = o.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isArray()) return json::typeMismatch(key, QStringLiteral("an array"));
    QList<ActiveAddon> list;
    for (const QJsonValue &element : value.toArray()) {
        auto decoded = decoder(element);
        // One element that does not decode fails the whole list. The result is built in a local
        // and assigned only after the loop, so out never holds part of a list.
        if (!decoded) return json::dataCorrupted(key);
        list.append(*decoded);
    }
    out = list;
    return std::nullopt;
}
} // namespace

Result<PaymentGateway> PaymentGateway::decode(const QJsonValue &value) {
    auto object = json::object(value, QStringLiteral("payment_gateway"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    PaymentGateway g;
    // The pattern used by all decoders here: f holds an error only when the read failed, and
    // returning *f turns it into a failed Result. Of these five keys only subscription_id may be
    // absent.
    if (auto f = json::readString(o, QStringLiteral("name"), g.name)) return *f;
    if (auto f = json::readInt64(o, QStringLiteral("recurring_gateway"), g.recurringGateway)) return *f;
    if (auto f = json::readInt64(o, QStringLiteral("auto_recurring"), g.autoRecurring)) return *f;
    if (auto f = json::readString(o, QStringLiteral("subscription_id"), g.subscriptionId)) return *f;
    if (auto f = json::readString(o, QStringLiteral("sku"), g.sku)) return *f;
    return g;
}

// Lists the same keys that decode reads, in the same order. Nothing ties the two together, so a
// key added to one must be added to the other by hand.
QStringList ProfileResponseModel::codingKeys() {
    return {"client_id",        "client_name",     "email",         "phone_number",
            "signup_date",      "billing_cycle",   "expiry_date",   "billing_plan",
            "status",           "client_type",     "hosting_id",    "payment_gateway",
            "active_addons",    "addons",          "grace_period",  "grace_period_expiry",
            "days_remaining",   "desired_outcome", "referral_link", "renewal_invoice_generated",
            "password_manager", "vpn_username",    "is_trial",      "dedicated_ip_detail"};
}

// Some members are named differently from their keys: days_remaining fills graceDaysRemaining,
// desired_outcome fills desiredOutcomeAchieved and is_trial fills trial. Search by key, not by
// member, when the reply changes.
Result<ProfileResponseModel> ProfileResponseModel::decode(const QJsonValue &value) {
    auto object = json::object(value, QStringLiteral("body"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    ProfileResponseModel p;
    if (auto f = json::readInt64(o, "client_id", p.client_id)) return *f;
    if (auto f = json::readString(o, "client_name", p.clientName)) return *f;
    if (auto f = json::readString(o, "email", p.email)) return *f;
    if (auto f = json::readString(o, "phone_number", p.phoneNumber)) return *f;
    if (auto f = json::readString(o, "signup_date", p.signupDate)) return *f;
    if (auto f = json::readString(o, "billing_cycle", p.billingCycle)) return *f;
    if (auto f = json::readString(o, "expiry_date", p.expiryDate)) return *f;
    if (auto f = json::readString(o, "billing_plan", p.billingPlan)) return *f;
    if (auto f = json::readString(o, "status", p.status)) return *f;
    if (auto f = json::readString(o, "client_type", p.clientType)) return *f;
    if (auto f = json::readInt64(o, "hosting_id", p.hostingID)) return *f;
    // The gateway is required and is decoded by its own rules, so a profile whose gateway lacks a
    // name or sku fails as a whole with the gateway's error.
    QJsonObject gateway;
    if (auto f = json::readObject(o, "payment_gateway", gateway)) return *f;
    auto decodedGateway = PaymentGateway::decode(gateway);
    if (!decodedGateway.ok()) return decodedGateway.error();
    p.paymentGateway = decodedGateway.value();
    if (auto f = readOptionalList(o, "active_addons", activeAddonFromJson, p.activeAddons)) return *f;
    if (auto f = readOptionalList(o, "addons", activeAddonFromJson, p.addons)) return *f;
    if (auto f = json::readInt64(o, "grace_period", p.gracePeriod)) return *f;
    if (auto f = json::readString(o, "grace_period_expiry", p.gracePeriodExpiry)) return *f;
    if (auto f = json::readInt64(o, "days_remaining", p.graceDaysRemaining)) return *f;
    if (auto f = json::readInt64(o, "desired_outcome", p.desiredOutcomeAchieved)) return *f;
    if (auto f = json::readString(o, "referral_link", p.referralLink)) return *f;
    if (auto f = json::readInt64(o, "renewal_invoice_generated", p.renewalInvoiceGenerated)) return *f;
    if (auto f = json::readBool(o, "password_manager", p.passwordManager)) return *f;
    if (auto f = json::readString(o, "vpn_username", p.vpnUsername)) return *f;
    if (auto f = json::readInt64(o, "is_trial", p.trial)) return *f;
    // Same rule as for the add-on lists: absent or null leaves the member empty, while a value
    // that is there but does not decode fails the profile instead of being dropped.
    const QJsonValue detail = o.value("dedicated_ip_detail");
    if (!detail.isUndefined() && !detail.isNull()) {
        auto decoded = dedicatedIPDetailFromJson(detail);
        if (!decoded) return json::dataCorrupted(QStringLiteral("dedicated_ip_detail"));
        p.dedicatedIPDetail = *decoded;
    }
    return p;
}

QString ProfileResponseModel::description() const {
    return QStringLiteral("ProfileResponseModel(client_id: %1, status: %2)").arg(client_id).arg(status);
}

// The pattern runs first because Qt::ISODate accepts more, such as a bare date or a time without
// an offset, which it would read as local time. The pattern checks only the shape, so a 30th of
// February passes it and is stopped by isValid. The result is in UTC: 10:30:00+02:00 becomes
// 08:30:00.
std::optional<QDateTime> parseInternetDateTime(const QString &text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toUTC();
}

QStringList PasswordResponseModel::codingKeys() {
    return {"password", "encrypted_password", "algorithm", "request_id", "expires_at"};
}

Result<PasswordResponseModel> PasswordResponseModel::decode(const QJsonValue &value) {
    auto object = json::object(value, QStringLiteral("body"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    PasswordResponseModel r;
    std::optional<QString> encrypted;
    if (auto f = json::readString(o, "encrypted_password", encrypted)) return *f;
    // encrypted_password wins whenever it is present, even if empty, and password is then not
    // looked at. Without it password becomes required, since r.secret is a plain string, so a
    // reply with neither key fails on password.
    if (encrypted) {
        r.secret = *encrypted;
    } else if (auto f = json::readString(o, "password", r.secret)) {
        return *f;
    }
    std::optional<QString> algorithm;
    if (auto f = json::readString(o, "algorithm", algorithm)) return *f;
    r.algorithm = algorithm.value_or(QStringLiteral("RSA-OAEP-256"));
    // The ID and the expiry are only stored. Comparing the ID with the one sent and the expiry
    // with the clock is left to the user of the record; of the VPNPasswordResponseError values,
    // decode returns only invalidExpiry.
    if (auto f = json::readString(o, "request_id", r.requestID)) return *f;
    std::optional<QString> expires;
    if (auto f = json::readString(o, "expires_at", expires)) return *f;
    // No expiry is accepted and leaves expiresAt empty. A text that cannot be parsed is an error,
    // because otherwise it would look the same as a reply without an expiry.
    if (expires) {
        r.expiresAt = parseInternetDateTime(*expires);
        if (!r.expiresAt) return makeError(VPNPasswordResponseError::invalidExpiry);
    }
    return r;
}

// The codes 0, 1 and 2 follow the order of the enumerators but are written out, so reordering the
// enum does not change them. The switch has no default; the empty Error after it covers a value
// outside the enumerators.
Error makeError(VPNPasswordResponseError error) {
    switch (error) {
    case VPNPasswordResponseError::invalidRequestID:
        return {kPasswordResponseErrorDomain, 0,
                QStringLiteral("The VPN password response has an invalid request ID.")};
    case VPNPasswordResponseError::invalidExpiry:
        return {kPasswordResponseErrorDomain, 1,
                QStringLiteral("The VPN password response has an invalid expiry.")};
    case VPNPasswordResponseError::expiredRequest:
        return {kPasswordResponseErrorDomain, 2, QStringLiteral("The VPN password response has expired.")};
    }
    return {};
}

// Both tokens are required, so a reply with only one of them fails and the caller never gets an
// incomplete pair. Note the camel-case refreshToken key, unlike the underscored keys of the other
// replies.
Result<MigrateTokenResponseModel> MigrateTokenResponseModel::decode(const QJsonValue &value) {
    auto object = json::object(value, QStringLiteral("body"));
    if (!object.ok()) return object.error();
    MigrateTokenResponseModel m;
    if (auto f = json::readString(object.value(), "token", m.token)) return *f;
    if (auto f = json::readString(object.value(), "refreshToken", m.refreshToken)) return *f;
    return m;
}

// An empty object decodes too, with migrated left empty, so success here does not by itself say
// that a migration took place.
Result<MigrateToEmailResponseModel> MigrateToEmailResponseModel::decode(const QJsonValue &value) {
    auto object = json::object(value, QStringLiteral("body"));
    if (!object.ok()) return object.error();
    MigrateToEmailResponseModel m;
    if (auto f = json::readString(object.value(), "migrated", m.migrated)) return *f;
    return m;
}

Result<FirebaseToken> FirebaseToken::decode(const QJsonValue &value) {
    auto object = json::object(value, QStringLiteral("body"));
    if (!object.ok()) return object.error();
    FirebaseToken t;
    if (auto f = json::readString(object.value(), "token", t.token)) return *f;
    return t;
}

QStringList CheckUpdateVersionModel::codingKeys() {
    return {"device", "version", "release_note_url", "app_binary_url", "download_url", "app_hash"};
}

Result<CheckUpdateVersionModel> CheckUpdateVersionModel::decode(const QJsonValue &value) {
    auto object = json::object(value, QStringLiteral("body"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    CheckUpdateVersionModel m;
    if (auto f = json::readString(o, "device", m.device)) return *f;
    if (auto f = json::readString(o, "version", m.version)) return *f;
    // Absent release notes become an empty string, so later code cannot tell a missing key from an
    // empty one.
    std::optional<QString> notes;
    if (auto f = json::readString(o, "release_note_url", notes)) return *f;
    m.release_note_url = notes.value_or(QString());
    std::optional<QString> binary, download;
    if (auto f = json::readString(o, "app_binary_url", binary)) return *f;
    if (auto f = json::readString(o, "download_url", download)) return *f;
    // app_binary_url is preferred and download_url only fills in for it. With both present the
    // first is kept; with neither the member stays empty and the reply still decodes, so callers
    // must be ready for an update without a URL.
    m.app_binary_url = binary ? binary : download;
    if (auto f = json::readString(o, "app_hash", m.app_hash)) return *f;
    return m;
}

// Writes the URL under app_binary_url even if it came from download_url, and leaves the key out
// when there is none. Passing the result to decode therefore gives an equal record.
QJsonObject CheckUpdateVersionModel::toJson() const {
    QJsonObject o{{"device", device}, {"version", version}, {"release_note_url", release_note_url}};
    if (app_binary_url) o.insert("app_binary_url", *app_binary_url);
    o.insert("app_hash", app_hash);
    return o;
}

Result<LoginAPIResponseModel::Username> LoginAPIResponseModel::Username::decode(const QJsonValue &value) {
    auto object = json::object(value, QStringLiteral("vpn_usernames"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    Username u;
    // Read as text and then mapped, so that an unknown status gives an error naming the text.
    // Username::status has no initial value; it is set below before u can be returned, and the
    // early returns discard u.
    QString status;
    if (auto f = json::readString(o, "username", u.username)) return *f;
    if (auto f = json::readString(o, "status", status)) return *f;
    const auto known = foundation::userStatusFromRawValue(status);
    if (!known) return json::dataCorrupted(QStringLiteral("status: unknown account status \"%1\"").arg(status));
    u.status = *known;
    if (auto f = json::readString(o, "billing_cycle", u.billingCycle)) return *f;
    if (auto f = json::readString(o, "payment_gateway", u.paymentGateway)) return *f;
    if (auto f = json::readString(o, "expiry_date", u.expiryDate)) return *f;
    if (auto f = json::readString(o, "expiry_reason", u.expiryReason)) return *f;
    if (auto f = json::readString(o, "hosting_id", u.hostingId)) return *f;
    return u;
}

QStringList LoginAPIResponseModel::codingKeys() {
    return {"client_id", "uuid", "is_migrated", "method", "vpn_usernames", "token"};
}

Result<LoginAPIResponseModel> LoginAPIResponseModel::decode(const QJsonValue &value) {
    auto object = json::object(value, QStringLiteral("body"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    LoginAPIResponseModel m;
    if (auto f = json::readInt64(o, "client_id", m.clientId)) return *f;
    if (auto f = json::readString(o, "uuid", m.uuid)) return *f;
    if (auto f = json::readBool(o, "is_migrated", m.migrated)) return *f;
    // The record's default of LoginMethod::Email never stands in for an unknown method: each path
    // from here either overwrites it or returns an error.
    QString method;
    if (auto f = json::readString(o, "method", method)) return *f;
    const auto knownMethod = loginMethodFromRawValue(method);
    if (!knownMethod) return json::dataCorrupted(QStringLiteral("method: unknown \"%1\"").arg(method));
    m.method = *knownMethod;
    // Presence is tested apart from the type so that a missing key and a wrong type, null
    // included, give different errors. An empty array is valid and yields no user names.
    if (!o.contains(QStringLiteral("vpn_usernames"))) return json::keyNotFound(QStringLiteral("vpn_usernames"));
    const QJsonValue names = o.value(QStringLiteral("vpn_usernames"));
    if (!names.isArray()) return json::typeMismatch(QStringLiteral("vpn_usernames"), QStringLiteral("array"));
    // Entries keep the order of the reply, and a single bad one, for example with an unknown
    // status, fails the whole sign-in reply.
    for (const QJsonValue &name : names.toArray()) {
        auto decoded = Username::decode(name);
        if (!decoded.ok()) return decoded.error();
        m.usernames.append(decoded.value());
    }
    if (auto f = json::readString(o, "token", m.firebaseToken)) return *f;
    return m;
}

// Each member may be absent, so an empty object gives a record with all four empty; a caller has
// to look at the members to learn what came back.
Result<SupportTicketModel::SupportAPIResponseModel>
SupportTicketModel::SupportAPIResponseModel::decode(const QJsonValue &value) {
    auto object = json::object(value, QStringLiteral("body"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    SupportAPIResponseModel m;
    if (auto f = json::readString(o, "result", m.result)) return *f;
    if (auto f = json::readInt64(o, "id", m.id)) return *f;
    if (auto f = json::readString(o, "tid", m.tid)) return *f;
    if (auto f = json::readString(o, "c", m.c)) return *f;
    return m;
}

} // namespace vorlan::account
