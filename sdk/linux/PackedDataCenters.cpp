/*
 * Stores the data centres of many cities compactly and rebuilds full records on demand. add()
 * appends a city's records to one flat array and notes the slice; texts go into one byte buffer
 * behind their length, and endpoint lists are kept once per distinct key. finish() belongs after
 * the last add() and before the first of(), whose binary search needs the sorted cities. withIds()
 * scans all entries and doesn't depend on that order.
 */
#include "sdk/linux/PackedDataCenters.h"

#include <algorithm>
#include <limits>

namespace vorlan::sdk {

bool PackedDataCenters::add(qint64 cityId, const QList<KyrelDatacenters> &datacenters) {
    // A city without data centres gets no slice, so of() answers nullopt for it, as for an unknown
    // id.
    if (datacenters.isEmpty()) return true;
    // Offsets are 32 bits: far beyond any operator's list.
    constexpr qsizetype kLimit = std::numeric_limits<quint32>::max() / 2;
    // Checked before anything is written, so a refused call leaves the store as it was. Half the
    // 32-bit range leaves room for this city's own texts, which aren't counted yet.
    if (qsizetype(entries_.size()) + datacenters.size() > kLimit || texts_.size() > kLimit) return false;
    cities_.push_back({cityId, quint32(entries_.size()), quint32(datacenters.size())});
    for (const KyrelDatacenters &dc : datacenters)
        entries_.push_back({dc.dataCenterId, putText(dc.ip), putText(dc.hostname), putText(dc.nasIdentifier),
                            putEndpoints(dc.endpoints)});
    return true;
}

void PackedDataCenters::finish() {
    // Adding the same id twice makes two slices; the stable sort keeps them in call order, and
    // of() joins them.
    std::stable_sort(cities_.begin(), cities_.end(), [](const City &a, const City &b) { return a.id < b.id; });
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

quint32 PackedDataCenters::putText(const std::optional<QString> &text) {
    // 0 stands for no text, so a real one must start past the first byte. An empty text is
    // something else: it is stored as a single zero length byte.
    if (!text) return 0;
    const QByteArray utf8 = text->toUtf8();
    const auto at = quint32(texts_.size());
    // Seven bits a byte, lowest first, the high bit set while more follow: 300 becomes 0xAC 0x02,
    // and textAt() reads back 44 + (2 << 7) = 300. The length counts UTF-8 bytes, not characters.
    for (quint64 length = quint64(utf8.size());; length >>= 7) {
        if (length < 0x80) {
            texts_.append(char(length));
            break;
        }
        texts_.append(char(0x80 | (length & 0x7f)));
    }
    texts_.append(utf8);
    return at;
}

std::optional<QString> PackedDataCenters::textAt(quint32 at) const {
    if (at == 0) return std::nullopt;
    quint64 length = 0;
    int shift = 0;
    qsizetype i = at;
    for (;; shift += 7) {
        const auto byte = quint8(texts_[i++]);
        length |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80)) break;
    }
    return QString::fromUtf8(texts_.constData() + i, qsizetype(length));
}

quint32 PackedDataCenters::putEndpoints(const QList<KyrelEndpoint> &endpoints) {
    QString key;
    // Control characters mark where a field (0x1f) and an endpoint (0x1e) end, so neighbouring
    // values don't run together in the key.
    for (const KyrelEndpoint &e : endpoints) {
        key += e.protocol + u'\x1f' + QString::number(e.port) + u'\x1f';
        if (e.scramble) key += e.scramble->method + u'\x1f' + e.scramble->key;
        key += u'\x1f' + e.publicKey.value_or(QString()) + u'\x1f' + e.allowedIPs.join(u',') + u'\x1e';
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
    dc.ip = textAt(entry.ip);
    dc.hostname = textAt(entry.hostname);
    dc.nasIdentifier = textAt(entry.nasIdentifier);
    dc.endpoints = endpointLists_[entry.endpoints];
    return dc;
}

} // namespace vorlan::sdk
