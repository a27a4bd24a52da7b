#pragma once
// The location lists' rows (app/inventory/model/ListItem.h; the dashboard's
// side panel uses the same rows).
#include "app/inventory/model/ListItem.h"

namespace vorlan::locations {

using inventory::ListItem;
using inventory::RowType;
using inventory::rowTypeFor;

} // namespace vorlan::locations
