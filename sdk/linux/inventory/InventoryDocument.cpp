/*
 * Reads the service's JSON document into an Inventory and answers lookups on it. parseInventory
 * goes over the countries twice: first over the JSON for the data centres' own OpenVPN blocks,
 * then into records, whose city lists move into two packed stores. After that citiesOf finds a
 * country's cities by its position in `countries`, and dataCentersOf finds a city's data centres
 * by city id, so `countries` must keep the order it was parsed in. Lists that a record carries
 * itself win over the packed ones.
 */
#include "sdk/linux/inventory/InventoryDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vorlan::sdk {
namespace {

Error unreadable(const QString &message) {
    return Error{QStringLiteral("KyrelSDK"), 5008, message};
}

// An absent or null member reads as empty text and is no error; any other kind clears `ok`.
// Nothing here sets it back to true, so one flag gathers the verdict of many calls.
QString text(const QJsonObject &json, const char *key, bool &ok) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return QString();
    if (!v.isString()) ok = false;
    return v.toString();
}

// Each data centre's own "openvpn" block, by its id; false for a block of the wrong kind.
bool readServerBlocks(const QJsonValue &datacenters, QHash<qint64, OpenVPNSettings> &blocks) {
    for (const QJsonValue &dc : datacenters.toArray()) {
        const QJsonValue block = dc.toObject().value(QLatin1String("openvpn"));
        if (block.isUndefined() || block.isNull()) continue;
        if (!block.isObject()) return false;
        const auto settings = openvpnSettingsFromJson(block.toObject());
        if (!settings) return false;
        // A repeated id keeps the block read last.
        blocks.insert(qint64(dc.toObject().value(QLatin1String("dataCenterId")).toDouble()), *settings);
    }
    return true;
}

} // namespace

std::optional<OpenVPNSettings> openvpnSettingsFromJson(const QJsonObject &json) {
    bool ok = true;
    OpenVPNSettings s;
    s.caPem = text(json, "ca", ok);
    s.verifyX509Name = text(json, "verifyX509Name", ok);
    s.cipher = text(json, "cipher", ok);
    s.tlsCryptKey = text(json, "tlsCrypt", ok);
    s.tlsCryptV2Key = text(json, "tlsCryptV2", ok);
    s.tlsAuthKey = text(json, "tlsAuth", ok);
    s.certPem = text(json, "cert", ok);
    s.keyPem = text(json, "key", ok);
    s.auth = text(json, "auth", ok);
    s.tlsVersionMin = text(json, "tlsVersionMin", ok);
    s.tlsCipher = text(json, "tlsCipher", ok);
    s.ipsecPsk = text(json, "ipsecPsk", ok);
    const QJsonValue direction = json.value(QLatin1String("keyDirection"));
    // The one member read as a number; absent or null leaves the field as the struct initialises
    // it.
    if (direction.isDouble())
        s.keyDirection = direction.toInt();
    else if (!direction.isUndefined() && !direction.isNull())
        ok = false;
    if (!ok) return std::nullopt;
    return s;
}

OpenVPNSettings Inventory::openvpnFor(const KyrelDatacenters &datacenter) const {
    const auto own = serverOpenVPN.constFind(datacenter.dataCenterId);
    return own == serverOpenVPN.cend() ? openvpn : openvpn.overriddenBy(*own);
}

std::optional<QList<KyrelCity>> Inventory::citiesOf(qsizetype index) const {
    if (index < 0 || index >= countries.size()) return std::nullopt;
    // The packed store knows a country only by the place it was added at, so the index must be the
    // one in `countries`, not in a sorted or filtered copy.
    if (countries[index].cities || !packedCities) return countries[index].cities;
    return packedCities->citiesOf(index);
}

QList<KyrelCountry> Inventory::countriesWithCities() const {
    QList<KyrelCountry> out = countries;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (!out[i].cities) out[i].cities = citiesOf(i);
    return out;
}

QList<KyrelCity> Inventory::cities() const {
    QList<KyrelCity> out;
    for (qsizetype i = 0; i < countries.size(); ++i)
        if (const auto cities = citiesOf(i)) out += *cities;
    return out;
}

std::optional<QList<KyrelDatacenters>> Inventory::dataCentersOf(const KyrelCity &city) const {
    if (city.data_centers || !cityDataCenters) return city.data_centers;
    return cityDataCenters->of(city.cityId);
}

