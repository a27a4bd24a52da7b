/*
 * Fills the deployment settings by asking the environment, then the user defaults, for each value,
 * and turns the answer into a flag or a file's contents where needed; fields not set here keep the
 * struct's defaults.
 */
#include "sdk/linux/LinuxSdkSettings.h"

#include "platform/UserDefaults.h"

#include <QFile>

namespace vorlan::sdk {
namespace {

QString setting(const char *environment, const char *key, const QString &fallback) {
    // An empty variable counts as unset, so it can't blank out a stored value.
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
    const QString ahead = setting(kTunnelAheadEnvironment, kTunnelAheadKey, QString());
    // With no text from either source, a stored value is read as a boolean. Otherwise the text
    // decides: "0", or "false" in any case, turns it off, while other text or no setting at all
    // turns it on.
    if (auto defaults = platform::UserDefaults::standard();
        ahead.isEmpty() && defaults && defaults->contains(QString::fromLatin1(kTunnelAheadKey)))
        s.tunnelAhead = defaults->boolForKey(QString::fromLatin1(kTunnelAheadKey));
    else
        s.tunnelAhead =
            ahead != QLatin1String("0") && ahead.compare(QLatin1String("false"), Qt::CaseInsensitive);
    s.tunnelAheadDelay = std::chrono::milliseconds(1000);
    const QString caFile = setting(kInventoryCAEnvironment, kInventoryCAKey, QString());
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (file.open(QIODevice::ReadOnly)) s.inventoryCaPem = file.readAll();
    }
    return s;
}

} // namespace vorlan::sdk
