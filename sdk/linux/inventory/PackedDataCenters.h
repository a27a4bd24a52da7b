#pragma once
// The data centres of an inventory's cities, packed for as long as the SDK
// keeps the inventory. As records, each cost a 136-byte entry and three
// UTF-16 strings of its own, several allocations apiece, tens of thousands of
// them; here they are fixed entries and one block of UTF-8 texts, and records
// are made when a dial or a measurement asks for them.
#include "sdk/KyrelRecords.h"
#include "sdk/linux/inventory/PackedTexts.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <optional>
#include <vector>

namespace vorlan::sdk {

class PackedDataCenters {
public:
    // A city's data centres, in the order given. Their latency is not kept:
    // the figures that count are this machine's own. False when the store is
    // full (over two thousand million data centres or bytes of text).
    bool add(qint64 cityId, const QList<KyrelDatacenters> &datacenters);
    // Done adding: orders the cities for lookups and gives back spare room.
    void finish();

    // The data centres of the cities with this id, in the order added; none
    // when no such city has any.
    std::optional<QList<KyrelDatacenters>> of(qint64 cityId) const;
    // The data centres with these ids, in the order added.
    QList<KyrelDatacenters> withIds(const QSet<qint64> &ids) const;
    qsizetype size() const { return qsizetype(entries_.size()); }

private:
    struct Entry {
        qint64 id;
        quint32 ip, hostname, nasIdentifier; // in texts_
        quint32 endpoints;                   // index into endpointLists_
    };
    struct City {
        qint64 id;
        quint32 first, count; // a run of entries_
    };
    quint32 putEndpoints(const QList<KyrelEndpoint> &endpoints);
    KyrelDatacenters record(const Entry &entry) const;

    std::vector<Entry> entries_;
    std::vector<City> cities_;
    PackedTexts texts_;
    // Each distinct list of ports once: most data centres list the same ones.
    QList<QList<KyrelEndpoint>> endpointLists_;
    QHash<QString, quint32> endpointIndex_; // while adding
};

} // namespace vorlan::sdk
