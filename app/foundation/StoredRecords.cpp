/*
 * Gives the generic coded readers and writers plain named forms, one pair per record type. Domains
 * and dedicated IP details pass their optional through unchanged; servers are translated between a
 * null pointer and nullopt here.
 */
#include "app/foundation/StoredRecords.h"

namespace vorlan::foundation {

inventory::ServerPtr decodedServer(const platform::UserDefaults &defaults, const QString &key) {
    return decodedValue<inventory::ServerPtr>(defaults, key).value_or(nullptr);
}

void setEncodedServer(platform::UserDefaults &defaults, const inventory::ServerPtr &server,
                      const QString &key) {
    // A null pointer has to become nullopt: wrapped in an optional as it is, it would count as a
    // present value and be coded as the JSON null.
    setEncodedValue<inventory::ServerPtr>(defaults, server ? std::optional(server) : std::nullopt, key);
}

std::optional<api::Domain> decodedDomain(const platform::UserDefaults &defaults, const QString &key) {
    return decodedValue<api::Domain>(defaults, key);
}

void setEncodedDomain(platform::UserDefaults &defaults, const std::optional<api::Domain> &domain,
                      const QString &key) {
    setEncodedValue(defaults, domain, key);
}

std::optional<account::DedicatedIPDetail> decodedDedicatedIPDetail(const platform::UserDefaults &defaults,
                                                                   const QString &key) {
    return decodedValue<account::DedicatedIPDetail>(defaults, key);
}

void setEncodedDedicatedIPDetail(platform::UserDefaults &defaults,
                                 const std::optional<account::DedicatedIPDetail> &detail,
                                 const QString &key) {
    setEncodedValue(defaults, detail, key);
}

} // namespace vorlan::foundation
