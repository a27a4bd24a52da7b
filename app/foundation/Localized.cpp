/*
 * Looks up interface texts in the Qt translation context "Localizable" and rewrites English date
 * patterns for other languages.
 */
#include "app/foundation/Localized.h"

#include <QCoreApplication>

namespace vorlan::foundation {

QString localized(const char *key) {
    return QCoreApplication::translate("Localizable", key);
}

QString localizedOr(const char *key, const char *fallback) {
    const QString text = localized(key);
    return text == QLatin1String(key) ? QString::fromUtf8(fallback) : text;
}

QString localDateFormat(const QLocale &locale, const QString &monthFirst) {
    if (locale.language() == QLocale::English || locale.language() == QLocale::C) return monthFirst;
    // The long month name: Polish (and others) take its genitive after a day.
    QString format = monthFirst;
    // The long pattern goes first because it contains the short one: done the other way round,
    // "MMMM dd, yyyy" would become "Md MMMM yyyy".
    format.replace(QStringLiteral("MMMM dd, yyyy"), QStringLiteral("d MMMM yyyy"));
    format.replace(QStringLiteral("MMM dd, yyyy"), QStringLiteral("d MMMM yyyy"));
    return format;
}

} // namespace vorlan::foundation
