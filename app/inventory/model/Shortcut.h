#pragma once
// Details of a shortcut entry; stored and restored, never interpreted here.
#include <QString>
#include <array>
#include <optional>

namespace vorlan::inventory {

struct Shortcut {
    enum class Type { Shortcut, Country, Link }; // raw texts = case names

    struct BackgroundColor {
        double red = 0;
        double green = 0;
        double blue = 0;
        bool operator==(const BackgroundColor &) const = default;

        // The nine colours a shortcut without a stored colour picks from.
        static const std::array<BackgroundColor, 9> &palette();
        static BackgroundColor random();
    };

    std::optional<QString> url;
    std::optional<QString> country;
    std::optional<qint64> id;
    std::optional<QString> slug;
    std::optional<QString> availableCountries;
    Type type = Type::Country;
    BackgroundColor color = BackgroundColor::random();
    std::optional<bool> consent;

    bool operator==(const Shortcut &) const = default;
};

QString rawValue(Shortcut::Type type);
std::optional<Shortcut::Type> shortcutTypeFromRawValue(const QString &raw);

} // namespace vorlan::inventory
