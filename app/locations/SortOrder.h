#pragma once
// Orders of the location lists. The list models' sort descriptors name the
// location keys "name", "priority" and "latency"; each order below is one
// fixed set of them.
#include <QList>
#include <QString>

namespace vorlan::locations {

struct SortDescriptor {
    QString key;
    bool ascending = true;
    bool operator==(const SortDescriptor &) const = default;
};
using SortDescriptors = QList<SortDescriptor>;

enum class SortOrder {
    Name,     // "name" ascending
    Rank,     // "priority" descending, "name" ascending
    Ping,     // "latency" ascending, "priority" descending, "name" ascending
    CityPing, // "latency" ascending, "name" ascending
    Source,   // as given
};

SortDescriptors descriptorsFor(SortOrder order);

// SortOption: the choice the sort popovers send.
enum class SortOption { Alphabetical = 0, Popularity = 1, Ping = 2 };

} // namespace vorlan::locations
