/*
 * Builds the description of a dial target through four factories, one for each kind. Each starts
 * from a default object, sets the kind and stores its own payload, so the payloads of the other
 * kinds stay empty. The optional protocol is taken by value and moved in, and the other options
 * keep their header defaults until a setter changes them.
 */
#include "sdk/KyrelProperties.h"

namespace vorlan::sdk {

KyrelProperties KyrelProperties::initWithCountry(const KyrelCountry &country,
                                                 std::optional<KyrelProtocol> protocol) {
    KyrelProperties p;
    p.target_ = Target::Country;
    p.country_ = country;
    p.protocol_ = std::move(protocol);
    return p;
}

KyrelProperties KyrelProperties::initWithCity(const KyrelCity &city, std::optional<KyrelProtocol> protocol) {
    KyrelProperties p;
    p.target_ = Target::City;
    p.city_ = city;
    p.protocol_ = std::move(protocol);
    return p;
}

KyrelProperties KyrelProperties::initWithMultipleDedicatedHost(const QList<KyrelMultipleDNS> &hosts,
                                                               std::optional<KyrelProtocol> protocol) {
    KyrelProperties p;
    p.target_ = Target::DedicatedHosts;
    p.hosts_ = hosts;
    p.protocol_ = std::move(protocol);
    return p;
}

// An empty tag list is stored as it is and not rejected here.
KyrelProperties KyrelProperties::initWithProtocol(std::optional<KyrelProtocol> protocol,
                                                  const QList<int> &tags) {
    KyrelProperties p;
    p.target_ = Target::SmartConnect;
    p.tags_ = tags;
    p.protocol_ = std::move(protocol);
    return p;
}

} // namespace vorlan::sdk
