#pragma once
// A row of a location list: the location and what kind of row shows it. The
// row kind decides what a favourite click stores.
#include "app/inventory/model/Server.h"

#include <QMetaType>

namespace vorlan::locations {

// RowView.RowType, cases in this order.
enum class RowType { Recent = 0, Favorite, Country, City, FastestServer, NotSet, DedicatedIp };

struct ListItem {
    inventory::ServerPtr server;
    RowType rowType = RowType::NotSet;
};

// The row kind a location gets in the Locations and cities lists.
inline RowType rowTypeFor(const inventory::Server &server) {
    switch (server.type()) {
    case inventory::ServerType::Country:
        return RowType::Country;
    case inventory::ServerType::City:
        return RowType::City;
    case inventory::ServerType::FastestServer:
        return RowType::FastestServer;
    case inventory::ServerType::DedicatedIp:
        return RowType::DedicatedIp;
    case inventory::ServerType::Shortcut:
        return RowType::NotSet;
    }
    return RowType::NotSet;
}

} // namespace vorlan::locations

Q_DECLARE_METATYPE(vorlan::locations::RowType)
