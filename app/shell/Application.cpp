#include "app/shell/Application.h"

#include "app/account/AccountApi.h"
#include "app/account/AppLink.h"
#include "app/account/OAuthService.h"
#include "app/account/ProfileModel.h"
#include "app/account/VORLANVPNService.h"
#include "app/account/screens/AccountScreens.h"
#include "app/api/AccessTokenInterceptor.h"
#include "app/api/ApiEnvironment.h"
#include "app/api/AppManager.h"
#include "app/api/Networking.h"
#include "app/api/Reachability.h"
#include "app/api/WebLink.h"
#include "app/dashboard/ConnectionDetails.h"
#include "app/dashboard/DashboardArea.h"
#include "app/dashboard/DashboardScreen.h"
#include "app/dashboard/KyrelConnect.h"
#include "app/dashboard/StatusMenuController.h"
#include "app/engagement/ConnectionRating.h"
#include "app/engagement/EngagementScreens.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/BundleConfig.h"
#include "app/foundation/Localized.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/foundation/analytics/AnalyticsSettings.h"
#include "app/foundation/analytics/MixpanelClient.h"
#include "app/foundation/errors/AppError.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/foundation/sdkanalytics/MixpanelAnalyticsProvider.h"
#include "app/locations/DedicatedIPStatus.h"
#include "app/locations/LocationScreens.h"
#include "app/locations/LocationValueTransformers.h"
#include "app/locations/ThemedCells.h"
#include "app/settings/GeneralModel.h"
#include "app/settings/PreferencesWindow.h"
#include "app/settings/ProgramsCheck.h"
#include "app/shell/AccountBindings.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KillSwitchRecovery.h"
#include "app/shell/MainTab.h"
#include "app/shell/Screens.h"
#include "app/shell/TabsSidebar.h"
#include "app/shell/SdkVpnControl.h"
#include "app/shell/ShellControllers.h"
#include "app/shell/SignInRoad.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StatusMenuOptionsHandler.h"
#include "app/support/SupportViewController.h"
#include "app/support/TroubleshootViewController.h"
#include "app/support/WebViews.h"
#include "app/ui/Alert.h"
#include "app/ui/ControllerRegistry.h"
#include "app/ui/Keyboard.h"
#include "app/ui/PreConnectGate.h"
#include "app/ui/ThemeNotifier.h"
#include "app/ui/ValueTransformers.h"
#include "app/ui/WidgetAlertPresenter.h"
#include "app/vpn/Kyrel.h"
#include "platform/Bundle.h"
#include "platform/DefaultsRecovery.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/LoginItem.h"
#include "platform/NotificationCenter.h"
#include "platform/WakeListener.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace vorlan::shell {

