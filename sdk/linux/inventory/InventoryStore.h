#pragma once
// What the engine keeps of the inventory service and asks it: the document,
// cached for its lifetime; the service's addresses (a kill switch lets them
// through before a dial, a hold between two); the latency of the servers,
// measured from this machine. Lives on the SDK's engine thread; answers there.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/inventory/AddressDialer.h"
#include "sdk/linux/inventory/InventoryClient.h"
#include "sdk/linux/inventory/InventoryDocument.h"
#include "sdk/linux/inventory/LatencyMeter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace vorlan::sdk {

class InventoryStore : public QObject {
public:
    // `resolver`: how the service's name is resolved; unset: the system's resolver.
    InventoryStore(QString baseURL, const QByteArray &extraCaPem, HostResolver resolver,
                   std::chrono::seconds lifetime, QObject *parent = nullptr);

    InventoryClient &client() { return client_; }
    LatencyMeter &latency() { return latency_; }

    // The cached inventory while it is younger than its lifetime and not in
    // doubt, else the service's (the cached one still, in its lifetime, where
    // the service cannot be reached). `pinned`: the service's addresses to
    // use (see InventoryClient).
    void withInventory(std::function<void(Result<Inventory>)> done, const QStringList &pinned = {});
    bool fresh() const;
    // A server of it did not answer a dial: it may have moved since the
    // document was fetched, so the next plan asks the service.
    void doubt() { doubted_ = true; }

    // The service's addresses a request may reach it at (address literals,
    // at most the rules' limit): the base URL's own literal, else those
    // resolved after the last fetch, else resolved now and kept.
    void addressesToReach(std::function<void(const QStringList &)> done);
    // A request pinned to the kept addresses failed: they are resolved again next time.
    void forgetAddresses() { addresses_.clear(); }
    // What a hold lets through: the service, which a redial may have to ask.
    QStringList holdPass() const;

    // The records with their data centres measured (LatencyMeter).
    void measureCountries(QList<KyrelCountry> countries, std::function<void(QList<KyrelCountry>)> done);
    void measureCities(QList<KyrelCity> cities, std::function<void(QList<KyrelCity>)> done);
    // The time a TCP connection to a dedicated server's HTTPS port takes.
    void ping(const KyrelDedicatedIPServerPing &request,
              std::function<void(Result<KyrelDedicatedIPServerPing>)> done);

private:
    void resolveHost(std::function<void(const QStringList &)> done = nullptr);
    bool withinLifetime() const;
    const Inventory &known() const;
    QList<KyrelDatacenters> withInventoryPorts(const QList<KyrelDatacenters> &given) const;
    template <class Record>
    void measureRecords(const QList<Record> &records,
                        const std::function<QList<KyrelDatacenters>(const Record &)> &datacentersOf,
                        std::function<void(QList<Record>)> done);

    InventoryClient client_;
    HostResolver resolver_;
    std::chrono::seconds lifetime_;
    std::optional<Inventory> inventory_;
    QElapsedTimer clock_;
    bool doubted_ = false;
    QStringList addresses_; // the service host's, when the base URL names it
    LatencyMeter latency_{this};
};

} // namespace vorlan::sdk
