/*
 * Writes locations, shortcuts and data centres as JSON objects and reads them back strictly. Small
 * readers check one key each and report success as a bool; the fromJson functions chain them so
 * that the first failure ends the reading. A failure inside a nested part also fails the object
 * around it, so one bad city discards its whole country. The countries table is more lenient: a
 * bad row is skipped with a warning and the others are kept.
 */
#include "app/inventory/model/ServerJson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace vorlan::inventory {
namespace {

// Strict readers: false when the key is absent or of another JSON type.
bool readText(const QJsonObject &o, const char *key, QString &out) {
    // A missing key yields an undefined value, which fails the type test too, so both cases share
    // one exit and leave `out` untouched.
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

bool readInteger(const QJsonValue &v, qint64 &out) {
    if (!v.isDouble()) return false;
    // toInteger() returns its fallback for non-integral or out-of-range numbers.
    const qint64 a = v.toInteger(0), b = v.toInteger(1);
    // Two fallbacks are needed to tell a real 0 from a failure: 0 gives 0 and 0, 7 gives 7 and 7,
    // but 3.5 gives 0 and 1 and is refused.
    if (a != b) return false;
    out = a;
    return true;
}

bool readInteger(const QJsonObject &o, const char *key, qint64 &out) {
    return readInteger(o.value(QLatin1String(key)), out);
}

bool readBool(const QJsonObject &o, const char *key, bool &out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isBool()) return false;
    out = v.toBool();
    return true;
}

// Optional keys: absent (or JSON null) keeps `out`; another type fails.
template <class T, class Reader>
bool readOptional(const QJsonObject &o, const char *key, T &out, Reader read) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    // `read` looks the key up again, which lets the strict readers be passed in unchanged.
    return read(o, key, out);
}

// Kept apart from readOptional because readText fills a QString, not an optional. The text goes
// through a local, so `out` becomes present only on success.
bool readOptionalText(const QJsonObject &o, const char *key, std::optional<QString> &out) {
    QString text;
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!readText(o, key, text)) return false;
    out = text;
    return true;
}

bool readDouble(const QJsonObject &o, const char *key, double &out) {
    const QJsonValue v = o.value(QLatin1String(key));
    // True for whole numbers as well, so a colour part written as 1 is accepted.
    if (!v.isDouble()) return false;
    out = v.toDouble();
    return true;
}

} // namespace

QJsonObject toJson(const Shortcut::BackgroundColor &color) {
    return QJsonObject{{"red", color.red}, {"green", color.green}, {"blue", color.blue}};
}

std::optional<Shortcut::BackgroundColor> backgroundColorFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    Shortcut::BackgroundColor color;
    // A colour lacking one of its parts is refused whole, not completed from the defaults.
    if (!readDouble(o, "red", color.red) || !readDouble(o, "green", color.green) ||
        !readDouble(o, "blue", color.blue))
        return std::nullopt;
    return color;
}

QJsonObject toJson(const Shortcut &shortcut) {
    QJsonObject o;
    // Absent optionals get no key instead of a null; shortcutFromJson treats both alike. Type and
    // colour have a value in each shortcut and are written unconditionally.
    if (shortcut.url) o.insert("url", *shortcut.url);
    if (shortcut.country) o.insert("country", *shortcut.country);
    if (shortcut.id) o.insert("id", *shortcut.id);
    if (shortcut.slug) o.insert("slug", *shortcut.slug);
    if (shortcut.availableCountries) o.insert("availableCountries", *shortcut.availableCountries);
    o.insert("type", rawValue(shortcut.type));
    if (shortcut.consent) o.insert("consent", *shortcut.consent);
    o.insert("color", toJson(shortcut.color));
    return o;
}

