#pragma once
// Whether a rule listing names an IP address: parsed and compared token by
// token, so a dot is a dot and "10.0.0.1" is not found inside "10.0.0.10".
#include <QString>

namespace vorlan::helper {

bool listingContainsAddress(const QString &listing, const QString &address);

} // namespace vorlan::helper
