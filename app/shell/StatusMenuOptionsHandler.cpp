/*
 * Runs the application's core set-up and passes the status-menu actions on to the callbacks it was
 * given. The set-up runs once during construction and again on each "FetchNotifications"
 * broadcast, and its caller waits until it is done. Callbacks for the set-up steps, links and
 * logout may be unset; their step or action is then skipped.
 */
#include "app/shell/StatusMenuOptionsHandler.h"

#include "app/settings/UpdateCheck.h"

namespace vorlan::shell {

StatusMenuOptionsHandler::StatusMenuOptionsHandler(Collaborators collaborators)
    : c_(std::move(collaborators)),
      serialQueue_(platform::DispatchQueue::serial(QStringLiteral("StatusHandler.serial.queue"))) {
    // Runs before the observer is registered, so the first set-up is complete by the time
    // broadcasts can ask for another.
    setUpCore();
    fetchToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kFetchNotifications), [this](const platform::Notification &) { setUpCore(); });
}

void StatusMenuOptionsHandler::setUpCore() {
    // The queue serialises set-ups asked for at the same time; the caller waits.
    serialQueue_->sync([this] { coreSetUp(); });
}

void StatusMenuOptionsHandler::coreSetUp() {
    // Counts runs as they start, whether or not any of the steps below is set.
    ++runs_;
    if (c_.startReachability) c_.startReachability();
    if (c_.initializeAnalytics) c_.initializeAnalytics();
    if (c_.configureSDK) c_.configureSDK();
}

void StatusMenuOptionsHandler::checkForUpdate() {
    // The same check as the about box's and the app settings pane's.
    settings::ManualUpdateCheck check;
    // Holds the control itself rather than this handler; without one the check is told the VPN is
    // disconnected.
    check.vpnStatus = [vpn = c_.vpn] { return vpn ? vpn->currentStatus() : int(sdk::StatusDisconnected); };
    check.alerts = c_.alerts;
    check.localized = c_.localized;
    check.request = c_.requestUpdateCheck;
    check.handleResult = c_.handleUpdateCheckResult;
    check.preferences = c_.preference;
    check.run();
}

void StatusMenuOptionsHandler::contactSupport() {
    // Does nothing without an opener or with an invalid address, such as a default QUrl.
    if (c_.openUrl && c_.liveChatUrl.isValid()) c_.openUrl(c_.liveChatUrl);
}

void StatusMenuOptionsHandler::showFaq() {
    if (c_.openUrl && c_.faqUrl.isValid()) c_.openUrl(c_.faqUrl);
}

void StatusMenuOptionsHandler::logout() {
    if (c_.logout) c_.logout();
}

} // namespace vorlan::shell