std::optional<QList<KyrelDatacenters>> Inventory::dataCentersOf(const KyrelCountry &country) const {
    if (country.dataCenters) return country.dataCenters;
    const auto ofCities = [this](const QList<KyrelCity> &cities) -> std::optional<QList<KyrelDatacenters>> {
        QList<KyrelDatacenters> all;
        for (const KyrelCity &city : cities)
            if (const auto own = dataCentersOf(city)) all += *own;
        if (all.isEmpty()) return std::nullopt;
        return all;
    };
    if (country.cities) return ofCities(*country.cities);
    const QString code = country.country.value_or(QString());
    // An empty code would match the first listed country that has none either.
    if (code.isEmpty()) return std::nullopt;
    // The first country with the code decides, whatever the case: "de" finds "DE". Cities from the
    // packed store come without data centres, and ofCities looks those up by city id.
    for (qsizetype i = 0; i < countries.size(); ++i)
        if (countries[i].country.value_or(QString()).compare(code, Qt::CaseInsensitive) == 0)
            return countries[i].dataCenters ? countries[i].dataCenters
                                            : ofCities(citiesOf(i).value_or(QList<KyrelCity>{}));
    return std::nullopt;
}

Result<Inventory> parseInventory(const QByteArray &json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return unreadable(QStringLiteral("The server list is not readable."));
    const QJsonObject root = document.object();
    Inventory inventory;
    // A missing "openvpn" member reads as an empty object, which gives blank settings and not an
    // error.
    const auto openvpn = openvpnSettingsFromJson(root.value("openvpn").toObject());
    if (!openvpn) return unreadable(QStringLiteral("The server list's OpenVPN settings are malformed."));
    inventory.openvpn = *openvpn;
    for (const QJsonValue &country : root.value("countries").toArray()) {
        bool ok = readServerBlocks(country.toObject().value("dataCenters"), inventory.serverOpenVPN);
        for (const QJsonValue &city : country.toObject().value("cities").toArray())
            ok = ok && readServerBlocks(city.toObject().value("dataCenters"), inventory.serverOpenVPN);
        if (!ok) return unreadable(QStringLiteral("The server list holds malformed OpenVPN settings."));
    }
    const QJsonObject ports = root.value("dedicatedPorts").toObject();
    // Entries out of range are skipped, not treated as errors: {"udp": 1194, "tcp": 70000} leaves
    // only UDP → 1194. toInt gives 0 for a value that is not a number, which the range check drops
    // too.
    for (auto it = ports.begin(); it != ports.end(); ++it)
        if (const int port = it.value().toInt(); port > 0 && port < 65536)
            inventory.dedicatedPorts.insert(it.key().toUpper(), quint16(port));
    // toArray turns a missing list into an empty one, so the loop above cannot tell them apart;
    // this check refuses a document without the list, while an empty list is accepted.
    if (!root.value("countries").isArray())
        return unreadable(QStringLiteral("The server list has no countries."));
    auto packed = std::make_shared<PackedDataCenters>();
    auto packedCities = std::make_shared<PackedCities>();
    for (const QJsonValue &value : root.value("countries").toArray()) {
        auto country = countryFromJson(value);
        if (!country) return unreadable(QStringLiteral("The server list holds a malformed country."));
        // Latency is measured from this machine; figures in the document are not ours to show.
        country->latency = 0;
        if (country->dataCenters)
            for (KyrelDatacenters &dc : *country->dataCenters)
                dc.latency = 0;
        if (country->cities)
            for (const KyrelCity &city : *country->cities)
                if (city.data_centers && !packed->add(city.cityId, *city.data_centers))
                    return unreadable(QStringLiteral("The server list is too large."));
        // Called for a country without cities too, so that places in the packed store stay in step
        // with `countries`.
        if (!packedCities->addCountry(country->cities))
            return unreadable(QStringLiteral("The server list is too large."));
        // Only once both stores have been given the cities; with the list unset, citiesOf turns to
        // the packed one.
        country->cities.reset();
        inventory.countries.append(std::move(*country));
    }
    // Both are finished before they are handed over, since the inventory holds them as const.
    packed->finish();
    packedCities->finish();
    inventory.cityDataCenters = std::move(packed);
    inventory.packedCities = std::move(packedCities);
    return inventory;
}

} // namespace vorlan::sdk
