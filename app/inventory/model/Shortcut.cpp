/*
 * Supplies the palette and random pick behind a shortcut's default colour, and maps shortcut types
 * to their stored texts and back. The default member value in Shortcut calls random(), which draws
 * from palette(), so two default-constructed shortcuts can differ in colour.
 */
#include "app/inventory/model/Shortcut.h"

#include <QRandomGenerator>

namespace vorlan::inventory {

const std::array<Shortcut::BackgroundColor, 9> &Shortcut::BackgroundColor::palette() {
    static const std::array<BackgroundColor, 9> colors = [] {
        const int rgb[9][3] = {{9, 69, 49},    {16, 120, 150}, {130, 147, 86},
                               {60, 100, 120}, {67, 171, 201}, {181, 198, 137},
                               {188, 161, 54}, {194, 87, 26},  {154, 38, 23}};
        std::array<BackgroundColor, 9> out{};
        // Dividing by a double scales each channel to 0..1, so 69 becomes about 0.27; integer
        // division would give 0.
        for (int i = 0; i < 9; ++i)
            out[i] = {rgb[i][0] / 255.0, rgb[i][1] / 255.0, rgb[i][2] / 255.0};
        return out;
    }();
    return colors;
}

Shortcut::BackgroundColor Shortcut::BackgroundColor::random() {
    const auto &colors = palette();
    // bounded() draws without modulo bias.
    return colors[QRandomGenerator::system()->bounded(static_cast<quint32>(colors.size()))];
}

QString rawValue(Shortcut::Type type) {
    switch (type) {
    case Shortcut::Type::Shortcut:
        return QStringLiteral("Shortcut");
    case Shortcut::Type::Country:
        return QStringLiteral("Country");
    case Shortcut::Type::Link:
        return QStringLiteral("Link");
    }
    return QStringLiteral("Country");
}

std::optional<Shortcut::Type> shortcutTypeFromRawValue(const QString &raw) {
    // Searching through rawValue() keeps the texts in one place. A new type must join this list
    // too, or its text is not read back.
    for (auto type : {Shortcut::Type::Shortcut, Shortcut::Type::Country, Shortcut::Type::Link})
        if (rawValue(type) == raw) return type;
    return std::nullopt;
}

} // namespace vorlan::inventory
