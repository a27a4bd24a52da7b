/*
 * Runs the launch steps in a fixed order, decides whether the application may quit, and reconnects
 * the VPN after the machine wakes. Everything outside is reached through the callbacks in `c_`; a
 * missing one has its step skipped or a default used, but `defaults` must be set. A quit starts in
 * terminateReply, which answers at once or, with a connection up, asks the user; that answer goes
 * through quitAlertAnswered to `replyToTerminate`. The relaunch flag belongs to the process, not
 * to the object, and lets a quit pass unasked.
 */
#include "app/shell/AppDelegate.h"

#include "app/ui/AlertEnvironment.h"
#include "platform/Dispatch.h"

#include <QDateTime>
#include <QPointer>
#include <atomic>

namespace vorlan::shell {

namespace {
std::atomic<bool> relaunching{false};
constexpr const char *kVersionKey = "AppPreference.version";
constexpr const char *kFirestoreCacheKey = "UserPreferences.readNotificationsFromFirestoreCache";
constexpr const char *kOnGoingConnectionIdKey = "AppPreference.onGoingConnectionId";
} // namespace

bool isRelaunching() {
    // The dialogs' relaunch sets its own flag; either one lets the quit through.
    return relaunching.load() || ui::relaunchInProgress();
}
void setRelaunching(bool value) {
    relaunching.store(value);
}

AppDelegate::AppDelegate(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)) {
    // From here on `scheduleOnMain` is never empty, which is why quitAlertAnswered calls it
    // without a check. A test can pass its own to avoid the real delay.
    if (!c_.scheduleOnMain) {
        c_.scheduleOnMain = [](std::chrono::milliseconds delay, std::function<void()> work) {
            platform::DispatchQueue::main()->asyncAfter(delay, std::move(work));
        };
    }
}

QString AppDelegate::text(const char *key) const {
    return c_.localized ? c_.localized(key) : QString::fromLatin1(key);
}

void AppDelegate::finishLaunching() {
    if (c_.prepareLanguage) c_.prepareLanguage();
    if (c_.importErrors) c_.importErrors();
    if (c_.configureSDK) c_.configureSDK();
    if (c_.fetchInitialLocations) c_.fetchInitialLocations();
    // In milliseconds: a start at 0 and a `now` of 1.25 report 1250. Both values must come from
    // the same clock.
    if (c_.track && c_.now)
        c_.track(QStringLiteral("app_launched"),
                 {{QStringLiteral("launch_time"), (c_.now() - c_.processStartTime) * 1000.0}});
    trackVersionChange();
    if (c_.observeWake) {
        // The listener may outlive this object; the guarded pointer turns a late wake into
        // nothing.
        QPointer<AppDelegate> self(this);
        c_.observeWake([self] {
            if (self) self->reconnectAfterWake();
        });
    }
    stopLauncherIfRunning();
    if (c_.requestNotificationPermission) c_.requestNotificationPermission();
    applyLaunchAtLogin();
}

// A first start only stores the version, and an unchanged one does nothing. Going from "2.4 (57)"
// to "2.5 (60)" sets the cache flag, reports both versions, and then overwrites the stored one, so
// the update is reported once.
void AppDelegate::trackVersionChange() {
    const QString key = QString::fromLatin1(kVersionKey);
    const auto stored = c_.defaults->stringForKey(key);
    if (!stored) {
        c_.defaults->setString(key, c_.versionAndBuild);
        return;
    }
    if (*stored == c_.versionAndBuild) return;
    c_.defaults->setBool(QString::fromLatin1(kFirestoreCacheKey), true);
    if (c_.track)
        c_.track(QStringLiteral("app_updated"),
                 {{QStringLiteral("from"), *stored}, {QStringLiteral("to"), c_.versionAndBuild}});
    c_.defaults->setString(key, c_.versionAndBuild);
}

void AppDelegate::stopLauncherIfRunning() {
    if (!c_.isRunning || !c_.postDistributed || c_.launcherId.isEmpty()) return;
    if (c_.isRunning(c_.launcherId))
        c_.postDistributed(QString::fromLatin1(kKillLauncherNotification), c_.applicationId);
}

void AppDelegate::applyLaunchAtLogin() {
    // The entry follows the user's stored choice; it is never switched on
    // behind the back of a user who turned it off.
    if (!c_.setLaunchAtLogin) return;
    c_.setLaunchAtLogin(c_.launchAtLoginPreference ? c_.launchAtLoginPreference() : true);
}

AppDelegate::TerminateReply AppDelegate::terminateReply() {
    if (isRelaunching()) return TerminateReply::Now;
    // A paused connection is still a connection: quitting would leave the
    // tunnel up with nobody to resume or end it, so it is confirmed too.
    if (c_.vpn && sdk::isBusyStatus(c_.vpn->currentStatus())) {
        askToDisconnectBeforeQuit();
        return TerminateReply::Later;
    }
    return TerminateReply::Now;
}

void AppDelegate::askToDisconnectBeforeQuit() {
    if (!c_.alerts) return;
    ui::AlertRequest request;
    request.identifier = QStringLiteral("quitWhileConnected");
    request.title = text("app.quit");
    request.message = text("vpn.disconnect.on.quit");
    request.buttons = {text("yes"), text("no")};
    request.style = ui::AlertStyle::Warning;
    QPointer<AppDelegate> self(this);
    c_.alerts->present(request, [self](int response) {
        if (self) self->quitAlertAnswered(response);
    });
}

void AppDelegate::quitAlertAnswered(int response) {
    if (response == ui::kAlertSecondButton) {
        if (c_.replyToTerminate) c_.replyToTerminate(false);
        return;
    }
    if (response != ui::kAlertFirstButton) return;
    // The connected flag is cleared so that the dropped tunnel is not taken for one to restore.
    // The positive reply waits a second to give the disconnection time, and `reply` is a copy, so
    // it works even if this object is gone by then.
    if (c_.vpn) c_.vpn->disconnect();
    if (c_.clearLastVPNStateConnected) c_.clearLastVPNStateConnected();
    auto reply = c_.replyToTerminate;
    c_.scheduleOnMain(std::chrono::milliseconds(1000), [reply] {
        if (reply) reply(true);
    });
}

void AppDelegate::reconnectAfterWake() {
    if (!c_.autoConnectFromSleep || !c_.autoConnectFromSleep()) return;
    if (!c_.vpn || sdk::isBusyStatus(c_.vpn->currentStatus())) return;
    if (!c_.loggedIn || !c_.loggedIn()) return;
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    // The id is the wake time in seconds, stored before the reconnect starts. 17 digits keep the
    // double exact; the default of six would turn 1700000000.5 into "1.7e+09".
    c_.defaults->setString(QString::fromLatin1(kOnGoingConnectionIdKey), QString::number(now, 'g', 17));
    c_.vpn->reconnect();
}

} // namespace vorlan::shell
