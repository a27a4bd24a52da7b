/*
 * Generates a made-up VPN server inventory from a seed and serves it over HTTPS, with lookups for
 * a recommended location and for the server at an address, and with WireGuard key registration.
 * The constructor generates inventory_ once; start() turns it into the text in document_, binds
 * and listens on a thread. The inventory route sends document_, while the two location routes
 * search inventory_, which moveLabServers() leaves as it was. The routes share guard, which counts
 * requests and can turn them into 503. Separate mutexes cover the document and the connections
 * seen.
 */
#include "testing/inventory/InventoryServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <chrono>
#include <httplib.h>

namespace vorlan::testing {
namespace {

// An initializer_list does not own its elements. The city arrays last because the table is
// aggregate-initialised at namespace scope, so the seeds have to stay there.
struct CountrySeed {
    const char *code;
    const char *name;
    std::initializer_list<const char *> cities;
};

// Real places, so lists, search and sorting see realistic names.
const CountrySeed kCountries[] = {
    {"DE", "Germany", {"Berlin", "Frankfurt", "Munich", "Hamburg", "Düsseldorf", "Nuremberg"}},
    {"US",
     "United States",
     {"New York", "Los Angeles", "Chicago", "Dallas", "Miami", "Seattle", "Atlanta", "Denver", "San Jose",
      "Ashburn"}},
    {"GB", "United Kingdom", {"London", "Manchester", "Glasgow", "Edinburgh", "Birmingham"}},
    {"FR", "France", {"Paris", "Marseille", "Lyon", "Bordeaux"}},
    {"NL", "Netherlands", {"Amsterdam", "Rotterdam", "The Hague"}},
    {"SE", "Sweden", {"Stockholm", "Gothenburg", "Malmö"}},
    {"NO", "Norway", {"Oslo", "Bergen"}},
    {"DK", "Denmark", {"Copenhagen", "Aarhus"}},
    {"FI", "Finland", {"Helsinki", "Tampere"}},
    {"CH", "Switzerland", {"Zurich", "Geneva", "Basel"}},
    {"AT", "Austria", {"Vienna", "Graz"}},
    {"IT", "Italy", {"Milan", "Rome", "Palermo", "Turin"}},
    {"ES", "Spain", {"Madrid", "Barcelona", "Valencia", "Seville"}},
    {"PT", "Portugal", {"Lisbon", "Porto"}},
    {"PL", "Poland", {"Warsaw", "Krakow", "Gdansk"}},
    {"CZ", "Czechia", {"Prague", "Brno"}},
    {"IE", "Ireland", {"Dublin", "Cork"}},
    {"BE", "Belgium", {"Brussels", "Antwerp"}},
    {"CA", "Canada", {"Toronto", "Montreal", "Vancouver", "Calgary"}},
    {"MX", "Mexico", {"Mexico City", "Guadalajara"}},
    {"BR", "Brazil", {"São Paulo", "Rio de Janeiro", "Fortaleza"}},
    {"AR", "Argentina", {"Buenos Aires", "Córdoba"}},
    {"CL", "Chile", {"Santiago"}},
    {"JP", "Japan", {"Tokyo", "Osaka", "Fukuoka"}},
    {"KR", "South Korea", {"Seoul", "Busan"}},
    {"SG", "Singapore", {"Singapore"}},
    {"HK", "Hong Kong", {"Hong Kong"}},
    {"IN", "India", {"Mumbai", "Chennai", "Bangalore", "New Delhi"}},
    {"AU", "Australia", {"Sydney", "Melbourne", "Brisbane", "Perth", "Adelaide"}},
    {"NZ", "New Zealand", {"Auckland", "Wellington"}},
    {"ZA", "South Africa", {"Johannesburg", "Cape Town"}},
    {"AE", "United Arab Emirates", {"Dubai"}},
    {"TR", "Türkiye", {"Istanbul", "Ankara"}},
    {"IL", "Israel", {"Tel Aviv"}},
    {"RO", "Romania", {"Bucharest", "Cluj-Napoca"}},
    {"HU", "Hungary", {"Budapest"}},
    {"GR", "Greece", {"Athens", "Thessaloniki"}},
    {"BG", "Bulgaria", {"Sofia"}},
    {"UA", "Ukraine", {"Kyiv", "Lviv"}},
    {"IS", "Iceland", {"Reykjavik"}},
    {"LU", "Luxembourg", {"Luxembourg"}},
    {"EE", "Estonia", {"Tallinn"}},
    {"LV", "Latvia", {"Riga"}},
    {"LT", "Lithuania", {"Vilnius"}},
    {"MY", "Malaysia", {"Kuala Lumpur"}},
    {"TH", "Thailand", {"Bangkok"}},
    {"ID", "Indonesia", {"Jakarta"}},
    {"PH", "Philippines", {"Manila"}},
    {"TW", "Taiwan", {"Taipei"}},
    {"VN", "Vietnam", {"Hanoi", "Ho Chi Minh City"}},
};

std::string text(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Cuts a stored server down to the shape the location routes answer with, leaving out endpoints
// and latency. An empty dc gives a location without ip and server.
QJsonObject locationOf(const QJsonObject &country, const QJsonObject &city, const QJsonObject &dc) {
    QJsonObject slimCountry{{"country", country.value("country")},
                            {"name", country.value("name")},
                            {"isVirtual", country.value("isVirtual")}};
    QJsonObject slimCity{
        {"cityId", city.value("cityId")}, {"name", city.value("name")}, {"country", city.value("country")}};
    QJsonObject location{{"country", slimCountry}, {"city", slimCity}};
    if (!dc.isEmpty()) {
        location.insert("ip", dc.value("ip"));
        location.insert("server", QJsonObject{{"nasIdentifier", dc.value("nasIdentifier")},
                                              {"hostname", dc.value("hostname")}});
    }
    return location;
}

} // namespace

// The same options give the same document, because the variation comes from one seeded generator
// drawn in a fixed order. Adding or moving a draw changes the values drawn after it. The lab
// country skips the draws for scramble and latency, so choosing another one also shifts the
// countries that follow.
QJsonObject generateInventory(const InventoryOptions &options) {
    QRandomGenerator random(options.seed);
    QJsonArray countries;
    int cityId = 1000, dcId = 1, labDcs = 0;
    // Countries are taken from the top of the table, so 3 gives Germany, the United States and the
    // United Kingdom. A labCountry outside that range yields no lab servers.
    const int count = std::min<int>(options.countries, int(std::size(kCountries)));
    int seedCities = 0;
    for (int c = 0; c < count; ++c)
        seedCities += int(kCountries[c].cities.size());
    for (int c = 0; c < count; ++c) {
        const CountrySeed &seed = kCountries[c];
        const bool lab = options.labCountry == QLatin1String(seed.code);
        QJsonArray cities;
        // The seed's cities, then this country's share of made-up ones.
        QStringList names;
        for (const char *cityName : seed.cities)
            names << QString::fromUtf8(cityName);
        // Spreads the shortfall evenly, the c offset handing the remainder to the first countries.
        // With 2 countries there are 16 seed cities; for 19 wanted, Germany passes at 16 and 18
        // and gets two, the United States passes at 17 and gets one, 19 in all. Wanting fewer than
        // the seed cities removes none.
        for (int extra = 0; seedCities + c + extra * count < options.cities; ++extra)
            names << QStringLiteral("%1 %2").arg(QString::fromUtf8(seed.name)).arg(extra + 1);
        for (const QString &cityName : std::as_const(names)) {
            QJsonArray dcs;
            // One to three and never zero, so the tls-auth step below finds a last server.
            const int dcCount = 1 + int(random.bounded(3));
            // dcId runs on across cities and countries, as cityId does, so both are unique in the
            // document; Germany's first host begins with de-1000-1.
            for (int d = 0; d < dcCount; ++d, ++dcId) {
                const QString host = QStringLiteral("%1-%2-%3.servers.vorlan.net")
                                         .arg(QString::fromLatin1(seed.code).toLower())
                                         .arg(cityId)
                                         .arg(dcId);
                // Loopback addresses: whatever pings or dials a made-up server stays
                // on this machine (its kernel answers a probe with a reset).
                const QStringList labAddresses = QStringList{options.labAddress} + options.moreLabAddresses;
                // Lab servers take the lab addresses in turn across the country: with two
                // addresses they get first, second, first. For the others dcId 249 ends in 0.250
                // and dcId 250 in 1.1, so the last octet stays within 1 to 250.
                const QString ip =
                    lab ? labAddresses.at(labDcs++ % labAddresses.size())
                        : QStringLiteral("127.77.%1.%2").arg(dcId / 250 % 256).arg(1 + dcId % 250);
                QJsonObject udp{{"protocol", "UDP"}, {"port", lab ? options.labUdpPort : 1194}};
                QJsonObject tcp{{"protocol", "TCP"}, {"port", lab ? options.labTcpPort : 443}};
                // About 15 in 100 made-up servers scramble their TCP endpoint; UDP stays plain,
                // and so do lab servers.
                if (!lab && random.bounded(100) < 15) {
                    static const char *methods[] = {"xormask", "xorptrpos", "reverse", "obfuscate"};
                    const QString method = QString::fromLatin1(methods[random.bounded(4)]);
                    QJsonObject scramble{{"method", method}};
                    // The other two methods carry no key, and no random number is drawn for them.
                    if (method == "xormask" || method == "obfuscate")
                        scramble.insert("key", QStringLiteral("k%1").arg(random.bounded(1u << 30)));
                    tcp.insert("scramble", scramble);
                }
                QJsonArray endpoints{udp, tcp};
                // The same test decides below whether the country lists WireGuard, so the list and
                // the endpoints agree.
                if (lab && !options.labWireGuardPublicKey.isEmpty()) {
                    QJsonObject wireGuard{{"protocol", "WireGuard"},
                                          {"port", options.labWireGuardPort},
                                          {"publicKey", options.labWireGuardPublicKey}};
                    if (!options.labWireGuardAllowedIPs.isEmpty())
                        wireGuard.insert("allowedIPs", QJsonArray::fromStringList(options.labWireGuardAllowedIPs));
                    endpoints.append(wireGuard);
                }
                if (lab && options.labIkev2Port)
                    endpoints.append(QJsonObject{{"protocol", "IKEV"}, {"port", options.labIkev2Port}});
                if (lab && options.labIpsecPort)
                    endpoints.append(QJsonObject{{"protocol", "IPSEC"}, {"port", options.labIpsecPort}});
                // Braced members are evaluated left to right, so latency is a server's last draw:
                // 10 to 259 for made-up ones. The lab's fixed 5 puts it ahead of them by latency.
                dcs.append(QJsonObject{{"dataCenterId", dcId},
                                       {"latency", lab ? 5 : 10 + int(random.bounded(250))},
                                       {"ip", ip},
                                       {"hostname", host},
                                       {"nasIdentifier", QStringLiteral("nas-%1").arg(dcId)},
                                       {"endpoints", endpoints}});
            }
            // Compares addresses, not names, so a second city of the same name cannot match.
            // as_const keeps last() from detaching the list, which could give it a different
            // address.
            if (lab && options.labTlsAuthUdpPort && &cityName == &std::as_const(names).last()) {
                // The country's last server speaks tls-auth, with a key of its own.
                QJsonObject last = dcs.last().toObject();
                // Replaces the whole endpoint list, so this server offers neither TCP nor the
                // other lab protocols.
                last.insert("endpoints", QJsonArray{QJsonObject{{"protocol", "UDP"},
                                                                {"port", options.labTlsAuthUdpPort}}});
                last.insert("openvpn", QJsonObject{{"tlsAuth", options.tlsAuthKey}, {"keyDirection", 1}});
                dcs.replace(dcs.size() - 1, last);
            }
            cities.append(QJsonObject{{"cityId", cityId++},
                                      {"name", cityName},
                                      {"country", QString::fromLatin1(seed.code)},
                                      {"dataCenters", dcs}});
        }
        // Every location offers the IPSec family too, as the operator's
        // service does: the list shown with automatic selection is the one
        // offering "IKEV". WireGuard where the lab serves it.
        QJsonArray protocols{QJsonObject{{"protocol", "IPSEC"}, {"name", "IPSEC"}},
                             QJsonObject{{"protocol", "IKEV"}, {"name", "IKEV"}},
                             QJsonObject{{"protocol", "UDP"}, {"name", "UDP"}},
                             QJsonObject{{"protocol", "TCP"}, {"name", "TCP"}}};
        if (lab && !options.labWireGuardPublicKey.isEmpty())
            protocols.append(QJsonObject{{"protocol", "WireGuard"}, {"name", "WireGuard"}});
        // Every ninth country is marked virtual: Finland at index 8, then Belgium at 17.
        countries.append(
            QJsonObject{{"country", QString::fromLatin1(seed.code)},
                        {"name", QString::fromUtf8(seed.name)},
                        {"isVirtual", c % 9 == 8},
                        {"protocols", protocols},
                        {"cities", cities}});
    }
    QJsonObject openvpn{{"ca", options.caPem}, {"verifyX509Name", options.verifyX509Name}};
    // An unset key is left out rather than sent as an empty string.
    if (!options.tlsCryptKey.isEmpty()) openvpn.insert("tlsCrypt", options.tlsCryptKey);
    if (!options.ipsecPsk.isEmpty()) openvpn.insert("ipsecPsk", options.ipsecPsk);
    return QJsonObject{{"version", 1},
                       {"openvpn", openvpn},
                       {"dedicatedPorts", QJsonObject{{"UDP", 1194}, {"TCP", 443}}},
                       {"countries", countries}};
}

// Members are initialised in their declared order, so options_ has to be declared before
// inventory_, which reads it; the parameter has been moved from by then.
InventoryServer::InventoryServer(InventoryOptions options)
    : options_(std::move(options)), inventory_(generateInventory(options_)) {}

// Regenerates with the same seed, so ids, names and ports stay and only the lab addresses change;
// with the further addresses cleared, the lab servers all land on the given one. Call it after
// start(), which writes document_ afresh.
void InventoryServer::moveLabServers(const QString &address) {
    InventoryOptions moved = options_;
    moved.labAddress = address;
    moved.moreLabAddresses.clear();
    const std::string document = text(generateInventory(moved));
    // Generating happens before the lock, so requests wait just for the assignment.
    std::lock_guard lock(documentMutex_);
    document_ = document;
}

int InventoryServer::clientConnections() const {
    std::lock_guard lock(connectionsMutex_);
    return int(connections_.size());
}

InventoryServer::~InventoryServer() {
    // The handlers and the thread use this object's members, so they have to end first.
    stop();
}

bool InventoryServer::start(const TestPki &pki, int port) {
    auto server = std::make_unique<httplib::SSLServer>(pki.serverCertPath.c_str(), pki.serverKeyPath.c_str());
    if (!server->is_valid()) return false;
    document_ = text(inventory_);
    // The handlers take copies of this lambda and of guard, since the locals of start() are gone
    // when a request comes. It returns the first match in document order, or an empty object.
    auto find = [this](auto match) -> QJsonObject {
        for (const QJsonValue &country : inventory_.value("countries").toArray())
            for (const QJsonValue &city : country.toObject().value("cities").toArray())
                for (const QJsonValue &dc : city.toObject().value("dataCenters").toArray())
                    if (match(country.toObject(), dc.toObject()))
                        return locationOf(country.toObject(), city.toObject(), dc.toObject());
        return {};
    };
    // True means the reply is settled and the handler must return. Requests that fail this way are
    // counted as well.
    auto guard = [this](httplib::Response &res) {
        ++requestCount;
        if (!failing) return false;
        res.status = 503;
        return true;
    };
    // Runs ahead of routing and so sees unknown paths too. Requests on a kept-alive connection
    // bring the same address and port again. Unhandled lets routing go on.
    server->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &) {
        std::lock_guard lock(connectionsMutex_);
        connections_.insert({req.remote_addr, req.remote_port});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server->Get("/v1/inventory", [=](const httplib::Request &, httplib::Response &res) {
        if (guard(res)) return;
        // With the charset named, the server sends the document as it is: its
        // own brotli pass over a 100,000-city document takes longer under load
        // than a client waits.
        std::lock_guard lock(documentMutex_);
        res.set_content(document_, "application/json; charset=utf-8");
    });
    server->Get("/v1/locations/recommended", [=](const httplib::Request &, httplib::Response &res) {
        if (guard(res)) return;
        const QString wanted = options_.recommendedCountry;
        const QJsonObject location = find([&](const QJsonObject &country, const QJsonObject &) {
            return country.value("country").toString() == wanted;
        });
        // The recommendation names a country and city, not a server. When no country matches, the
        // removals do nothing and the answer is an empty object with status 200.
        QJsonObject answer = location;
        answer.remove("ip");
        answer.remove("server");
        res.set_content(text(answer), "application/json");
    });
    server->Get("/v1/locations/connected", [=](const httplib::Request &req, httplib::Response &res) {
        if (guard(res)) return;
        const QString ip = QString::fromStdString(req.get_param_value("ip"));
        // Servers that share a lab address are all answered with the first of them.
        const QJsonObject location =
            find([&](const QJsonObject &, const QJsonObject &dc) { return dc.value("ip").toString() == ip; });
        if (location.isEmpty()) {
            res.status = 404;
            return;
        }
        res.set_content(text(location), "application/json");
    });
    server->Post("/v1/wireguard/keys", [=](const httplib::Request &req, httplib::Response &res) {
        if (guard(res)) return;
        if (!options_.registerWireGuardKey) {
            res.status = 404;
            return;
        }
        // A body that is not a JSON object parses to an empty one, so the callback gets an empty
        // key to judge; no answer from it becomes 400.
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        const auto answer = options_.registerWireGuardKey(body.value("publicKey").toString());
        if (!answer) {
            res.status = 400;
            return;
        }
        res.set_content(text(*answer), "application/json");
    });
    const std::string host = options_.bindAddress.toStdString();
    const int bound =
        port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) return false;
    port_ = bound;
    // Stored only once bound, so after a failed bind stop() finds server_ null and returns.
    server_ = std::move(server);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most 500 times 10 ms, 5 seconds; on false the thread is left for stop() to join.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server_->is_running();
}

void InventoryServer::stop() {
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

} // namespace vorlan::testing
