#pragma once
// Country names in the interface language, from the iso-codes package (its
// ISO 3166-1 list and that list's gettext catalogue for the language).
// English, an unknown code or a missing catalogue keep the given name.
#include <QString>

namespace vorlan::foundation {

struct CountryNameSource {
    QString isoJson = QStringLiteral("/usr/share/iso-codes/json/iso_3166-1.json");
    // %1: the language code.
    QString catalogue = QStringLiteral("/usr/share/locale/%1/LC_MESSAGES/iso_3166-1.mo");
};

// `code`: ISO 3166-1 alpha-2, any case; `language`: empty for the interface's own.
QString localizedCountryName(const QString &code, const QString &fallback, const QString &language = QString(),
                             const CountryNameSource &source = {});
// `name` in the interface language when it is the country's English name (a
// fastest or recommended location named after its country), else unchanged.
QString localizedIfCountryName(const QString &code, const QString &name, const QString &language = QString(),
                               const CountryNameSource &source = {});

} // namespace vorlan::foundation
