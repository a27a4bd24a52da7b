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

} // namespace vorlan::foundation
