// VORLANVPNLauncher: the login item of the main application.
#include "launcher/LoginLauncher.h"
#include "platform/Bundle.h"
#include "platform/DistributedNotificationCenter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <cstdio>

using namespace vorlan;

namespace {

// $VORLAN_LAUNCHER_BUNDLE_DIR, else <exe>/../share/vorlan/launcher, else the source tree.
QString launcherBundleDirectory() {
    // A set variable wins without a look at what the folder holds; the installed folder counts
    // only if its Info.plist exists. For a launcher in /usr/bin that is
    // /usr/bin/../share/vorlan/launcher.
    const QString fromEnvironment = qEnvironmentVariable("VORLAN_LAUNCHER_BUNDLE_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    const QString installed =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/vorlan/launcher"));
    if (QFileInfo::exists(installed + QStringLiteral("/Info.plist"))) return installed;
    return QStringLiteral(VORLAN_LAUNCHER_SOURCE_BUNDLE);
}

} // namespace

int main(int argc, char **argv) {
    // Comes first because applicationDirPath() and the parser below need the application object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VORLAN_LAUNCHER_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Starts VORLAN VPN at login (from the autostart entry the application writes) unless it is running."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption applicationOption(
        QStringLiteral("application"),
        QStringLiteral("Program to start instead of the installed application."), QStringLiteral("path"));
    parser.addOption(applicationOption);
    // Ends the process itself on --help, --version or an unknown option, so nothing below runs
    // then.
    parser.process(app);

    platform::Bundle bundle(launcherBundleDirectory());
    auto settings = launcher::settingsFromInfo(bundle.infoDictionary());
    if (!settings) {
        std::fprintf(stderr, "VORLANVPNLauncher: %s\n", qPrintable(settings.error().message));
        return 1;
    }
    // --application replaces only the program; the identifier from Info.plist still decides
    // whether anything is started.
    const QString program = parser.isSet(applicationOption)
                                ? parser.value(applicationOption)
                                : launcher::applicationPath(QCoreApplication::applicationDirPath(),
                                                            settings.value().applicationName);

    launcher::LoginLauncher::Seams seams;
    // With no session bus the application counts as not running and is started. The order of the
    // tests matters: interface() is null without a connection.
    seams.isRunning = [](const QString &busName) {
        auto bus = QDBusConnection::sessionBus();
        return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(busName).value();
    };
    // Detached, so the application lives on when the launcher quits.
    seams.startApplication = [](const QString &path) { return QProcess::startDetached(path, {}); };
    seams.observe = [](const QString &name, const QString &object, std::function<void()> onKill) {
        return platform::DistributedNotificationCenter::shared().addObserver(
                   name, object, [onKill](const QString &, const QString &) { onKill(); }) != 0;
    };
    seams.quit = [] { QCoreApplication::quit(); };

    // A local of main, so it is still there when the observer's callback fires inside app.exec().
    launcher::LoginLauncher loginLauncher(settings.value(), program, std::move(seams));
    // quit() has no effect before exec() runs, so this return is what ends the process when the
    // application already runs.
    if (!loginLauncher.finishLaunching()) return 0;

    // Let the application find us running, by our own identifier. Only now: the
    // quit observer is in place, so whoever sees the name can also make us quit.
    const QString ownIdentifier = bundle.object(QStringLiteral("CFBundleIdentifier")).toString();
    if (!ownIdentifier.isEmpty() && QDBusConnection::sessionBus().isConnected())
        QDBusConnection::sessionBus().registerService(ownIdentifier);
    return app.exec();
}
