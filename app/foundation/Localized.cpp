#include "app/foundation/Localized.h"

#include <QCoreApplication>

namespace vorlan::foundation {

QString localized(const char *key) {
    return QCoreApplication::translate("Localizable", key);
}

} // namespace vorlan::foundation
