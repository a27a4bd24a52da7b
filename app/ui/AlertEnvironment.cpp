/*
 * Supplies the actions and values that dialog answers use, and keeps one environment for the whole
 * process. makeDefault fills the struct with lambdas that reach for the SDK, logout or desktop
 * when they are called, whereas the page URLs, program path, arguments and restart script are read
 * once, when it is built. current() builds the defaults on first use unless setCurrent has already
 * installed an environment, and hands out a copy. The relaunch flag is separate from all this and
 * atomic, so it is read without the lock.
 */
#include "app/ui/AlertEnvironment.h"

#include "app/account/AppLink.h"

#include "app/account/VORLANVPNService.h"
#include "app/api/AppManager.h"
#include "app/api/WebLink.h"
#include "app/foundation/BundleConfig.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/AlertPresenter.h"
#include "app/vpn/Kyrel.h"
#include "platform/Bundle.h"
#include "sdk/KyrelManager.h"
#include "sdk/firewall/FirewallManager.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <mutex>

namespace vorlan::ui {

namespace {
std::atomic<bool> relaunching{false};
std::mutex environmentLock;

// The returned reference is not guarded by itself: hold environmentLock for as long as it is used.
std::optional<AlertEnvironment> &slot() {
    static std::optional<AlertEnvironment> environment;
    return environment;
}
} // namespace

bool relaunchInProgress() {
    return relaunching.load();
}

void setRelaunchInProgress() {
    relaunching.store(true);
}

AlertEnvironment AlertEnvironment::makeDefault() {
    AlertEnvironment e;
    e.vpnStatus = [] {
        // Without a manager the status is 0, which is neither 2 (connecting) nor 3 (connected).
        auto manager = sdk::KyrelManager::sharedInstance();
        return manager ? manager->getCurrentVPNStatus() : 0;
    };
    e.cancelVPN = [] {
        if (auto manager = sdk::KyrelManager::sharedInstance()) manager->cancelVPN();
    };
    e.disconnectVPN = [] {
        if (auto manager = sdk::KyrelManager::sharedInstance()) manager->disconnectVPN();
    };
    e.reconnectVPN = [] {
        if (auto manager = sdk::KyrelManager::sharedInstance()) {
            // Comes before reconnectVPN so that the attempt already runs with the check off.
            manager->setDoCheckInternetConnectivity(false);
            manager->reconnectVPN();
        }
    };
    e.disableFirewall = [] { sdk::FirewallManager::shared().disableFirewall([](Status) {}); };
    e.connect = [](const foundation::LastConnection &request, ConnectCompletion done) {
        auto kyrel = vpn::Kyrel::makeDefault();
        // On this path `done` is not called, so a caller must not wait for it.
        if (!kyrel || !request.server) return;
        // Completions may arrive on the SDK's thread; dialogs belong to the main thread.
        auto onMain = [kyrel, done](std::optional<Error> error) {
            // Queued even if the completion already arrives on the main thread, so `done` runs in
            // a later turn of the event loop and not inside connectToServer.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [done, error] {
                    if (done) done(error);
                },
                Qt::QueuedConnection);
        };
        kyrel->connectToServer(request, /*refuseWhenActive=*/false, onMain);
    };
    e.logout = [] {
        account::VORLANVPNService::logout(std::make_shared<foundation::User>(),
                                          analytics::EventTracker::makeDefault());
    };
    e.logoutConfirmed = [] {
        // Passes the first-button answer as though the user had just given it, which is how the
        // second question is avoided.
        account::VORLANVPNService::handleLogoutConfirmation(
            kAlertFirstButton, std::make_shared<foundation::User>(), analytics::EventTracker::makeDefault());
    };
    e.clearLastVPNStateConnected = [] { api::AppManager::shared().lastVPNStateConnected = false; };
    e.openURL = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    e.appendAppParameters = [](const QUrl &url) { return api::appendingAppParameters(url); };
    e.accountPage = account::appLinkURL(account::AppLink::account);
    e.liveChatPage = account::appLinkURL(account::AppLink::liveChat);
    e.invitePage = account::appLinkURL(account::AppLink::inviteFriend);
    e.reviewPage = account::appLinkURL(account::AppLink::reviewPage);
    e.schedule = [](int milliseconds, std::function<void()> work) {
        // The application object as context makes the work run in its thread, and drops it if that
        // object is gone before the time is up.
        QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(work));
    };
    e.startDetached = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    // Needs the application object to exist already. The path is kept apart from the arguments, so
    // the loop skips argument 0: "app", "--a", "DALVEX:x" leaves just "--a".
    e.programPath = QCoreApplication::applicationFilePath();
    // A sign-in redirect was for this run only; its code cannot be used twice.
    for (const QString &argument : QCoreApplication::arguments().mid(1))
        if (!argument.startsWith(QLatin1String("dalvex:"), Qt::CaseInsensitive)) e.programArguments << argument;
    if (auto bundle = platform::Bundle::main()) {
        const QString script = bundle->resourcePath(QStringLiteral("restart"), QStringLiteral("sh"));
        // Set only for a file that exists, so a non-empty restartScript means it was there at this
        // moment.
        if (!script.isEmpty() && QFileInfo(script).isFile()) e.restartScript = script;
    }
    e.terminate = [] {
        // Queued, so the handler that asks for the end can finish first.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    };
    e.defaults = [] { return platform::UserDefaults::standard(); };
    e.makeEventTracker = [] { return analytics::EventTracker::makeDefault(); };
    return e;
}

// makeDefault runs with the lock held, so nothing it calls may come back to current() or
// setCurrent(): the mutex is not recursive and would deadlock. Callers holding a copy do not see a
// later setCurrent.
AlertEnvironment AlertEnvironment::current() {
    std::lock_guard guard(environmentLock);
    if (!slot()) slot() = makeDefault();
    return *slot();
}

void AlertEnvironment::setCurrent(AlertEnvironment environment) {
    std::lock_guard guard(environmentLock);
    slot() = std::move(environment);
}

} // namespace vorlan::ui
