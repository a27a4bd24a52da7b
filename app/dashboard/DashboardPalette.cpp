/*
 * Looks the dashboard's colour names up in the app's shared palette.
 */
#include "app/dashboard/DashboardPalette.h"

#include "app/ui/Palette.h"

namespace vorlan::dashboard {

QColor assetColor(const QString &name) {
    return ui::themeColor(name);
}

} // namespace vorlan::dashboard
