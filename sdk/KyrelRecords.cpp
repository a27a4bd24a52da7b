/*
 * Converts the SDK's records to JSON objects and back. Writing leaves out empty optionals, while
 * plain numbers and flags are always written. Reading goes through Reader, which returns a default
 * for an absent or null member and remembers a wrong kind in its ok flag; each decoder reads its
 * members first and tests that flag before returning the record. Nested lists pass failure
 * upwards: a data centre with a bad endpoint fails its city, and that city fails its country.
 */
#include "sdk/KyrelRecords.h"

#include <QJsonArray>

namespace vorlan::sdk {
namespace {

// Reads optional members; `ok` turns false on a member of the wrong kind.
struct Reader {
    // Held by reference, so the decoders keep the result of toObject() in a named local that
    // outlives the Reader; a temporary would leave this dangling.
    const QJsonObject &object;
    bool ok = true;

    // A wrong kind and an absent member both give nullopt, so only ok tells them apart. An empty
    // string counts as present.
    std::optional<QString> text(const char *key) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isString()) {
            ok = false;
            return std::nullopt;
        }
        return v.toString();
    }
    // Absent and null read as 0, which callers cannot tell from a written 0. The number passes
    // through a double, which is exact for whole numbers up to 2^53; a fraction is cut towards
    // zero, so 12.7 gives 12.
    qint64 integer(const char *key) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return 0;
        if (!v.isDouble()) {
            ok = false;
            return 0;
        }
        return qint64(v.toDouble());
    }
    bool boolean(const char *key) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return false;
        if (!v.isBool()) {
            ok = false;
            return false;
        }
        return v.toBool();
    }
    // Decodes an array one element at a time. Absent or null gives nullopt with ok unchanged, and
    // [] gives an empty list. One element that decode refuses drops the whole list and clears ok,
    // so a partly read list is not returned.
    template <class T, class F> std::optional<QList<T>> list(const char *key, F decode) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isArray()) {
            ok = false;
            return std::nullopt;
        }
        const QJsonArray elements = v.toArray();
        QList<T> out;
        out.reserve(elements.size()); // kept for as long as the SDK runs: no spare room
        for (const QJsonValue &element : elements) {
            auto decoded = decode(element);
            if (!decoded) {
                ok = false;
                return std::nullopt;
            }
            out.append(std::move(*decoded));
        }
        return out;
    }
};

// Leaves the key out for nullopt but writes an empty string, so both states survive being written
// and read back.
void put(QJsonObject &o, const char *key, const std::optional<QString> &value) {
    if (value) o.insert(QLatin1String(key), *value);
}

// Picks the toJson overload by element type. The header declares the overloads, which is why this
// can stand before their definitions.
template <class T> QJsonArray array(const QList<T> &list) {
    QJsonArray out;
    for (const T &element : list)
        out.append(toJson(element));
    return out;
}

