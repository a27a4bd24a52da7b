/*
 * Converts the update record and the last connection to and from JSON for the user defaults.
 * Writing copies the fields without checking them, while reading is strict: one missing or wrongly
 * typed required field, or a text outside the permitted lists, rejects the whole record. A caller
 * therefore gets either a complete record or no value, never a half-filled one. The functions at
 * the end tie these record types to the generic encode and decode helpers.
 */
#include "app/foundation/AppPreferencesRecords.h"

#include "app/inventory/model/ServerJson.h"

#include <QJsonObject>

namespace vorlan::foundation {
namespace {

// A missing key is not a string either, so it fails in the same way as a wrong type. Empty text is
// accepted, and out stays untouched on failure.
bool readText(const QJsonObject &o, const char *key, QString &out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

// On a text that is not allowed, out has already been overwritten, so the caller must discard it
// when this returns false.
bool readRawValue(const QJsonObject &o, const char *key, const QStringList &allowed, QString &out) {
    return readText(o, key, out) && allowed.contains(out);
}

// Accepts only a JSON true or false; 1 or "true" is refused.
bool readBool(const QJsonObject &o, const char *key, bool &out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isBool()) return false;
    out = v.toBool();
    return true;
}

} // namespace

// These spellings are the stored format. Renaming or removing one makes records already saved with
// it unreadable, while adding one is harmless to them. The order does not matter to the check.
const QStringList &selectedInterfaceRawValues() {
    static const QStringList values{
        "Recent",         "Favorite",          "SmartConnect", "Search", "Recommended", "List",
        "DedicatedIp",    "SwitchServer",      "Deeplink",     "Popup",  "Button",      "Support",
        "TrackerBlocker", "BypassLocalNetwork"};
    return values;
}
// Checked on reading with the same exact, case-sensitive comparison as the interface names, so
// "city" would reject a record.
const QStringList &connectViaRawValues() {
    static const QStringList values{"SmartConnect", "Country", "City", "DedicatedIp", "Shortcut"};
    return values;
}
const QStringList &selectedInterfaceScreenRawValues() {
    static const QStringList values{"Topbar",  "Dashboard", "Location", "ConnectionProtocol",
                                    "Support", "None",      "Settings"};
    return values;
}
const QStringList &connectionInitiatedByRawValues() {
    static const QStringList values{"AutoReconnect", "AutoConnectOnLaunch", "User"};
    return values;
}

// All five fields are written even when empty, because fromJson requires each of them. An update
// without a download address still reads back.
QJsonValue JsonCoder<UpdateAvailable>::toJson(const UpdateAvailable &u) {
    return QJsonObject{{"availableVersion", u.availableVersion},
                       {"forcedTillVersion", u.forcedTillVersion},
                       {"releaseNoteURL", u.releaseNoteURL},
                       {"downloadUrl", u.downloadUrl},
                       {"appHash", u.appHash}};
}

std::optional<UpdateAvailable> JsonCoder<UpdateAvailable>::fromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    UpdateAvailable u;
    // Stops at the first bad field. The partly filled record is a local and is dropped.
    if (!readText(o, "availableVersion", u.availableVersion) ||
        !readText(o, "forcedTillVersion", u.forcedTillVersion) ||
        !readText(o, "releaseNoteURL", u.releaseNoteURL) || !readText(o, "downloadUrl", u.downloadUrl) ||
        !readText(o, "appHash", u.appHash))
        return std::nullopt;
    return u;
}

// Texts are not compared with the permitted lists here. A misspelt value is stored without
// complaint and shows up only later, when the record is refused on reading.
QJsonValue JsonCoder<LastConnection>::toJson(const LastConnection &c) {
    QJsonObject o{{"selectedInterface", c.selectedInterface},
                  {"connectVia", c.connectVia},
                  {"selectedInterfaceScreen", c.selectedInterfaceScreen},
                  {"connectionInitiatedBy", c.connectionInitiatedBy},
                  {"server", c.server ? QJsonValue(inventory::toJson(*c.server)) : QJsonValue()},
                  {"dialedWithQRServer", c.dialedWithQRServer},
                  {"isDialedWithOVPNObfuscatedServer", c.isDialedWithOVPNObfuscatedServer}};
    // Left out when unset, which fromJson reads back as unset.
    if (c.nasIdentifier) o.insert("nasIdentifier", *c.nasIdentifier);
    return o;
}

std::optional<LastConnection> JsonCoder<LastConnection>::fromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    LastConnection c;
    if (!readRawValue(o, "selectedInterface", selectedInterfaceRawValues(), c.selectedInterface) ||
        !readRawValue(o, "connectVia", connectViaRawValues(), c.connectVia) ||
        !readRawValue(o, "selectedInterfaceScreen", selectedInterfaceScreenRawValues(),
                      c.selectedInterfaceScreen) ||
        !readRawValue(o, "connectionInitiatedBy", connectionInitiatedByRawValues(), c.connectionInitiatedBy))
        return std::nullopt;
    c.server = inventory::serverFromJson(o.value("server"));
    // A last connection is of no use without its server, so the record is refused even if its
    // other fields are sound.
    if (!c.server) return std::nullopt;
    const QJsonValue nas = o.value("nasIdentifier");
    // The one optional field. Missing or null leaves it unset and text is taken over, but any
    // other type, such as the number 12, rejects the record.
    if (nas.isString())
        c.nasIdentifier = nas.toString();
    else if (!nas.isUndefined() && !nas.isNull())
        return std::nullopt;
    // Both flags are required; a record saved without them is not filled up with false.
    if (!readBool(o, "dialedWithQRServer", c.dialedWithQRServer) ||
        !readBool(o, "isDialedWithOVPNObfuscatedServer", c.isDialedWithOVPNObfuscatedServer))
        return std::nullopt;
    return c;
}

// This and the following functions fix the record type, so callers name only the store, the key
// and the value.
std::optional<LastConnection> decodedLastConnection(const platform::UserDefaults &defaults,
                                                    const QString &key) {
    return decodedValue<LastConnection>(defaults, key);
}
void setEncodedLastConnection(platform::UserDefaults &defaults,
                              const std::optional<LastConnection> &connection, const QString &key) {
    setEncodedValue(defaults, connection, key);
}
std::optional<UpdateAvailable> decodedUpdateAvailable(const platform::UserDefaults &defaults,
                                                      const QString &key) {
    return decodedValue<UpdateAvailable>(defaults, key);
}
void setEncodedUpdateAvailable(platform::UserDefaults &defaults, const std::optional<UpdateAvailable> &update,
                               const QString &key) {
    setEncodedValue(defaults, update, key);
}

} // namespace vorlan::foundation
