/*
 * Carries one dial request as a value: the kind of target, its payload, and the protocol and
 * filter options. A factory fixes the kind, and no setter changes it afterwards, so readers should
 * look at target() first and then at the matching payload. Setters only store what they get and
 * check nothing against the other options. Most getters return references into the object, so it
 * must outlive their use.
 */
#pragma once
// What to dial: a country, a city, dedicated hosts or a smart connect, with
// the protocol options and server filters the application sets on it.
#include "sdk/KyrelRecords.h"

#include <QList>
#include <optional>

namespace vorlan::sdk {

class KyrelProperties {
public:
    enum class Target { Country, City, DedicatedHosts, SmartConnect };

    static KyrelProperties initWithCountry(const KyrelCountry &country,
                                           std::optional<KyrelProtocol> protocol);
    static KyrelProperties initWithCity(const KyrelCity &city, std::optional<KyrelProtocol> protocol);
    static KyrelProperties initWithMultipleDedicatedHost(const QList<KyrelMultipleDNS> &hosts,
                                                         std::optional<KyrelProtocol> protocol);
    static KyrelProperties initWithProtocol(std::optional<KyrelProtocol> protocol, const QList<int> &tags);

    Target target() const { return target_; }
    const std::optional<KyrelCountry> &country() const { return country_; }
    const std::optional<KyrelCity> &city() const { return city_; }
    const QList<KyrelMultipleDNS> &dedicatedHosts() const { return hosts_; }
    const QList<int> &smartConnectTags() const { return tags_; }

    void setProtocol(std::optional<KyrelProtocol> p) { protocol_ = std::move(p); }
    void setSecondaryProtocol(std::optional<KyrelProtocol> p) { secondary_ = std::move(p); }
    void setTertiaryProtocol(std::optional<KyrelProtocol> p) { tertiary_ = std::move(p); }
    void setEnableProtocolSwitch(bool on) { enableProtocolSwitch_ = on; }
    void setUseLastSuccessfulDialedProtocol(bool on) { useLastSuccessful_ = on; }
    void setUseAutomaticPort(bool on) { useAutomaticPort_ = on; }
    void setServerFilters(std::optional<QList<ServerFilter>> filters) { serverFilters_ = std::move(filters); }

    const std::optional<KyrelProtocol> &protocol() const { return protocol_; }
    const std::optional<KyrelProtocol> &secondaryProtocol() const { return secondary_; }
    const std::optional<KyrelProtocol> &tertiaryProtocol() const { return tertiary_; }
    bool enableProtocolSwitch() const { return enableProtocolSwitch_; }
    bool useLastSuccessfulDialedProtocol() const { return useLastSuccessful_; }
    bool useAutomaticPort() const { return useAutomaticPort_; }
    const std::optional<QList<ServerFilter>> &serverFilters() const { return serverFilters_; }

private:
    // A default-constructed object is therefore a smart connect without tags.
    Target target_ = Target::SmartConnect;
    // Filled only by initWithCountry; for the other kinds it is nullopt, so test it before
    // dereferencing.
    std::optional<KyrelCountry> country_;
    std::optional<KyrelCity> city_;
    QList<KyrelMultipleDNS> hosts_;
    QList<int> tags_;
    // The three are independent: a tertiary protocol can be set while the secondary is empty, and
    // a reader must test each one.
    std::optional<KyrelProtocol> protocol_, secondary_, tertiary_;
    bool enableProtocolSwitch_ = true;
    bool useLastSuccessful_ = false;
    bool useAutomaticPort_ = false;
    // Keeps nullopt (no filters given) apart from a list that was given but is empty.
    std::optional<QList<ServerFilter>> serverFilters_;
};

} // namespace vorlan::sdk