// Stricter than the other decoders: protocol and port are required, and an endpoint without either
// is refused.
std::optional<KyrelEndpoint> endpointFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    Reader r{o};
    KyrelEndpoint e;
    e.protocol = r.text("protocol").value_or(QString());
    const qint64 port = r.integer("port");
    // An absent port was read as 0 and fails here too. The upper bound must be tested before the
    // cast to quint16, which would turn 65536 into 0 and 65537 into 1.
    if (port <= 0 || port > 65535 || e.protocol.isEmpty()) return std::nullopt;
    e.port = quint16(port);
    const QJsonValue scramble = o.value(QLatin1String("scramble"));
    if (scramble.isObject()) {
        const QJsonObject s = scramble.toObject();
        Reader sr{s};
        KyrelScramble value{sr.text("method").value_or(QString()), sr.text("key").value_or(QString())};
        // The method is required once a scramble object is present; a missing key becomes an empty
        // string and is accepted.
        if (!sr.ok || value.method.isEmpty()) return std::nullopt;
        e.scramble = value;
    } else if (!scramble.isUndefined() && !scramble.isNull()) {
        return std::nullopt;
    }
    e.publicKey = r.text("publicKey");
    e.presharedKey = r.text("presharedKey");
    // Both fields are optional<int>, so one loop can fill them through pointers. It reads the
    // values itself because Reader::integer would accept fractions and turn absence into 0.
    for (const auto &[key, field] :
         {std::pair{"persistentKeepalive", &e.persistentKeepalive}, std::pair{"mtu", &e.mtu}}) {
        const QJsonValue value = o.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) continue;
        // toInt() gives 0 for a number that is not whole or does not fit an int, so the comparison
        // catches both. 25 passes; 25.5 compares with 0 and fails; -1 equals its int value but
        // fails the sign test.
        if (!value.isDouble() || value.toDouble() != double(value.toInt()) || value.toInt() < 0)
            return std::nullopt;
        *field = value.toInt();
    }
    const QJsonValue allowed = o.value(QLatin1String("allowedIPs"));
    if (allowed.isArray()) {
        for (const QJsonValue &v : allowed.toArray()) {
            if (!v.isString()) return std::nullopt;
            e.allowedIPs << v.toString();
        }
    } else if (!allowed.isUndefined() && !allowed.isNull()) {
        return std::nullopt;
    }
    // Covers the texts read above, such as a publicKey that is a number: the reads went on, and
    // the endpoint is refused here.
    if (!r.ok) return std::nullopt;
    return e;
}

// The counterpart of endpointFromJson; a field added to one needs the same key in the other.
QJsonObject endpointToJson(const KyrelEndpoint &e) {
    QJsonObject o{{"protocol", e.protocol}, {"port", int(e.port)}};
    if (e.scramble)
        o.insert("scramble", QJsonObject{{"method", e.scramble->method}, {"key", e.scramble->key}});
    if (e.publicKey) o.insert("publicKey", *e.publicKey);
    // An absent array reads back as an empty list, so nothing is lost by leaving it out.
    if (!e.allowedIPs.isEmpty()) o.insert("allowedIPs", QJsonArray::fromStringList(e.allowedIPs));
    if (e.presharedKey) o.insert("presharedKey", *e.presharedKey);
    if (e.persistentKeepalive) o.insert("persistentKeepalive", *e.persistentKeepalive);
    if (e.mtu) o.insert("mtu", *e.mtu);
    return o;
}

} // namespace

QJsonObject toJson(const KyrelProtocol &value) {
    QJsonObject o;
    put(o, "protocol", value.protocol);
    put(o, "name", value.name);
    return o;
}

QJsonObject toJson(const KyrelDatacenters &value) {
    QJsonObject o{{"dataCenterId", value.dataCenterId}, {"latency", value.latency}};
    put(o, "ip", value.ip);
    put(o, "hostname", value.hostname);
    put(o, "nasIdentifier", value.nasIdentifier);
    // KyrelEndpoint has no toJson overload, so array() cannot serve here and the loop calls
    // endpointToJson.
    if (!value.endpoints.isEmpty()) {
        QJsonArray endpoints;
        for (const KyrelEndpoint &e : value.endpoints)
            endpoints.append(endpointToJson(e));
        o.insert("endpoints", endpoints);
    }
    return o;
}

QJsonObject toJson(const KyrelCity &value) {
    QJsonObject o{{"cityId", value.cityId}, {"latency", value.latency}};
    put(o, "name", value.name);
    put(o, "country", value.country);
    // A list that is present but empty is written as [], which reads back as present.
    if (value.data_centers) o.insert("dataCenters", array(*value.data_centers));
    return o;
}

QJsonObject toJson(const KyrelCountry &value) {
    QJsonObject o{{"isVirtual", value.isVirtual}, {"latency", value.latency}};
    put(o, "country", value.country);
    put(o, "name", value.name);
    if (value.dataCenters) o.insert("dataCenters", array(*value.dataCenters));
    if (value.cities) o.insert("cities", array(*value.cities));
    if (value.protocols) o.insert("protocols", array(*value.protocols));
    return o;
}