std::optional<Shortcut> shortcutFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    Shortcut s;
    if (!readOptionalText(o, "url", s.url) || !readOptionalText(o, "country", s.country) ||
        !readOptionalText(o, "slug", s.slug) ||
        !readOptionalText(o, "availableCountries", s.availableCountries))
        return std::nullopt;
    // Read through a local as well: `s.id` is an optional, and it stays absent unless a whole
    // number was found.
    const QJsonValue id = o.value("id");
    if (!id.isUndefined() && !id.isNull()) {
        qint64 value = 0;
        if (!readInteger(id, value)) return std::nullopt;
        s.id = value;
    }
    // An absent type keeps the one Shortcut is constructed with, while an unknown text fails the
    // shortcut.
    const QJsonValue type = o.value("type");
    if (!type.isUndefined() && !type.isNull()) {
        if (!type.isString()) return std::nullopt;
        auto parsed = shortcutTypeFromRawValue(type.toString());
        if (!parsed) return std::nullopt;
        s.type = *parsed;
    }
    const QJsonValue consent = o.value("consent");
    if (!consent.isUndefined() && !consent.isNull()) {
        if (!consent.isBool()) return std::nullopt;
        s.consent = consent.toBool();
    }
    const QJsonValue color = o.value("color");
    if (!color.isUndefined() && !color.isNull()) {
        auto parsed = backgroundColorFromJson(color);
        if (!parsed) return std::nullopt;
        s.color = *parsed;
    } // else: the random colour picked at construction stays, and is written from now on
    return s;
}

QJsonObject toJson(const DataCenter &dc) {
    QJsonObject o{{"id", dc.id}, {"latency", dc.latency}};
    if (dc.ip) o.insert("ip", *dc.ip);
    if (dc.hostname) o.insert("hostname", *dc.hostname);
    return o;
}

std::optional<DataCenter> dataCenterFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    DataCenter dc;
    // id and latency are required, and the two texts may be missing.
    if (!readInteger(o, "id", dc.id) || !readInteger(o, "latency", dc.latency) ||
        !readOptionalText(o, "ip", dc.ip) || !readOptionalText(o, "hostname", dc.hostname))
        return std::nullopt;
    return dc;
}

QJsonObject toJson(const Server &server) {
    // These keys are written for each location, even with empty or default values, because
    // serverFromJson requires several of them. An unmeasured latency goes out as the number
    // kNoLatency.
    QJsonObject o{{"id", server.id()},
                  {"type", static_cast<int>(server.type())},
                  {"host", server.host},
                  {"code", server.code()},
                  {"name", server.name()},
                  {"latency", server.latency()},
                  {"favorite", server.favorite()},
                  {"p2p", server.p2p()},
                  {"priority", server.priority()},
                  {"ip", server.ip},
                  {"quantumResistant", server.quantumResistant()},
                  {"is_virtual", server.isVirtual()},
                  {"is_streaming", server.isStreaming()}};
    if (server.shortcut) o.insert("shortcut", toJson(*server.shortcut));
    if (server.protocols) {
        QJsonArray protocols;
        for (int raw : *server.protocols)
            protocols.append(raw);
        o.insert("protocols", protocols);
    }
    // Cities go through this same function, so they are stored with the same keys as their
    // country. An absent list writes no key, an empty one writes an empty array.
    if (server.servers) {
        QJsonArray cities;
        for (const auto &city : *server.servers)
            cities.append(city ? QJsonValue(toJson(*city)) : QJsonValue());
        o.insert("servers", cities);
    }
    return o;
}

