/*
 * Reads the launcher's settings out of an Info.plist dictionary, builds the path of the program to
 * start and runs the launch steps. The checked identifier serves twice: as the name looked up to
 * see whether the application runs, and as the object its quit notification must carry. The bus,
 * the process start and the event loop are reached only through the Seams callbacks, and an empty
 * callback skips its step.
 */
#include "launcher/LoginLauncher.h"

#include <QDir>

namespace vorlan::launcher {

namespace {
Error settingsError(const QString &key) {
    return Error{QStringLiteral("Launcher"), 1, QStringLiteral("Info.plist needs the text \"%1\"").arg(key)};
}
} // namespace

Result<LauncherSettings> settingsFromInfo(const std::optional<QVariantMap> &info) {
    if (!info)
        return Error{QStringLiteral("Launcher"), 2, QStringLiteral("Info.plist is missing or unreadable")};
    LauncherSettings settings;
    const QVariant identifier = info->value(QString::fromLatin1(kApplicationIdentifierKey));
    const QVariant name = info->value(QString::fromLatin1(kApplicationNameKey));
    // An absent key gives an invalid QVariant, so the type test refuses it too. Without that test
    // the number 4 would pass, since toString() makes it "4".
    if (identifier.typeId() != QMetaType::QString || identifier.toString().isEmpty())
        return settingsError(QString::fromLatin1(kApplicationIdentifierKey));
    if (name.typeId() != QMetaType::QString || name.toString().isEmpty())
        return settingsError(QString::fromLatin1(kApplicationNameKey));
    settings.applicationIdentifier = identifier.toString();
    settings.applicationName = name.toString();
    // The name is a file name, never a path.
    if (settings.applicationName.contains(QLatin1Char('/')) ||
        settings.applicationName.startsWith(QLatin1Char('.')))
        return settingsError(QString::fromLatin1(kApplicationNameKey));
    return settings;
}

QString applicationPath(const QString &launcherExecutableDir, const QString &applicationName) {
    return QDir(launcherExecutableDir).filePath(applicationName);
}

LoginLauncher::LoginLauncher(LauncherSettings settings, QString program, Seams seams)
    : settings_(std::move(settings)), program_(std::move(program)), seams_(std::move(seams)) {}

bool LoginLauncher::finishLaunching() {
    if (seams_.isRunning && seams_.isRunning(settings_.applicationIdentifier)) {
        if (seams_.quit) seams_.quit();
        return false;
    }
    // Observed before the start, so a notification the application posts at once is not missed.
    // The callback keeps this, so the launcher object must outlive the observer.
    if (seams_.observe) {
        seams_.observe(QString::fromLatin1(kKillLauncherNotification), settings_.applicationIdentifier,
                       [this] {
                           if (seams_.quit) seams_.quit();
                       });
    }
    if (seams_.startApplication) seams_.startApplication(program_);
    return true;
}

} // namespace vorlan::launcher
