#pragma once
// The object of "RequestTroubleshootForUTC": the failed attempt's analytics
// properties and the catalogue's error, each absent when not known.
#include "app/foundation/errors/AppError.h"

#include <QVariantMap>
#include <optional>

namespace vorlan::foundation {

struct TroubleshootRequest {
    std::optional<QVariantMap> utcProperties;
    std::optional<AppError> error;
};

} // namespace vorlan::foundation
