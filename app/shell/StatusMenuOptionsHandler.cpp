#include "app/shell/StatusMenuOptionsHandler.h"

namespace vorlan::shell {

StatusMenuOptionsHandler::StatusMenuOptionsHandler(Collaborators collaborators)
    : c_(std::move(collaborators)),
      serialQueue_(platform::DispatchQueue::serial(QStringLiteral("StatusHandler.serial.queue"))) {
    setUpCore();
    fetchToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kFetchNotifications), [this](const platform::Notification &) { setUpCore(); });
}

QString StatusMenuOptionsHandler::text(const char *key) const {
    return c_.localized ? c_.localized(key) : QString::fromLatin1(key);
}

void StatusMenuOptionsHandler::setUpCore() {
    // The queue serialises set-ups asked for at the same time; the caller waits.
    serialQueue_->sync([this] { coreSetUp(); });
}

void StatusMenuOptionsHandler::coreSetUp() {
    ++runs_;
    if (c_.startReachability) c_.startReachability();
    if (c_.initializeAnalytics) c_.initializeAnalytics();
    if (c_.configureSDK) c_.configureSDK();
}

void StatusMenuOptionsHandler::checkForUpdate() {
    if (c_.vpn && sdk::isBusyStatus(c_.vpn->currentStatus())) {
        if (c_.alerts)
            c_.alerts->present({QStringLiteral("disconnectBeforeUpdate"),
                                text("warning"),
                                text("update.check.alert.disconnect"),
                                {},
                                ui::AlertStyle::Warning},
                               {});
        return;
    }
    if (c_.alerts)
        c_.alerts->present({QStringLiteral("updateSearch"),
                            text("update.check.alert.title"),
                            text("update.check.alert.message"),
                            {},
                            ui::AlertStyle::Informational},
                           {});
    if (!c_.requestUpdateCheck) return;
    auto alerts = c_.alerts;
    auto handle = c_.handleUpdateCheckResult;
    const QString title = text("update.check.failed.title");
    const QString message = text("update.check.failed.message");
    c_.requestUpdateCheck([alerts, handle, title, message](UpdateReply reply) {
        if (handle) handle(reply);
        if (reply.ok()) return; // announced as "VersionCheckApiResponded"
        // A failed check says so; it is not reported as "up to date".
        if (!alerts) return;
        alerts->dismissAttachedSheet();
        alerts->present(
            {QStringLiteral("updateCheckFailed"),
             title,
             message +
                 (reply.error().message.isEmpty() ? QString() : QStringLiteral("\n") + reply.error().message),
             {},
             ui::AlertStyle::Warning},
            {});
    });
}

void StatusMenuOptionsHandler::contactSupport() {
    if (c_.openUrl && c_.liveChatUrl.isValid()) c_.openUrl(c_.liveChatUrl);
}

void StatusMenuOptionsHandler::showFaq() {
    if (c_.openUrl && c_.faqUrl.isValid()) c_.openUrl(c_.faqUrl);
}

void StatusMenuOptionsHandler::logout() {
    if (c_.logout) c_.logout();
}

} // namespace vorlan::shell
