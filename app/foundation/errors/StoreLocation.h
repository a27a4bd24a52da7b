#pragma once
// Where the shared store and the support link live; both are settings.
#include <QString>

namespace vorlan::errors {

// The application's data folder (Bundle.applicationSupportURL).
QString defaultStoreDirectory();

// The support centre host of the built-in fallback's link: $VORLAN_SUPPORT_HOST
// when set, else the operator's default.
// The catalogue's links are written against the built-in host.
inline constexpr const char *kBuiltInSupportHost = "https://support.vorlan.example";
QString supportHost();

} // namespace vorlan::errors
