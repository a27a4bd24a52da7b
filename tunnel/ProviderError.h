#pragma once
// An error with the user information the OpenVPN client attaches (fatal flag,
// the engine's message).
#include "platform/Error.h"

#include <QVariantMap>

namespace vorlan::tunnel {

struct ProviderError {
    Error error;
    QVariantMap userInfo;
    bool operator==(const ProviderError &) const = default;
};

} // namespace vorlan::tunnel
