/*
 * Teaches the generic store templates to turn the application's records into JSON and back. Each
 * JsonCoder specialisation forwards to conversion functions that belong to the record, so the
 * field layout is decided there and not here. A specialisation must be declared before the
 * templates are first used with its type, so code that stores these records needs this header and
 * not JsonCoding.h alone. The named functions at the end cover single values; lists go through the
 * array templates.
 */
#pragma once
// JSON coders of the records the stores keep, and the named readers and
// writers the rest of the application calls (decodedServer, setEncodedDomain…).
#include "app/account/records/AccountRecords.h"
#include "app/api/records/Domain.h"
#include "app/foundation/JsonCoding.h"
#include "app/inventory/model/ServerJson.h"

namespace vorlan::foundation {

// A null ServerPtr codes as the JSON null.
template <> struct JsonCoder<inventory::ServerPtr> {
    static QJsonValue toJson(const inventory::ServerPtr &server) {
        return server ? QJsonValue(inventory::toJson(*server)) : QJsonValue(QJsonValue::Null);
    }
    // A failed parse becomes nullopt, so the caller sees a missing value and not a present but
    // null server. decodedServer() then folds nullopt into a null pointer.
    static std::optional<inventory::ServerPtr> fromJson(const QJsonValue &json) {
        auto server = inventory::serverFromJson(json);
        if (!server) return std::nullopt;
        return server;
    }
};

template <> struct JsonCoder<api::Domain> {
    static QJsonValue toJson(const api::Domain &domain) { return api::toJson(domain); }
    static std::optional<api::Domain> fromJson(const QJsonValue &json) { return api::domainFromJson(json); }
};

template <> struct JsonCoder<account::DedicatedIPDetail> {
    static QJsonValue toJson(const account::DedicatedIPDetail &detail) { return account::toJson(detail); }
    static std::optional<account::DedicatedIPDetail> fromJson(const QJsonValue &json) {
        return account::dedicatedIPDetailFromJson(json);
    }
};

// Serves lists: PreservedPreferences keeps the accounts as one array under the client's key.
template <> struct JsonCoder<account::VPNAccount> {
    static QJsonValue toJson(const account::VPNAccount &account) { return account::toJson(account); }
    static std::optional<account::VPNAccount> fromJson(const QJsonValue &json) {
        return account::vpnAccountFromJson(json);
    }
};

// Has no named functions below, so code that stores this record uses the generic templates
// directly.
template <> struct JsonCoder<account::ActiveAddon> {
    static QJsonValue toJson(const account::ActiveAddon &addon) { return account::toJson(addon); }
    static std::optional<account::ActiveAddon> fromJson(const QJsonValue &json) {
        return account::activeAddonFromJson(json);
    }
};

// Named forms. A null ServerPtr means no value.
inventory::ServerPtr decodedServer(const platform::UserDefaults &defaults, const QString &key);
void setEncodedServer(platform::UserDefaults &defaults, const inventory::ServerPtr &server,
                      const QString &key);
std::optional<api::Domain> decodedDomain(const platform::UserDefaults &defaults, const QString &key);
void setEncodedDomain(platform::UserDefaults &defaults, const std::optional<api::Domain> &domain,
                      const QString &key);
std::optional<account::DedicatedIPDetail> decodedDedicatedIPDetail(const platform::UserDefaults &defaults,
                                                                   const QString &key);
void setEncodedDedicatedIPDetail(platform::UserDefaults &defaults,
                                 const std::optional<account::DedicatedIPDetail> &detail, const QString &key);

} // namespace vorlan::foundation