ServerPtr serverFromJson(const QJsonValue &json) {
    if (!json.isObject()) return nullptr;
    const QJsonObject o = json.toObject();
    QString id, ip, host, code, name;
    qint64 typeRaw = 0, latency = 0;
    bool favorite = false;
    // Required keys come first; a failure here or in the next check returns before a Server
    // exists.
    if (!readText(o, "id", id) || !readText(o, "ip", ip) || !readText(o, "host", host) ||
        !readInteger(o, "type", typeRaw))
        return nullptr;
    const auto type = serverTypeFromRawValue(typeRaw);
    if (!type || !readText(o, "code", code) || !readText(o, "name", name) ||
        !readInteger(o, "latency", latency) || !readBool(o, "favorite", favorite))
        return nullptr;

    // Used when the optional keys are absent or null; they equal the defaults a new Server has.
    bool p2p = false, isVirtual = false, isStreaming = false, quantumResistant = false;
    qint64 priority = 0;
    // readInteger is overloaded, and a template can't deduce its Reader type from an overload set,
    // so the cast names the version that takes an object and a key. readBool has one form and
    // needs none.
    if (!readOptional(o, "p2p", p2p, readBool) || !readOptional(o, "is_virtual", isVirtual, readBool) ||
        !readOptional(o, "is_streaming", isStreaming, readBool) ||
        !readOptional(o, "priority", priority,
                      static_cast<bool (*)(const QJsonObject &, const char *, qint64 &)>(readInteger)) ||
        !readOptional(o, "quantumResistant", quantumResistant, readBool))
        return nullptr;

    // The nested parts below can still fail; the half-filled object is then released with this
    // pointer and the caller sees only null.
    auto server = Server::make(id, *type, code, name);
    server->ip = ip;
    server->host = host;
    server->setLatency(latency);
    server->setFavorite(favorite);
    server->setP2p(p2p);
    server->setIsVirtual(isVirtual);
    server->setIsStreaming(isStreaming);
    server->setPriority(priority);
    server->setQuantumResistant(quantumResistant);

    const QJsonValue shortcut = o.value("shortcut");
    if (!shortcut.isUndefined() && !shortcut.isNull()) {
        auto parsed = shortcutFromJson(shortcut);
        if (!parsed) return nullptr;
        server->shortcut = *parsed;
    }
    const QJsonValue protocols = o.value("protocols");
    if (!protocols.isUndefined() && !protocols.isNull()) {
        if (!protocols.isArray()) return nullptr;
        QList<int> raws;
        for (const QJsonValue &entry : protocols.toArray()) {
            qint64 raw = -1;
            // Only the five protocol raw values decode.
            if (!readInteger(entry, raw) || raw < 0 || raw > 4) return nullptr;
            // The cast loses nothing, since the check above has limited raw to 0...4.
            raws.append(static_cast<int>(raw));
        }
        server->protocols = raws;
    }
    const QJsonValue cities = o.value("servers");
    if (!cities.isUndefined() && !cities.isNull()) {
        if (!cities.isArray()) return nullptr;
        QList<ServerPtr> list;
        // Recursive: each entry must pass the same strict reading, and a null or malformed one
        // fails the country instead of shortening its list.
        for (const QJsonValue &entry : cities.toArray()) {
            auto city = serverFromJson(entry);
            if (!city) return nullptr;
            list.append(city);
        }
        // Set even when the array was empty, so an empty list survives a round trip as present and
        // not as absent.
        server->servers = list;
    }
    return server;
}

std::optional<LocalJsonCountry> localJsonCountryFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    LocalJsonCountry row;
    if (!readBool(o, "is_p2p", row.p2p) || !readInteger(o, "priority", row.priority)) return std::nullopt;
    // Each key is paired with the address of the field it fills, so both flags share one check. A
    // missing flag stays without a value, which makeCountryServer later reads as false.
    for (auto [key, field] : {std::pair{"is_quantum_resistant", &row.quantumResistant},
                              std::pair{"is_streaming", &row.isStreaming}}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) continue;
        if (!v.isBool()) return std::nullopt;
        *field = v.toBool();
    }
    return row;
}

QMap<QString, LocalJsonCountry> countriesTableFromJson(const QByteArray &document) {
    const QJsonDocument doc = QJsonDocument::fromJson(document);
    // Malformed JSON gives a null document, which is not an object, so it ends in an empty table
    // just like a top-level array.
    if (!doc.isObject()) return {};
    QMap<QString, LocalJsonCountry> table;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        auto row = localJsonCountryFromJson(it.value());
        if (!row) {
            qWarning("[Countries] skipping row %s: needs is_p2p and priority of the right kinds",
                     qUtf8Printable(it.key()));
            continue;
        }
        // The key is what makeCountryServer looks up by the SDK country code, so it has to match
        // that code exactly, case included.
        table.insert(it.key(), *row);
    }
    return table;
}

QMap<QString, LocalJsonCountry> loadCountriesTable(const QString &resourcePath) {
    QFile file(resourcePath);
    // The caller gets the same empty table for an unreadable file as for one without usable rows;
    // country locations then keep Server's defaults.
    if (resourcePath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qWarning("[Countries] cannot read the countries table at %s", qUtf8Printable(resourcePath));
        return {};
    }
    return countriesTableFromJson(file.readAll());
}

} // namespace vorlan::inventory
