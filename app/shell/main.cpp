// VORLANVPN: the main application (tray item and windows).
#include "app/account/OAuthService.h"
#include "app/account/VORLANVPNService.h"
#include "app/account/screens/AccountScreens.h"
#include "app/api/AppManager.h"
#include "app/api/Networking.h"
#include "app/api/Reachability.h"
#include "app/dashboard/DashboardScreen.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/BundleConfig.h"
#include "app/foundation/Localized.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/AnalyticsSettings.h"
#include "app/foundation/analytics/MixpanelClient.h"
#include "app/foundation/errors/AppError.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/shell/AccountBindings.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/LoginItem.h"
#include "app/shell/Screens.h"
#include "app/shell/SdkVpnControl.h"
#include "app/shell/ShellControllers.h"
#include "app/shell/SignInRoad.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StatusMenuOptionsHandler.h"
#include "app/shell/MainTab.h"
#include "app/ui/ControllerRegistry.h"
#include "app/ui/PreConnectGate.h"
#include "app/ui/ValueTransformers.h"
#include "app/ui/WidgetAlertPresenter.h"
#include "app/vpn/Kyrel.h"
#include "platform/Bundle.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTimer>
#include <atomic>

using namespace vorlan;

namespace {

QElapsedTimer processClock; // started before anything else

QString localizedText(const char *key) {
    return foundation::localized(key);
}

// A local stack's certificate authority (VORLAN_API_CA_FILE), trusted for
// the operator's hosts besides the system's; verification stays on.
void trustExtraAuthority() {
    const QString path = qEnvironmentVariable("VORLAN_API_CA_FILE");
    if (path.isEmpty()) return;
    QFile file(path);
    const QList<QSslCertificate> extra =
        file.open(QIODevice::ReadOnly) ? QSslCertificate::fromData(file.readAll()) : QList<QSslCertificate>{};
    if (extra.isEmpty()) {
        qWarning() << "[Shell] VORLAN_API_CA_FILE holds no certificate; not trusted";
        return;
    }
    // Setting authorities ends the on-demand loading of the system's, so
    // they are listed with ours.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

bool sdkSettingsPresent(const foundation::BundleConfig &bundle) {
    for (const auto &result : {bundle.sdkSecretKey(), bundle.packetTunnelIdentifier(),
                               bundle.packetTunnelGroup(), bundle.wireguardPacketTunnelIdentifier()}) {
        if (!result) {
            qWarning() << "[Shell] VPN SDK not set up:" << result.error().message;
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    processClock.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VORLANVPN"));
    QApplication::setQuitOnLastWindowClosed(false);
    trustExtraAuthority();
    ui::registerValueTransformers();
    // The gate's "show the dashboard / tabs" requests name our tab type.
    ui::BaseViewController::setShowControllerPoster([](int tab) {
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(shell::kAppShowController),
                                                           shell::MainTab(tab));
    });

    // One instance per user: a second start hands over its redirect and ends.
    shell::SingleInstance instance(shell::SingleInstance::defaultServerName());
    if (instance.handOverToRunningInstance(QApplication::arguments())) return 0;
    if (!instance.listen()) qWarning() << "[Shell] single-instance socket unavailable";

    const foundation::BundleConfig bundle = foundation::BundleConfig::main();
    const QString applicationId = bundle.applicationBundleIdentifier().ok()
                                      ? bundle.applicationBundleIdentifier().value()
                                      : QStringLiteral("com.vorlan.vpn.mac");
    const QString launcherId =
        bundle.launcherBundleIdentifier().ok() ? bundle.launcherBundleIdentifier().value() : QString();
    auto sessionBus = QDBusConnection::sessionBus();
    if (sessionBus.isConnected())
        sessionBus.registerService(applicationId); // the launcher looks for it
    else
        qWarning() << "[Shell] no session bus: the login launcher cannot see this instance";

    // Heard from the start, so the routing screen made after the splash
    // still learns that the SDK is set up.
    auto sdkInitialized = std::make_shared<std::atomic<bool>>(false);
    const platform::ObserverToken sdkInitializedToken =
        platform::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(vpn::notifications::kSDKInitialized),
            [sdkInitialized](const platform::Notification &) { *sdkInitialized = true; });

    auto alerts = std::make_shared<ui::WidgetAlertPresenter>();
    ui::AlertPresenter::setShared(alerts);
    auto vpn = std::make_shared<shell::SdkVpnControl>();
    auto defaults = platform::UserDefaults::standard();
    const bool canSetUpSdk = sdkSettingsPresent(bundle);
    account::AccountEnvironment::setCurrent(shell::makeAccountEnvironment({vpn, alerts, localizedText}));
    // The web sign-in completes here, whichever way its redirect arrives.
    auto signIn = shell::SignInRoad::install(alerts);

    // Core set-up: reachability, analytics, the SDK.
    shell::StatusMenuOptionsHandler::Collaborators core;
    core.startReachability = [] {
        if (auto source = api::makeSystemReachabilitySource())
            api::Networking::shared().startListeningReachability(std::move(source));
    };
    core.initializeAnalytics = [defaults] {
        const auto settings = analytics::AnalyticsSettings::read(*defaults);
        const QString dir =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/analytics");
        QDir().mkpath(dir);
        analytics::MixpanelClient::initializeMain(settings.serverUrl, settings.projectToken, dir,
                                                  std::chrono::seconds(60));
    };
    core.configureSDK = [canSetUpSdk] {
        if (canSetUpSdk) vpn::Kyrel::configureSDK(foundation::User());
    };
    core.vpn = vpn;
    core.alerts = alerts;
    core.localized = localizedText;
    core.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    core.logout = [] {
        account::VORLANVPNService::logout(std::make_shared<foundation::User>(),
                                          analytics::EventTracker::makeDefault());
    };
    shell::StatusMenuOptionsHandler optionsHandler(core);

    // Screens.
    auto window = std::make_unique<shell::MainWindowController>();
    QPointer<shell::MainWindowController> windowRef(window.get());
    auto preference = std::make_shared<foundation::PreservedPreferences>();
    auto requestQuit = std::make_shared<std::function<void()>>();
    auto environment = std::make_shared<shell::ShellEnvironment>();
    environment->alerts = alerts;
    environment->preference = preference;
    environment->signIn = signIn;
    environment->modelCollaborators = [vpn, preference, bundle, alerts] {
        shell::InitialModel::Collaborators c;
        c.appPreferences = std::make_shared<foundation::AppPreferences>();
        c.preference = preference;
        c.user = std::make_shared<foundation::User>();
        c.vpn = vpn;
        c.runningVersion = bundle.shortVersion().ok() ? bundle.shortVersion().value() : QString();
        c.bundleDataStoreVersion = bundle.dataStoreVersion().ok() ? bundle.dataStoreVersion().value() : 0;
        c.logout = [] {
            account::VORLANVPNService::logout(std::make_shared<foundation::User>(),
                                              analytics::EventTracker::makeDefault());
        };
        return c;
    };
    environment->menuCollaborators = [vpn, defaults, windowRef, requestQuit] {
        shell::StatusMenuModel::Collaborators c;
        c.vpn = vpn;
        c.appDefaults = defaults;
        c.localized = localizedText;
        c.canConnect = [] { return ui::BaseViewController::canConnect(); };
        c.clearLastVPNStateConnected = [] { api::AppManager::shared().lastVPNStateConnected = false; };
        c.makeAppVisible = [windowRef] {
            if (!windowRef) return;
            windowRef->showNormal();
            windowRef->raise();
            windowRef->activateWindow();
        };
        c.quit = [requestQuit] {
            if (*requestQuit) (*requestQuit)();
        };
        return c;
    };
    environment->sdkInitializedEarlier = [sdkInitialized] { return sdkInitialized->load(); };
    // The screens of the other parts, then the shell's own, which use them.
    account::screens::registerAccountScreens(ui::ControllerRegistry::shared());
    dashboard::registerDashboardScreens(ui::ControllerRegistry::shared());
    shell::registerShellControllers(environment);

    instance.activate = [windowRef] {
        if (!windowRef) return;
        windowRef->showNormal();
        windowRef->raise();
        windowRef->activateWindow();
    };
    instance.openRedirect = [](const QUrl &url) {
        if (!account::OAuthService::shared().handleRedirect(url))
            qWarning() << "[Shell] ignored an address that is not the sign-in redirect";
    };
    // Started by the scheme handler with nobody running: the redirect is ours.
    for (const QUrl &url : shell::SingleInstance::redirectsIn(QApplication::arguments()))
        QTimer::singleShot(0, &app, [url, &instance] { instance.openRedirect(url); });

    // The application delegate's launch sequence.
    shell::AppDelegate::Collaborators d;
    d.defaults = defaults;
    d.vpn = vpn;
    d.alerts = alerts;
    d.versionAndBuild = bundle.versionAndBuild().ok() ? bundle.versionAndBuild().value() : QString();
    d.applicationId = applicationId;
    d.launcherId = launcherId;
    d.processStartTime = 0;
    d.now = [] { return processClock.elapsed() / 1000.0; };
    d.prepareLanguage = [] { i18n::LanguageManager::shared(); };
    d.importErrors = [] {
        if (auto status = AppError::importErrorCatalogue(); !status)
            qWarning() << "[Shell]" << status.error().message;
    };
    d.configureSDK = core.configureSDK;
    d.track = [](const QString &event, const QVariantMap &properties) {
        if (auto known = analytics::eventFromName(event))
            analytics::EventTracker::makeDefault()->track(*known, properties);
    };
    d.isRunning = [](const QString &busName) {
        auto bus = QDBusConnection::sessionBus();
        return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(busName).value();
    };
    d.postDistributed = [](const QString &name, const QString &object) {
        platform::DistributedNotificationCenter::shared().post(name, object);
    };
    d.launchAtLoginPreference = [preference] { return preference->launchOnStartUp(); };
    d.setLaunchAtLogin = [](bool enabled) {
        const QString launcher =
            QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("VORLANVPNLauncher"));
        shell::LoginItem item(
            platform::Bundle::main()->resourcePath(QStringLiteral("autostart/VORLANVPNLauncher.desktop"),
                                                   QStringLiteral("in")),
            launcher);
        if (auto status = item.setEnabled(enabled); !status)
            qWarning() << "[Shell]" << status.error().message;
    };
    d.clearLastVPNStateConnected = [] { api::AppManager::shared().lastVPNStateConnected = false; };
    d.loggedIn = [] { return foundation::User().loggedIn(); };
    d.autoConnectFromSleep = [preference] { return preference->autoConnectFromSleep(); };
    d.localized = localizedText;
    d.replyToTerminate = [](bool quit) {
        if (quit) QApplication::exit(0);
    };
    shell::AppDelegate delegate(d);
    // Quitting goes through the delegate, which asks first while connected.
    *requestQuit = [&delegate] {
        if (delegate.terminateReply() == shell::AppDelegate::TerminateReply::Now) QApplication::quit();
    };

    window->setContentViewController(std::make_unique<shell::SplashViewController>());
    window->show();
    delegate.finishLaunching();
    qInfo() << "[Shell] started";
    const int status = app.exec();
    window.reset();
    return status;
}
