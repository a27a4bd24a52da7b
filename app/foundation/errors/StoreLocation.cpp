/*
 * Gives the store's folder and the support host, which the environment can override; a variable
 * set but empty counts as unset.
 */
#include "app/foundation/errors/StoreLocation.h"

#include "app/foundation/BundleConfig.h"

namespace vorlan::errors {

QString defaultStoreDirectory() {
    return foundation::MainBundle::applicationSupportPath();
}

QString supportHost() {
    const QString configured = qEnvironmentVariable("VORLAN_SUPPORT_HOST");
    return configured.isEmpty() ? QString::fromLatin1(kBuiltInSupportHost) : configured;
}

} // namespace vorlan::errors