namespace {

// The add-on sheet's Cancel answer.
constexpr int kAddonSheetCancelled = -1001;
// The kill switch's setting, per account, kept beside the settings store.
constexpr const char *kDurableKillSwitch = ".enableIKS";

QString localizedText(const char *key) {
    return foundation::localized(key);
}

// Settings that could not be read were set aside and started afresh: the user
// hears which, where the old file was kept (or that a file the store did not
// write was left alone and nothing is saved), and that a kill switch that was
// on stays on.
void tellSettingsReset(const std::shared_ptr<ui::AlertPresenter> &alerts) {
    const auto reset = platform::resetOf(*platform::UserDefaults::standard());
    if (!reset || !alerts) return;
    QStringList names;
    for (const QString &key : reset->keys)
        names << key.section(QLatin1Char('.'), -1); // without the account's prefix
    QString message = reset->wholeStore ? localizedText("settings.reset.all")
                                        : localizedText("settings.reset.some %@").replace(
                                              QStringLiteral("%@"), names.join(QStringLiteral(", ")));
    if (!reset->keptAs.isEmpty())
        message += QLatin1Char(' ') + localizedText("settings.reset.kept %@").replace(QStringLiteral("%@"), reset->keptAs);
    if (!reset->leftInPlace.isEmpty())
        message += QLatin1Char(' ') +
                   localizedText("settings.reset.left %@").replace(QStringLiteral("%@"), reset->leftInPlace);
    const auto defaults = platform::UserDefaults::standard();
    if (std::any_of(reset->restored.cbegin(), reset->restored.cend(), [&](const QString &key) {
            return key.endsWith(QLatin1String(kDurableKillSwitch)) && defaults->boolForKey(key);
        }))
        message += QLatin1Char(' ') + localizedText("settings.reset.kill.switch.on");
    qWarning() << "[Shell] settings reset:" << message;
    ui::AlertRequest request;
    request.identifier = QStringLiteral("settingsReset");
    request.title = localizedText("settings.reset.title");
    request.message = message;
    request.style = ui::AlertStyle::Warning;
    request.themedFirstButton = true;
    alerts->present(request, {});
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

// Stores an update-check reply and announces it as "VersionCheckApiResponded".
void handleUpdateReply(const Result<account::CheckUpdateVersionModel> &reply, bool silent) {
    foundation::AppPreferences appPreferences;
    account::VORLANVPNService::handleUpdateCheckResult(reply, silent, appPreferences,
                                                       foundation::MainBundle::shortVersion(),
                                                       [](Result<account::CheckUpdateVersionModel>) {});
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

void bringForward(const QPointer<MainWindowController> &window) {
    if (!window) return;
    window->showNormal();
    window->raise();
    window->activateWindow();
}

// Kill-switch rules left with no app to lift them: SIGTERM quits lifting
// them, and a start with rules but no tunnel asks the user.
void startKillSwitchRecovery(std::shared_ptr<VpnControl> vpn, std::shared_ptr<ui::AlertPresenter> alerts,
                             bool handleTermination) {
    const auto recovery = KillSwitchRecovery::standard(std::move(vpn), std::move(alerts));
    if (handleTermination)
        installTerminationHandler(QCoreApplication::instance(),
                                  [recovery] { KillSwitchRecovery::terminate(recovery); });
    KillSwitchRecovery::reconcileAtStart(recovery);
    // For the process's life.
    static std::vector<platform::ObserverToken> watching;
    watching.push_back(KillSwitchRecovery::watchFailedLifts(recovery));
}

// Runs `then` once, on the main loop, after the window's first paint (or
// after a short wait, should no paint come).
void whenFirstPainted(QWidget *window, std::function<void()> then) {
    class Watch : public QObject {
    public:
        Watch(QWidget *window, std::function<void()> then) : QObject(window), then_(std::move(then)) {
            window->installEventFilter(this);
            QTimer::singleShot(500, this, [this] { fire(); });
        }
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Paint)
                // After this paint and the flush that follows it.
                QTimer::singleShot(0, this, [this] { fire(); });
            return false;
        }

    private:
        void fire() {
            if (!then_) return;
            auto then = std::move(then_);
            then_ = nullptr;
            deleteLater();
            then();
        }
        std::function<void()> then_;
    };
    new Watch(window, std::move(then));
}

} // namespace

// Declared in the order they are needed; destroyed in reverse, the window
// (and with it the screens and the tray item) first.
struct Application::Parts {
    ApplicationOptions options;
    std::unique_ptr<SingleInstance> instance;
    platform::ObserverToken sdkInitializedToken;
    platform::ObserverToken sessionExpiredToken;
    std::shared_ptr<ui::WidgetAlertPresenter> alerts;
    std::shared_ptr<SdkVpnControl> vpn;
    std::shared_ptr<SignInRoad> signIn;
    std::unique_ptr<StatusMenuOptionsHandler> optionsHandler;
    std::shared_ptr<std::function<void()>> requestQuit = std::make_shared<std::function<void()>>();
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<platform::WakeListener> wake;
    std::unique_ptr<MainWindowController> window;
};

