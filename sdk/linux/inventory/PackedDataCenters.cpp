/*
 * Packs data centres into fixed entries that point into a shared text block and a list of distinct
 * endpoint lists, and turns them back into records on request. Each add appends one run of entries
 * for a city. Lookups by city use a binary search, so finish has to run between the last add and
 * the first call of of; withIds scans the entries and does not depend on that order.
 */
#include "sdk/linux/inventory/PackedDataCenters.h"

#include <algorithm>

namespace vorlan::sdk {

bool PackedDataCenters::add(qint64 cityId, const QList<KyrelDatacenters> &datacenters) {
    // A city without data centres gets no run, so of answers none for it, not an empty list.
    if (datacenters.isEmpty()) return true;
    if (!texts_.roomFor(qsizetype(entries_.size()), datacenters.size())) return false;
    cities_.push_back({cityId, quint32(entries_.size()), quint32(datacenters.size())});
    for (const KyrelDatacenters &dc : datacenters)
        entries_.push_back({dc.dataCenterId, texts_.put(dc.ip), texts_.put(dc.hostname),
                            texts_.put(dc.nasIdentifier), putEndpoints(dc.endpoints)});
    return true;
}

void PackedDataCenters::finish() {
    // Only the runs are sorted; the entries stay put, so first remains valid. Stable, so a city
    // added twice keeps its order: ids 7, 3, 7 become 3, 7, 7, and of joins both runs of 7 as they
    // were added.
    std::stable_sort(cities_.begin(), cities_.end(),
                     [](const City &a, const City &b) { return a.id < b.id; });
    entries_.shrink_to_fit();
    cities_.shrink_to_fit();
    texts_.squeeze();
    endpointLists_.squeeze();
    endpointIndex_ = {};
}

std::optional<QList<KyrelDatacenters>> PackedDataCenters::of(qint64 cityId) const {
    const auto [begin, end] = std::equal_range(cities_.begin(), cities_.end(), City{cityId, 0, 0},
                                               [](const City &a, const City &b) { return a.id < b.id; });
    if (begin == end) return std::nullopt;
    QList<KyrelDatacenters> out;
    for (auto city = begin; city != end; ++city)
        for (quint32 i = city->first; i < city->first + city->count; ++i)
            out.append(record(entries_[i]));
    return out;
}

QList<KyrelDatacenters> PackedDataCenters::withIds(const QSet<qint64> &ids) const {
    QList<KyrelDatacenters> out;
    for (const Entry &entry : entries_)
        if (ids.contains(entry.id)) out.append(record(entry));
    return out;
}

quint32 PackedDataCenters::putEndpoints(const QList<KyrelEndpoint> &endpoints) {
    QString key;
    for (const KyrelEndpoint &e : endpoints) {
        // The key spells out the endpoints with separators between fields and after each endpoint.
        // An absent keepalive is written as -1, so it differs from a keepalive of 0. Two data
        // centres that both list UDP 1194 and TCP 443 with equal details get the same index.
        key += e.protocol + u'\x1f' + QString::number(e.port) + u'\x1f';
        if (e.scramble) key += e.scramble->method + u'\x1f' + e.scramble->key;
        key += u'\x1f' + e.publicKey.value_or(QString()) + u'\x1f' + e.allowedIPs.join(u',') + u'\x1f' +
               e.presharedKey.value_or(QString()) + u'\x1f' +
               QString::number(e.persistentKeepalive.value_or(-1)) + u'\x1f' +
               QString::number(e.mtu.value_or(-1)) + u'\x1e';
    }
    const auto found = endpointIndex_.constFind(key);
    if (found != endpointIndex_.constEnd()) return *found;
    const auto index = quint32(endpointLists_.size());
    endpointLists_.append(endpoints);
    endpointIndex_.insert(key, index);
    return index;
}

KyrelDatacenters PackedDataCenters::record(const Entry &entry) const {
    KyrelDatacenters dc;
    dc.dataCenterId = entry.id;
    dc.ip = texts_.at(entry.ip);
    dc.hostname = texts_.at(entry.hostname);
    dc.nasIdentifier = texts_.at(entry.nasIdentifier);
    // QList shares its data until written to, so records with the same endpoints share one copy.
    dc.endpoints = endpointLists_[entry.endpoints];
    return dc;
}

} // namespace vorlan::sdk
