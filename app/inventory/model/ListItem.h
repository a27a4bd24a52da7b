#pragma once
// A row of a location list: the location and what kind of row shows it. The
// row kind decides what a favourite click stores and how a pick is recorded.
#include "app/inventory/model/Server.h"

#include <QMetaType>

namespace vorlan::inventory {

// RowView.RowType, cases in this order.
enum class RowType { Recent = 0, Favorite, Country, City, FastestServer, NotSet, DedicatedIp };

struct ListItem {
    ServerPtr server;
    RowType rowType = RowType::NotSet;
};

// The row kind a location gets in the Locations and cities lists.
inline RowType rowTypeFor(const Server &server) {
    switch (server.type()) {
    case ServerType::Country:
        return RowType::Country;
    case ServerType::City:
        return RowType::City;
    case ServerType::FastestServer:
        return RowType::FastestServer;
    case ServerType::DedicatedIp:
        return RowType::DedicatedIp;
    case ServerType::Shortcut:
        return RowType::NotSet;
    }
    return RowType::NotSet;
}

} // namespace vorlan::inventory

Q_DECLARE_METATYPE(vorlan::inventory::RowType)