Application::Application(ApplicationOptions options) : parts_(std::make_unique<Parts>()) {
    if (!options.browser) options.browser = account::URLOpener::systemBrowser();
    if (!options.now) {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        options.now = [clock] { return clock->elapsed() / 1000.0; };
    }
    parts_->options = std::move(options);
}

Application::~Application() {
    if (!parts_) return;
    api::SessionExpiry::setPresenter({});
    api::SessionExpiry::setLogoutHandler({});
    ui::BaseViewController::setPreferencesSeguePerformer({});
    parts_->sessionExpiredToken.reset();
    parts_->window.reset();
    parts_->wake.reset();
    parts_->delegate.reset();
    *parts_->requestQuit = nullptr;
}

MainWindowController *Application::window() const {
    return parts_->window.get();
}

bool Application::launch() {
    Parts &p = *parts_;
    const ApplicationOptions &options = p.options;
    ui::registerValueTransformers();
    // The lists' flags and stars through the images their rows draw with.
    locations::registerValueTransformers([](const QString &name) {
        const QIcon icon = locations::themedCellResources().image(name);
        return icon.isNull() ? QVariant() : QVariant::fromValue(icon);
    });
    ui::installFocusRing();
    // The gate's "show the dashboard / tabs" requests name our tab type.
    ui::BaseViewController::setShowControllerPoster([](int tab) {
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kAppShowController),
                                                           MainTab(tab));
    });

    // One instance per user: a second start hands over its redirect and ends.
    if (options.singleInstance) {
        p.instance = std::make_unique<SingleInstance>(SingleInstance::defaultServerName());
        if (p.instance->handOverToRunningInstance(options.arguments)) return false;
        if (!p.instance->listen()) qWarning() << "[Shell] single-instance socket unavailable";
    }
    // A start has no connection of its own yet. The flag lives in the
    // process: one an earlier start left set (its tunnel seen up, then
    // dropped) made this start redial at the network's first "reachable".
    api::AppManager::shared().lastVPNStateConnected = false;

    const foundation::BundleConfig bundle = foundation::BundleConfig::main();
    const QString applicationId = bundle.applicationBundleIdentifier().ok()
                                      ? bundle.applicationBundleIdentifier().value()
                                      : QStringLiteral("com.vorlan.vpn.mac");
    const QString launcherId =
        bundle.launcherBundleIdentifier().ok() ? bundle.launcherBundleIdentifier().value() : QString();
    // Heard from the start, so the routing screen made after the splash
    // still learns that the SDK is set up, and what ran at that moment.
    constexpr int kNotReported = -1;
    auto sdkStatusWhenInitialized = std::make_shared<std::atomic<int>>(kNotReported);
    p.sdkInitializedToken = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kSDKInitialized),
        [sdkStatusWhenInitialized](const platform::Notification &) {
            const auto manager = sdk::KyrelManager::sharedInstance();
            *sdkStatusWhenInitialized = manager ? manager->getCurrentVPNStatus() : int(sdk::StatusInvalid);
        });

    p.alerts = std::make_shared<ui::WidgetAlertPresenter>();
    ui::AlertPresenter::setShared(p.alerts);
    p.vpn = std::make_shared<SdkVpnControl>();
    auto defaults = platform::UserDefaults::standard();
    // Before anything reads it: a kill switch that was on survives the store
    // becoming unreadable.
    platform::keepDurably(*defaults, QString::fromLatin1(kDurableKillSwitch));
    const bool canSetUpSdk = sdkSettingsPresent(bundle);
    account::AccountEnvironment::setCurrent(makeAccountEnvironment({p.vpn, p.alerts, localizedText}));
    account::OAuthService::shared().setURLOpener(options.browser);
    // The web sign-in completes here, whichever way its redirect arrives.
    p.signIn = SignInRoad::install(p.alerts);

    // Core set-up: reachability, analytics, the SDK.
    StatusMenuOptionsHandler::Collaborators core;
    core.startReachability = [vpn = std::weak_ptr<SdkVpnControl>(p.vpn)] {
        // While connected a "reachable" report is the tunnel's own: the API client reads the real status.
        auto environment = api::ApiEnvironment::current();
        environment.currentVPNStatus = [vpn] {
            const auto control = vpn.lock();
            return control ? control->currentStatus() : 0;
        };
        api::ApiEnvironment::setCurrent(std::move(environment));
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
    // The SDK finds its analytics provider by class name when it is set up.
    sdkanalytics::registerMixpanelAnalyticsProvider(sdk::AnalyticsProviderRegistry::shared());
    core.configureSDK = [canSetUpSdk] {
        if (canSetUpSdk) vpn::Kyrel::configureSDK(foundation::User());
    };
    core.vpn = p.vpn;
    core.alerts = p.alerts;
    core.localized = localizedText;
    // Live chat and FAQ carry the app's parameters (version, theme, locale) as of the click.
    core.openUrl = [browser = options.browser](const QUrl &url) {
        browser->open(api::appendingAppParameters(url));
    };
    core.liveChatUrl = account::appLinkURL(account::AppLink::liveChat);
    core.faqUrl = account::appLinkURL(account::AppLink::faq);
    core.logout = [] {
        account::VORLANVPNService::logout(std::make_shared<foundation::User>(),
                                          analytics::EventTracker::makeDefault());
    };
    core.requestUpdateCheck = [](std::function<void(StatusMenuOptionsHandler::UpdateReply)> done) {
        account::AccountApi::overNetworking()->checkUpdate(std::move(done));
    };
    core.handleUpdateCheckResult = [](const StatusMenuOptionsHandler::UpdateReply &reply) {
        handleUpdateReply(reply, false);
    };
    // core.preference: made with the rest of the core set-up (it reads the keychain).

    // Screens.
    // The light or dark look is settled before the first window is built.
    ui::ThemeNotifier::shared();
    p.window = std::make_unique<MainWindowController>();
    QPointer<MainWindowController> windowRef(p.window.get());
    // The per-user preferences read the keychain: they are made once the
    // first window is up (below), before any screen after the splash.
    auto environment = std::make_shared<ShellEnvironment>();
    environment->alerts = p.alerts;
    environment->signIn = p.signIn;
    environment->modelCollaborators = [vpn = p.vpn, env = environment.get(), bundle] {
        InitialModel::Collaborators c;
        c.appPreferences = std::make_shared<foundation::AppPreferences>();
        c.preference = env->preference;
        c.user = std::make_shared<foundation::User>();
        c.vpn = vpn;
        c.runningVersion = bundle.shortVersion().ok() ? bundle.shortVersion().value() : QString();
        c.bundleDataStoreVersion = bundle.dataStoreVersion().ok() ? bundle.dataStoreVersion().value() : 0;
        c.logout = [] {
            account::VORLANVPNService::logout(std::make_shared<foundation::User>(),
                                              analytics::EventTracker::makeDefault());
        };
        c.silentUpdateCheck = [] {
            account::AccountApi::overNetworking()->checkUpdate(
                [](StatusMenuOptionsHandler::UpdateReply reply) { handleUpdateReply(reply, true); });
        };
        c.refreshProfile = [] {
            auto profile = account::ProfileModel::make();
            profile->fetchProfile([profile](Result<account::ProfileResponseModel>) {});
        };
        return c;
    };
    environment->menuCollaborators = [this, vpn = p.vpn, defaults, windowRef, requestQuit = p.requestQuit,
                                      browser = options.browser] {
        StatusMenuModel::Collaborators c;
        c.vpn = vpn;
        c.appDefaults = defaults;
        c.localized = localizedText;
        c.canConnect = [] { return ui::BaseViewController::canConnect(); };
        c.clearLastVPNStateConnected = [] { api::AppManager::shared().lastVPNStateConnected = false; };
        c.makeAppVisible = [windowRef] { bringForward(windowRef); };
        c.quit = [requestQuit] {
            if (*requestQuit) (*requestQuit)();
        };
        // The window's menu: the core set-up handler's four actions and the
        // preferences window, the privacy and terms pages.
        auto handler = [this]() -> StatusMenuOptionsHandler * { return parts_->optionsHandler.get(); };
        c.checkForUpdate = [handler] {
            if (auto *h = handler()) h->checkForUpdate();
        };
        c.contactSupport = [handler] {
            if (auto *h = handler()) h->contactSupport();
        };
        c.showFaq = [handler] {
            if (auto *h = handler()) h->showFaq();
        };
        c.logout = [handler] {
            if (auto *h = handler()) h->logout();
        };
        c.showPreferences = [] {
            ui::BaseViewController::performPreferencesSegue(-1);
        }; // on the tab it shows
        c.showPrivacyPolicy = [browser] {
            browser->open(account::appLinkURL(account::AppLink::privacyPolicy));
        };
        c.showTermsOfService = [browser] {
            browser->open(account::appLinkURL(account::AppLink::termsOfService));
        };
        return c;
    };
    // The popover's toggle connects as the status-bar popover does: a smart
    // connect without the pre-connect gate, over the dashboard's collaborators.
    environment->popoverContent = []() -> std::unique_ptr<QWidget> {
        return dashboard::makeStatusMenuController(dashboard::applicationEnvironment());
    };
    environment->checkReadiness = settings::refreshProgramStatesUnlessInstalled;
    environment->sdkStatusWhenInitialized = [sdkStatusWhenInitialized]() -> std::optional<int> {
        const int status = sdkStatusWhenInitialized->load();
        return status == kNotReported ? std::nullopt : std::optional<int>(status);
    };
    // The screens of the other parts, then the shell's own, which use them.
    account::screens::registerAccountScreens(ui::ControllerRegistry::shared());
    dashboard::registerDashboardArea(
        ui::ControllerRegistry::shared(),
        [browser = options.browser] {
            auto e = dashboard::applicationEnvironment();
            // The bars' pages (support articles, the account page) in the app's browser.
            e.openUrl = [browser](const QUrl &url) { browser->open(api::appendingAppParameters(url)); };
            e.openAccountPage = [browser] {
                browser->open(api::appendingAppParameters(account::appLinkURL(account::AppLink::account)));
            };
            // The recent tile asks the dedicated IP's status as the location list does.
            e.fetchDedicatedIPStatus = [](const QString &ip, std::function<void(Result<bool>)> done) {
                locations::fetchDedicatedIPStatus(api::Networking::shared(), ip,
                                                  [done](Result<locations::DedicatedIPStatusModel> status) {
                                                      if (status.ok())
                                                          done(status.value().connected.value_or(false));
                                                      else
                                                          done(status.error());
                                                  });
            };
            e.makeBanner = [](QWidget *parent) { return engagement::makeReferBanner(parent).release(); };
            // Thumbs-down in the feedback panel: the connection rating sheet.
            e.presentConnectionRating = [](QWidget *window, std::function<void(int)> ended) {
                engagement::presentConnectionRating(window, std::move(ended));
            };
            // The details' add-on entries: the add-on sheet over the account page.
            e.adjustDetails = [](dashboard::ConnectionDetailsEnvironment &details) {
                details.presentAddonSheet = [](QWidget *window, const QString &,
                                               std::function<void(int)> ended) {
                    const QUrl page =
                        api::appendingAppParameters(account::appLinkURL(account::AppLink::account));
                    const support::WebViews *web = support::webViews();
                    if (!web) {
                        // No web engine here: the same page in the browser, the sheet as cancelled.
                        support::defaultUrlOpener()(page);
                        if (ended) ended(kAddonSheetCancelled);
                        return;
                    }
                    QDialog *sheet = web->makeAddonDialog(page, support::defaultUrlOpener(), window);
                    sheet->setAttribute(Qt::WA_DeleteOnClose);
                    QObject::connect(sheet, &QDialog::finished, [ended](int code) {
                        if (ended) ended(code);
                    });
                    sheet->open();
                };
            };
            return e;
        },
        [] {
            auto parts = dashboard::DashboardArea::Parts::standard();
            // Tab 1 of the state tabs: the support screens' troubleshooting page.
            parts.troubleshoot = [] {
                auto *page = new support::TroubleshootViewController();
                dashboard::ConnectionStateViewController::TroubleshootHook hook =
                    [page](const QVariantMap &utc, const std::optional<errors::AppError> &error) {
                        page->setUtcProperties(utc);
                        page->setError(error);
                        page->errorDidChange();
                    };
                return std::make_pair(static_cast<QWidget *>(page), hook);
            };
            return parts;
        });
    locations::registerLocationScreens(ui::ControllerRegistry::shared());
    settings::registerSettingsScreens(ui::ControllerRegistry::shared());
    engagement::registerEngagementScreens(ui::ControllerRegistry::shared());
    support::registerSupportScreens(ui::ControllerRegistry::shared());
    // Every "seguePreferences" of the screens opens the main window's own
    // preferences on the pane asked for (-1: the pane shown); the separate
    // window only while that tab is not there (signed out).
    ui::BaseViewController::setPreferencesSeguePerformer([windowRef](int tab) {
        auto *main = windowRef ? windowRef->findChild<AppMainViewController *>() : nullptr;
        auto *panes = main ? main->findChild<settings::Preferences1ViewController *>() : nullptr;
        if (!panes || !main->isVisibleTo(windowRef)) {
            settings::performPreferencesSegue(tab);
            return;
        }
        bringForward(windowRef);
        main->tabsController()->selectTab(main->tabsController()->buttonFor(MainTab::Prefences));
        if (tab < 0) return;
        panes->showPaneAt(tab);
        panes->revealPanes(); // below the settings, out of sight otherwise
    });
    // The stored look and task-bar choice, before the window first shows.
    settings::installSettingsServices(p.window.get());
    registerShellControllers(environment);

    // A refused token refresh: the session-expired dialog, then the sign-out.
    api::SessionExpiry::setPresenter([alerts = p.alerts](std::function<void()> dismissed) {
        ui::Alert(alerts).showSessionExpired([dismissed](int) { dismissed(); });
    });
    api::SessionExpiry::setLogoutHandler([] {
        account::VORLANVPNService::logout(std::make_shared<foundation::User>(),
                                          analytics::EventTracker::makeDefault());
    });
    // The dialog goes on the main window; a hidden window comes forward so
    // the user sees why they are signed out.
    p.sessionExpiredToken = platform::NotificationCenter::defaultCenter().addObserver(
        api::SessionExpiry::kNotification, [windowRef](const platform::Notification &) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [windowRef] { bringForward(windowRef); }, Qt::QueuedConnection);
        });

    // Redirects that arrive (from a second start, or with this one) before the
    // launch has finished wait for it.
    auto pendingRedirects = std::make_shared<std::optional<QList<QUrl>>>(QList<QUrl>());
    const auto openRedirect = [pendingRedirects](const QUrl &url) {
        if (*pendingRedirects) {
            (*pendingRedirects)->append(url);
            return;
        }
        if (!account::OAuthService::shared().handleRedirect(url))
            qWarning() << "[Shell] ignored an address that is not the sign-in redirect";
    };
    if (p.instance) {
        p.instance->activate = [windowRef] { bringForward(windowRef); };
        p.instance->openRedirect = openRedirect;
    }
    // Started by the scheme handler with nobody running: the redirect is ours.
    for (const QUrl &url : SingleInstance::redirectsIn(options.arguments)) openRedirect(url);

    // The application delegate's launch sequence.
    AppDelegate::Collaborators d;
    d.defaults = defaults;
    d.vpn = p.vpn;
    d.alerts = p.alerts;
    d.versionAndBuild = bundle.versionAndBuild().ok() ? bundle.versionAndBuild().value() : QString();
    d.applicationId = applicationId;
    d.launcherId = launcherId;
    d.processStartTime = 0;
    d.now = options.now;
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
    d.launchAtLoginPreference = [environment] { return environment->preference->launchOnStartUp(); };
    d.setLaunchAtLogin = [](bool enabled) {
        if (auto status = platform::LoginItem::forLauncher().setEnabled(enabled); !status)
            qWarning() << "[Shell]" << status.error().message;
    };
    d.clearLastVPNStateConnected = [] { api::AppManager::shared().lastVPNStateConnected = false; };
    d.loggedIn = [] { return foundation::User().loggedIn(); };
    d.autoConnectFromSleep = [environment] { return environment->preference->autoConnectFromSleep(); };
    d.observeWake = [this](std::function<void()> woke) {
        parts_->wake = std::make_unique<platform::WakeListener>(parts_->options.logind, std::move(woke));
    };
    d.localized = localizedText;
    d.replyToTerminate = [](bool quit) {
        if (quit) QCoreApplication::exit(0);
    };
    p.delegate = std::make_unique<AppDelegate>(d);
    // Quitting goes through the delegate, which asks first while connected.
    *p.requestQuit = [delegate = p.delegate.get(), quit = options.quit] {
        if (delegate->terminateReply() != AppDelegate::TerminateReply::Now) return;
        if (quit)
            quit();
        else
            QCoreApplication::quit();
    };

    p.window->setFrameAutosaveName(QStringLiteral("VORLANVPNMainWindow"), defaults);
    p.window->setCloseWithoutTray(
        [windowRef] {
            auto *main = windowRef ? windowRef->findChild<AppMainViewController *>() : nullptr;
            QSystemTrayIcon *tray = main && main->statusMenu() ? main->statusMenu()->trayIcon() : nullptr;
            return tray && tray->isVisible();
        },
        [requestQuit = p.requestQuit] {
            if (*requestQuit) (*requestQuit)();
        });
    p.window->setContentViewController(std::make_unique<SplashViewController>());
    p.window->show();

    // The rest of the launch once the first window is on the screen: the
    // core set-up, the launch sequence (the SDK, the error catalogue, the
    // session on the bus) and the kill-switch check. The splash is up for
    // 3 s, so all of it is done before any other screen is made.
    whenFirstPainted(p.window.get(), [this, applicationId, core, environment, pendingRedirects, openRedirect] {
        Parts &p = *parts_;
        // Before the first request (none is made before this runs): loading
        // the system's authorities takes a while.
        trustExtraAuthority();
        environment->preference = std::make_shared<foundation::PreservedPreferences>();
        auto sessionBus = QDBusConnection::sessionBus();
        if (sessionBus.isConnected())
            sessionBus.registerService(applicationId); // the launcher looks for it
        else
            qWarning() << "[Shell] no session bus: the login launcher cannot see this instance";
        StatusMenuOptionsHandler::Collaborators withPreference = core;
        withPreference.preference = std::make_shared<foundation::PreservedPreferences>();
        p.optionsHandler = std::make_unique<StatusMenuOptionsHandler>(std::move(withPreference));
        p.delegate->finishLaunching();
        startKillSwitchRecovery(p.vpn, p.alerts, p.options.handleTermination);
        tellSettingsReset(p.alerts);
        const QList<QUrl> redirects = **pendingRedirects;
        pendingRedirects->reset();
        for (const QUrl &url : redirects) openRedirect(url);
        qInfo() << "[Shell] started";
    });
    return true;
}

} // namespace vorlan::shell
