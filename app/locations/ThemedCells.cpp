#include "app/locations/ThemedCells.h"

#include "app/ui/Images.h"
#include "app/ui/Palette.h"

namespace vorlan::locations {

CellResources themedCellResources() {
    CellResources r;
    r.image = [](const QString &name) -> QIcon {
        // Glyph names first; any other name is a country code.
        if (ui::Images::contains(name)) return ui::Images::icon(name);
        if (name.size() <= 3 && !name.isEmpty()) return ui::Images::flagIcon(name);
        return QIcon();
    };
    // Read at paint time, so a theme switch repaints in the new colours.
    r.colour = [](CellColour role) -> QColor {
        switch (role) {
        case CellColour::Text:
            return ui::themeColor(QStringLiteral("Text"));
        case CellColour::SecondaryText:
            return ui::themeColor(QStringLiteral("SecondaryText"));
        case CellColour::Background:
            return ui::themeColor(QStringLiteral("CardBackground"));
        case CellColour::HoveredBackground:
            return ui::themeColor(QStringLiteral("ControlBackground"));
        case CellColour::SelectedBackground:
            return ui::themeColor(QStringLiteral("SelectionFill"));
        case CellColour::Accent:
            return ui::themeColor(QStringLiteral("ThemeColor"));
        }
        return QColor();
    };
    return r;
}

} // namespace vorlan::locations
