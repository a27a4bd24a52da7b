/*
 * Probes servers from worker threads and keeps one figure per address, from which the records'
 * latencies, their order and the dial figures are read. measure picks the addresses without a
 * recent figure, probes them in a thread of its own and stores the results back on the meter's
 * thread, so figures_ needs no lock while callers stay on that thread. The reading methods start
 * no probe: a caller runs measure first and asks for the figures in its callback.
 */
#include "sdk/linux/inventory/LatencyMeter.h"

#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <algorithm>

namespace vorlan::sdk {

quint16 probePort(const KyrelDatacenters &datacenter) {
    // A TCP port is taken wherever it stands in the list, then the first endpoint's port of any
    // protocol: UDP 1194 with TCP 8443 gives 8443, UDP 1194 alone gives 1194. A port of 0 counts
    // as none.
    for (const KyrelEndpoint &endpoint : datacenter.endpoints)
        if (endpoint.protocol.compare(QLatin1String(ProtocolText::kTCP), Qt::CaseInsensitive) == 0 &&
            endpoint.port)
            return endpoint.port;
    if (!datacenter.endpoints.isEmpty() && datacenter.endpoints.first().port)
        return datacenter.endpoints.first().port;
    return 443;
}

namespace {

// No server has these addresses (unspecified, loopback in any spelling the
// probe would take, multicast, broadcast): probing one measures this machine.
bool isServerAddress(const QString &text) {
    QHostAddress address;
    if (!address.setAddress(text)) return false;
    bool v4 = false;
    const quint32 bits = address.toIPv4Address(&v4); // also an IPv4-mapped IPv6 address
    if (v4) address = QHostAddress(bits);
    return !(address.isLoopback() || address.isMulticast() || address.isBroadcast() ||
             address == QHostAddress(QHostAddress::AnyIPv6) || (v4 && (bits >> 24) == 0));
}

} // namespace

LatencyMeter::LatencyMeter(QObject *parent, ProbeOptions options) : QObject(parent), options_(options) {}

LatencyMeter::~LatencyMeter() {
    // The flag goes up first so that the probes can stop early, then the threads are joined:
    // destroying a std::thread that is still joinable ends the program. Passes cut short this way
    // do not call their callbacks.
    cancel_->store(true);
    for (auto &[id, pass] : passes_)
        if (pass.joinable()) pass.join();
}

void LatencyMeter::measure(const QList<QList<KyrelDatacenters>> &rows, std::chrono::milliseconds reuse,
                           std::function<void()> done) {
    // Every row's first data centre before any row's second, and so on: the
    // rows at the top of a long list get their figures first.
    QList<KyrelDatacenters> datacenters;
    qsizetype widest = 0;
    for (const QList<KyrelDatacenters> &row : rows)
        widest = std::max(widest, row.size());
    // Rows [A, B], [C] and [D, E] give A, C, D, B, E.
    for (qsizetype column = 0; column < widest; ++column)
        for (const QList<KyrelDatacenters> &row : rows)
            if (column < row.size()) datacenters.append(row[column]);
    std::vector<ProbeTarget> targets;
    QSet<QString> seen;
    for (const KyrelDatacenters &dc : datacenters) {
        const QString address = dc.ip.value_or(QString());
        // An unreachable figure counts as recent too, so a silent server is not probed again
        // within `reuse`. Where data centres share an address, the first one's port is used.
        if (address.isEmpty() || seen.contains(address) || latencyOf(address, reuse)) continue;
        seen.insert(address);
        if (!isServerAddress(address)) {
            Figure &figure = figures_[address];
            figure.latency = kUnreachableLatency;
            figure.age.start();
            continue;
        }
        targets.push_back(ProbeTarget{address, probePort(dc)});
    }
    // Here `done` runs before measure returns; otherwise it runs later, from the event loop.
    if (targets.empty()) {
        if (done) done();
        return;
    }
    QPointer<LatencyMeter> self(this);
    const quint64 id = ++lastPass_;
    // The thread works on copies and touches no member of the meter. Passes can overlap, each
    // under its own id; an address still being probed has no new figure yet, so a second pass may
    // probe it again.
    passes_[id] = std::thread([self, targets, options = options_, cancel = cancel_, done, id] {
        const ProbePass pass = probeLatencies(targets, options, cancel.get());
        if (cancel->load()) return; // the meter is going away
        QMetaObject::invokeMethod(self, [self, targets, pass, done, id] {
            if (!self) return;
            for (std::size_t i = 0; i < targets.size(); ++i) {
                if (!pass.settled[i]) continue; // not reached: still unmeasured, not unreachable
                Figure &figure = self->figures_[targets[i].address];
                // 1200 becomes (1200 + 999) / 1000 = 2, 1000 becomes 1, and 0 is lifted to 1.
                const auto &trip = pass.roundTrips[i];
                // Rounded up: a figure of 0 would read as "not measured".
                figure.latency =
                    trip ? std::max<qint64>(1, (trip->count() + 999) / 1000) : kUnreachableLatency;
                figure.age.start();
            }
            // The pass's thread has nothing left to do but end.
            if (const auto ended = self->passes_.find(id); ended != self->passes_.end()) {
                ended->second.join();
                self->passes_.erase(ended);
            }
            // Comes last, with the figures stored and the pass gone, so the callback may call
            // measure again.
            if (done) done();
        });
    });
}

std::optional<qint64> LatencyMeter::latencyOf(const QString &address,
                                              std::chrono::milliseconds maxAge) const {
    const auto it = figures_.constFind(address);
    // A figure exactly maxAge old still counts. None means not known, which differs from a stored
    // kUnreachableLatency.
    if (it == figures_.cend() || !it->age.isValid() || it->age.elapsed() > maxAge.count())
        return std::nullopt;
    return it->latency;
}

QList<KyrelDatacenters> &LatencyMeter::fill(QList<KyrelDatacenters> &datacenters,
                                            std::chrono::milliseconds maxAge) const {
    for (KyrelDatacenters &dc : datacenters)
        dc.latency = latencyOf(dc.ip.value_or(QString()), maxAge).value_or(0);
    return datacenters;
}

// The fastest answer; else 0 while one is unmeasured; else kUnreachableLatency.
qint64 LatencyMeter::best(const QList<KyrelDatacenters> &datacenters) const {
    qint64 best = kUnreachableLatency;
    bool unmeasured = false;
    for (const KyrelDatacenters &dc : datacenters) {
        if (dc.latency == 0)
            unmeasured = true;
        else
            best = std::min(best, dc.latency);
    }
    // 0, 40 and unreachable give 40; 0 and unreachable give 0, since the unmeasured one may yet
    // answer.
    return best == kUnreachableLatency && unmeasured ? 0 : best;
}

namespace {
bool hasDataCenters(const KyrelCity &city) {
    return city.data_centers && !city.data_centers->isEmpty();
}
bool hasDataCenters(const KyrelCountry &country) {
    return country.dataCenters && !country.dataCenters->isEmpty();
}

// Measured first, fastest first; then those still unmeasured, those where
// none answered, and those with nothing to measure.
template <class Record> void orderByLatency(QList<Record> &records) {
    // Pairs compare by group, then by figure: 25 is (0, 25), unmeasured is (1, 0), unreachable is
    // in group 2, nothing to measure is (3, 0). The sort is stable, so equal keys keep the order
    // they came in.
    std::stable_sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
        const auto key = [](const Record &r) {
            if (r.latency == 0) return std::pair{hasDataCenters(r) ? 1 : 3, qint64(0)};
            return std::pair{r.latency == kUnreachableLatency ? 2 : 0, r.latency};
        };
        return key(a) < key(b);
    });
}
} // namespace

