/*
 * Turns the inventory JSON into an Inventory. Parsing is lenient about the OpenVPN settings and
 * the ports, where missing or odd values are left empty or skipped, but strict about countries:
 * they must be an array, and one malformed entry fails the whole parse.
 */
#include "sdk/linux/InventoryDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vorlan::sdk {
namespace {

Error unreadable(const QString &message) {
    return Error{QStringLiteral("KyrelSDK"), 5008, message};
}

} // namespace

// Joins the city lists in country order; a country whose list is unset adds nothing.
QList<KyrelCity> Inventory::cities() const {
    QList<KyrelCity> out;
    for (const KyrelCountry &country : countries)
        if (country.cities) out += *country.cities;
    return out;
}

Result<Inventory> parseInventory(const QByteArray &json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return unreadable(QStringLiteral("The server list is not readable."));
    const QJsonObject root = document.object();
    Inventory inventory;
    const QJsonObject openvpn = root.value("openvpn").toObject();
    inventory.openvpn.caPem = openvpn.value("ca").toString();
    inventory.openvpn.verifyX509Name = openvpn.value("verifyX509Name").toString();
    inventory.openvpn.cipher = openvpn.value("cipher").toString();
    const QJsonObject ports = root.value("dedicatedPorts").toObject();
    // toInt() gives 0 for a value that is not a whole number, so the range test drops it too;
    // 65535 stays, 65536 goes. Keys are stored in upper case, "udp" as "UDP".
    for (auto it = ports.begin(); it != ports.end(); ++it)
        if (const int port = it.value().toInt(); port > 0 && port < 65536)
            inventory.dedicatedPorts.insert(it.key().toUpper(), quint16(port));
    if (!root.value("countries").isArray())
        return unreadable(QStringLiteral("The server list has no countries."));
    for (const QJsonValue &value : root.value("countries").toArray()) {
        auto country = countryFromJson(value);
        if (!country) return unreadable(QStringLiteral("The server list holds a malformed country."));
        // A country's data centres are those of its cities unless listed.
        if (!country->dataCenters && country->cities) {
            QList<KyrelDatacenters> all;
            for (const KyrelCity &city : *country->cities)
                if (city.data_centers) all += *city.data_centers;
            // Set even when no city names any, so the field is then an empty list, not unset.
            country->dataCenters = all;
        }
        inventory.countries.append(std::move(*country));
    }
    return inventory;
}

} // namespace vorlan::sdk
