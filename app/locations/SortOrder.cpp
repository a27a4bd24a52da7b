/*
 * Maps each sort order to a fixed descriptor list, built afresh on every call.
 */
#include "app/locations/SortOrder.h"

namespace vorlan::locations {

SortDescriptors descriptorsFor(SortOrder order) {
    const SortDescriptor name{QStringLiteral("name"), true};
    const SortDescriptor priority{QStringLiteral("priority"), false};
    const SortDescriptor latency{QStringLiteral("latency"), true};
    switch (order) {
    case SortOrder::Name:
        return {name};
    case SortOrder::Rank:
        return {priority, name};
    case SortOrder::Ping:
        return {latency, priority, name};
    case SortOrder::CityPing:
        return {latency, name};
    case SortOrder::Source:
        return {};
    }
    // Reached only by a value outside the enumerators, such as a cast integer; it gets no
    // descriptors, like Source.
    return {};
}

} // namespace vorlan::locations
