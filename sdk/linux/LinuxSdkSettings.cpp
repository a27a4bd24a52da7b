#include "sdk/linux/LinuxSdkSettings.h"

#include "platform/UserDefaults.h"

#include <QFile>

namespace vorlan::sdk {
namespace {

QString setting(const char *environment, const char *key, const QString &fallback) {
    const QString fromEnvironment = qEnvironmentVariable(environment);
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    if (auto defaults = platform::UserDefaults::standard())
        if (auto stored = defaults->stringForKey(QString::fromLatin1(key)); stored && !stored->isEmpty())
            return *stored;
    return fallback;
}

} // namespace

LinuxSdkSettings LinuxSdkSettings::fromEnvironment() {
    LinuxSdkSettings s;
    s.inventoryURL = setting(kInventoryURLEnvironment, kInventoryURLKey, s.inventoryURL);
    s.tunnelProgram = setting(kTunnelProgramEnvironment, kTunnelProgramKey, s.tunnelProgram);
    const QString caFile = setting(kInventoryCAEnvironment, kInventoryCAKey, QString());
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (file.open(QIODevice::ReadOnly)) s.inventoryCaPem = file.readAll();
    }
    return s;
}

} // namespace vorlan::sdk
