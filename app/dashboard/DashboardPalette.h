#pragma once
// The colours behind the asset names the dashboard uses: the app's palette
// (app/ui), in the light or dark look shown.
#include <QColor>
#include <QString>

namespace vorlan::dashboard {

// An unknown name gives an invalid colour (the step that needs it is skipped).
QColor assetColor(const QString &name);

} // namespace vorlan::dashboard