QJsonObject toJson(const KyrelLocation &value) {
    QJsonObject o;
    if (value.country) o.insert("country", toJson(*value.country));
    if (value.city) o.insert("city", toJson(*value.city));
    put(o, "ip", value.ip);
    if (value.server) {
        QJsonObject s;
        put(s, "nasIdentifier", value.server->nasIdentifier);
        put(s, "hostname", value.server->hostname);
        o.insert("server", s);
    }
    return o;
}

// An object with neither member still decodes, to a record with both fields empty. The protocol
// text is not compared with the known ones.
std::optional<KyrelProtocol> protocolFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    Reader r{o};
    KyrelProtocol p;
    p.protocol = r.text("protocol");
    p.name = r.text("name");
    if (!r.ok) return std::nullopt;
    return p;
}

std::optional<KyrelDatacenters> datacenterFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    Reader r{o};
    KyrelDatacenters d;
    d.dataCenterId = r.integer("dataCenterId");
    d.latency = r.integer("latency");
    d.ip = r.text("ip");
    d.hostname = r.text("hostname");
    d.nasIdentifier = r.text("nasIdentifier");
    // value_or gives an empty list both for an absent member and for a refused one; the test of
    // r.ok below is what separates them.
    d.endpoints = r.list<KyrelEndpoint>("endpoints", endpointFromJson).value_or(QList<KyrelEndpoint>{});
    if (!r.ok) return std::nullopt;
    return d;
}

std::optional<KyrelCity> cityFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    Reader r{o};
    KyrelCity c;
    c.cityId = r.integer("cityId");
    c.name = r.text("name");
    c.country = r.text("country");
    // The field is data_centers, but the JSON key is dataCenters, as in the country record.
    c.data_centers = r.list<KyrelDatacenters>("dataCenters", datacenterFromJson);
    c.latency = r.integer("latency");
    if (!r.ok) return std::nullopt;
    return c;
}

std::optional<KyrelCountry> countryFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    Reader r{o};
    KyrelCountry c;
    c.country = r.text("country");
    c.name = r.text("name");
    c.isVirtual = r.boolean("isVirtual");
    c.dataCenters = r.list<KyrelDatacenters>("dataCenters", datacenterFromJson);
    c.cities = r.list<KyrelCity>("cities", cityFromJson);
    c.protocols = r.list<KyrelProtocol>("protocols", protocolFromJson);
    c.latency = r.integer("latency");
    if (!r.ok) return std::nullopt;
    return c;
}

std::optional<KyrelLocation> locationFromJson(const QJsonValue &json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    Reader r{o};
    KyrelLocation l;
    // The nested decoders return nullopt for null as well as for bad data, so null is sorted out
    // first; after that, nullopt can only mean a refused record.
    if (o.contains("country") && !o.value("country").isNull()) {
        l.country = countryFromJson(o.value("country"));
        if (!l.country) return std::nullopt;
    }
    if (o.contains("city") && !o.value("city").isNull()) {
        l.city = cityFromJson(o.value("city"));
        if (!l.city) return std::nullopt;
    }
    l.ip = r.text("ip");
    const QJsonValue server = o.value("server");
    if (server.isObject()) {
        const QJsonObject s = server.toObject();
        Reader sr{s};
        // The server object has its own Reader, whose flag must be tested separately because r
        // does not see these members.
        l.server = KyrelLocationServer{sr.text("nasIdentifier"), sr.text("hostname")};
        if (!sr.ok) return std::nullopt;
    } else if (!server.isUndefined() && !server.isNull()) {
        return std::nullopt;
    }
    if (!r.ok) return std::nullopt;
    return l;
}

} // namespace vorlan::sdk
