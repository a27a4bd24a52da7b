/*
 * Converts account, add-on and dedicated IP records to JSON objects and back. Reading is all or
 * nothing: a value of the wrong shape yields nullopt, never a half-filled record. Only the JSON
 * type is checked, so empty texts pass, and dates and port numbers stay text. Several keys differ
 * from the member names, such as "vpnusername" for username, so a key has to be changed in the
 * writer and the reader together.
 */
#include "app/account/records/AccountRecords.h"

#include <QJsonArray>

namespace vorlan::account {
namespace {

// Reads a required text; false when absent or not a JSON string.
bool readText(const QJsonObject &object, const char *key, QString &out) {
    // An absent key gives an undefined value, so the one type check covers absent, null and number
    // alike: "443" is accepted, 443 is not.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return false;
    out = value.toString();
    return true;
}

} // namespace

QJsonObject toJson(const DedicatedIPHost &host) {
    return QJsonObject{{"dns", host.dns},
                       {"protocol", host.serverProtocol},
                       {"server_type", host.serverType},
                       {"port_number", host.portNumber}};
}

QJsonObject toJson(const DedicatedIPDetail &detail) {
    // Written even when empty, because dedicatedIPDetailFromJson refuses a detail without a hosts
    // array.
    QJsonArray hosts;
    for (const auto &host : detail.hosts)
        hosts.append(toJson(host));
    return QJsonObject{{"ip", detail.ip}, {"iso", detail.iso}, {"hosts", hosts}};
}

QJsonObject toJson(const VPNAccount &account) {
    return QJsonObject{{"vpnusername", account.username},      {"status", account.status},
                       {"billingCycle", account.billingCycle}, {"paymentGateway", account.paymentGateway},
                       {"expiry", account.expiryDate},         {"expiryReason", account.expiryReason}};
}

QJsonObject toJson(const ActiveAddon &addon) {
    QJsonObject object{{"title", addon.title}, {"expiry", addon.expiry}, {"status", addon.status}};
    // An unset slug leaves the key out, which activeAddonFromJson reads back as unset.
    if (addon.slug) object.insert("slug", *addon.slug);
    return object;
}

std::optional<DedicatedIPHost> dedicatedIPHostFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    DedicatedIPHost host;
    if (!readText(object, "dns", host.dns) || !readText(object, "protocol", host.serverProtocol) ||
        !readText(object, "server_type", host.serverType) ||
        !readText(object, "port_number", host.portNumber))
        return std::nullopt;
    return host;
}

std::optional<DedicatedIPDetail> dedicatedIPDetailFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    DedicatedIPDetail detail;
    if (!readText(object, "ip", detail.ip) || !readText(object, "iso", detail.iso)) return std::nullopt;
    const QJsonValue hosts = object.value("hosts");
    if (!hosts.isArray()) return std::nullopt;
    for (const QJsonValue &entry : hosts.toArray()) {
        auto host = dedicatedIPHostFromJson(entry);
        // One bad host rejects the whole detail, while an empty array gives a detail without
        // hosts.
        if (!host) return std::nullopt;
        detail.hosts.append(*host);
    }
    return detail;
}

std::optional<VPNAccount> vpnAccountFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    VPNAccount account;
    // All six texts are required; the first one missing ends the reading.
    if (!readText(object, "vpnusername", account.username) || !readText(object, "status", account.status) ||
        !readText(object, "billingCycle", account.billingCycle) ||
        !readText(object, "paymentGateway", account.paymentGateway) ||
        !readText(object, "expiry", account.expiryDate) ||
        !readText(object, "expiryReason", account.expiryReason))
        return std::nullopt;
    return account;
}

std::optional<ActiveAddon> activeAddonFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    ActiveAddon addon;
    if (!readText(object, "title", addon.title) || !readText(object, "expiry", addon.expiry) ||
        !readText(object, "status", addon.status))
        return std::nullopt;
    // The slug is optional but typed: a text is kept, even an empty one, absent or null leaves it
    // unset, and anything else, such as the number 5, rejects the add-on.
    const QJsonValue slug = object.value("slug");
    if (slug.isString()) {
        addon.slug = slug.toString();
    } else if (!slug.isUndefined() && !slug.isNull()) {
        return std::nullopt;
    }
    return addon;
}

} // namespace vorlan::account