// Fills the record's own list as it goes, so the records handed back carry their data centres'
// figures too.
qint64 LatencyMeter::measuredBest(std::optional<QList<KyrelDatacenters>> &datacenters,
                                  std::chrono::milliseconds maxAge) const {
    if (!datacenters || datacenters->isEmpty()) return 0; // nothing to measure
    return best(fill(*datacenters, maxAge));
}

QList<KyrelCity> LatencyMeter::measured(QList<KyrelCity> cities, std::chrono::milliseconds maxAge) const {
    for (KyrelCity &city : cities)
        city.latency = measuredBest(city.data_centers, maxAge);
    orderByLatency(cities);
    return cities;
}

QList<KyrelCountry> LatencyMeter::measured(QList<KyrelCountry> countries,
                                           std::chrono::milliseconds maxAge) const {
    // A country's figure comes from its own list alone, which InventoryStore sets beforehand; its
    // cities get figures but are not reordered.
    for (KyrelCountry &country : countries) {
        if (country.cities)
            for (KyrelCity &city : *country.cities)
                city.latency = measuredBest(city.data_centers, maxAge);
        country.latency = measuredBest(country.dataCenters, maxAge);
    }
    orderByLatency(countries);
    return countries;
}

qint64 LatencyMeter::dialFigure(const KyrelDatacenters &datacenter, std::chrono::milliseconds maxAge) const {
    // One below unreachable: an unmeasured server ranks behind a measured one but ahead of one
    // that did not answer.
    return latencyOf(datacenter.ip.value_or(QString()), maxAge).value_or(kUnreachableLatency - 1);
}

QVariantMap LatencyMeter::findingResponse(const QList<KyrelDatacenters> &chosen,
                                          std::chrono::milliseconds maxAge) const {
    QVariantList servers;
    for (const KyrelDatacenters &dc : chosen) {
        const auto figure = latencyOf(dc.ip.value_or(QString()), maxAge);
        QVariantMap server{{"ip", dc.ip.value_or(QString())},
                           {"nasIdentifier", dc.nasIdentifier.value_or(QString())},
                           {"latency", !figure ? QVariant(QStringLiteral("unmeasured"))
                                       : *figure == kUnreachableLatency
                                           ? QVariant(QStringLiteral("unreachable"))
                                           : QVariant(*figure)}};
        servers.append(server);
    }
    return QVariantMap{{"body", QVariantMap{{"servers", servers}}}};
}

} // namespace vorlan::sdk
