#include "sdk/linux/inventory/InventoryStore.h"

#include "killswitch/KillSwitchRules.h"
#include "sdk/KyrelManager.h"

#include <QHostAddress>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>

namespace vorlan::sdk {

namespace {

// A list's ping pass reuses figures this young (the countries' pass, then the
// cities' one right after).
constexpr std::chrono::seconds kPassReuse{15};

} // namespace

InventoryStore::InventoryStore(QString baseURL, const QByteArray &extraCaPem, HostResolver resolver,
                               std::chrono::seconds lifetime, QObject *parent)
    : QObject(parent), client_(std::move(baseURL), extraCaPem, this),
      resolver_(resolver ? std::move(resolver) : systemResolver()), lifetime_(lifetime) {
    client_.setResolver(resolver_);
}

void InventoryStore::withInventory(std::function<void(Result<Inventory>)> done, const QStringList &pinned) {
    if (fresh()) return done(*inventory_);
    client_.fetchInventory(
        [this, done, pinned](Result<Inventory> fetched) {
            if (fetched) {
                inventory_ = fetched.value();
                clock_.start();
                doubted_ = false;
                // Known before the next connection request, which may
                // have to reach the service with nothing else let through.
                if (pinned.isEmpty()) resolveHost();
            } else if (!pinned.isEmpty()) {
                addresses_.clear(); // asked again next time
            }
            if (!fetched && withinLifetime()) return done(*inventory_); // only in doubt
            done(fetched);
        },
        pinned);
}

bool InventoryStore::withinLifetime() const {
    return inventory_ && clock_.isValid() && clock_.elapsed() < qint64(lifetime_.count()) * 1000;
}

bool InventoryStore::fresh() const { return withinLifetime() && !doubted_; }

void InventoryStore::addressesToReach(std::function<void(const QStringList &)> done) {
    const QString host = client_.host();
    if (const QHostAddress literal(host); !literal.isNull()) return done({literal.toString()});
    if (!addresses_.isEmpty()) return done(addresses_);
    resolveHost(std::move(done));
}

// The service host's addresses (address literals in the order they are
// tried, at most the rules' limit), kept for the next connection request.
void InventoryStore::resolveHost(std::function<void(const QStringList &)> done) {
    const QString host = client_.host();
    if (host.isEmpty() || !QHostAddress(host).isNull()) {
        if (done) done({});
        return;
    }
    resolver_(host, this, [this, done](const QList<QHostAddress> &resolved) {
        QStringList addresses;
        for (const QHostAddress &address : interleaveFamilies(resolved))
            addresses.append(address.toString());
        addresses = addresses.mid(0, killswitch::KillSwitchRules::kMaxEndpoints);
        if (!addresses.isEmpty()) addresses_ = addresses;
        if (done) done(addresses);
    });
}

// The SDK's own requests carry no tunnel mark.
QStringList InventoryStore::holdPass() const {
    const QString host = client_.host();
    if (!QHostAddress(host).isNull()) return {QHostAddress(host).toString()};
    return addresses_;
}

// --- latency ---

// Data centres as the inventory lists them (with their ports), else as given.
QList<KyrelDatacenters> InventoryStore::withInventoryPorts(const QList<KyrelDatacenters> &given) const {
    if (!inventory_) return given;
    QSet<qint64> ids;
    for (const KyrelDatacenters &dc : given)
        ids.insert(dc.dataCenterId);
    // The cached inventory was read from the service: its cities' data
    // centres are all packed.
    QHash<qint64, KyrelDatacenters> known;
    if (inventory_->cityDataCenters)
        for (KyrelDatacenters &dc : inventory_->cityDataCenters->withIds(ids))
            known.insert(dc.dataCenterId, std::move(dc));
    QList<KyrelDatacenters> out = given;
    for (KyrelDatacenters &dc : out)
        if (const auto listed = known.constFind(dc.dataCenterId);
            listed != known.cend() && listed->ip == dc.ip)
            dc.endpoints = listed->endpoints;
    return out;
}

template <class Record>
void InventoryStore::measureRecords(
    const QList<Record> &records, const std::function<QList<KyrelDatacenters>(const Record &)> &datacentersOf,
    std::function<void(QList<Record>)> done) {
    QList<QList<KyrelDatacenters>> rows;
    for (const Record &record : records)
        rows.append(withInventoryPorts(datacentersOf(record)));
    latency_.measure(rows, kPassReuse,
                     [this, records, done] { done(latency_.measured(records, kPassReuse)); });
}

// The application's records name the location only: its data centres
// are the cached inventory's.
const Inventory &InventoryStore::known() const {
    static const Inventory none;
    return inventory_ ? *inventory_ : none;
}

void InventoryStore::measureCountries(QList<KyrelCountry> countries,
                                      std::function<void(QList<KyrelCountry>)> done) {
    for (KyrelCountry &country : countries) {
        // Its cities first: a country's own list is then made of theirs.
        if (country.cities)
            for (KyrelCity &city : *country.cities)
                city.data_centers = known().dataCentersOf(city);
        if (!country.dataCenters) country.dataCenters = known().dataCentersOf(country);
    }
    measureRecords<KyrelCountry>(
        countries,
        [](const KyrelCountry &c) {
            QList<KyrelDatacenters> all = c.dataCenters.value_or(QList<KyrelDatacenters>{});
            for (const KyrelCity &city : c.cities.value_or(QList<KyrelCity>{}))
                all += city.data_centers.value_or(QList<KyrelDatacenters>{});
            return all;
        },
        std::move(done));
}

void InventoryStore::measureCities(QList<KyrelCity> cities, std::function<void(QList<KyrelCity>)> done) {
    for (KyrelCity &city : cities)
        city.data_centers = known().dataCentersOf(city);
    measureRecords<KyrelCity>(
        cities, [](const KyrelCity &c) { return c.data_centers.value_or(QList<KyrelDatacenters>{}); },
        std::move(done));
}

void InventoryStore::ping(const KyrelDedicatedIPServerPing &request,
                          std::function<void(Result<KyrelDedicatedIPServerPing>)> done) {
    auto *socket = new QTcpSocket(this);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto finished = std::make_shared<bool>(false);
    auto finish = [socket, done, request, clock, finished](bool ok) {
        if (*finished) return;
        *finished = true;
        socket->deleteLater();
        if (!ok)
            return done(
                kyrelError(KyrelErrorCode::kConnectionFailed, QStringLiteral("The server did not answer.")));
        KyrelDedicatedIPServerPing answered = request;
        answered.latency = clock->elapsed();
        done(answered);
    };
    QObject::connect(socket, &QTcpSocket::connected, socket, [finish] { finish(true); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish] { finish(false); });
    QTimer::singleShot(3000, socket, [finish] { finish(false); });
    socket->connectToHost(request.serverIP.value_or(request.serverAddress), 443);
}

} // namespace vorlan::sdk
