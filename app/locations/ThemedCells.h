#pragma once
// The application's images and palette for the location rows: real flags,
// the app's glyphs and the named colours of the current appearance.
#include "app/locations/LocationCells.h"

namespace vorlan::locations {

CellResources themedCellResources();

} // namespace vorlan::locations
