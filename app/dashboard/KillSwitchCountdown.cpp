/*
 * Counts down once a second in a label and, when the count runs out, closes the dialog and asks
 * the VPN to reconnect. The view owns the model, shows its first message, then follows
 * messageChanged. Collaborators may be unset, and each is tested before use.
 */
#include "app/dashboard/KillSwitchCountdown.h"

#include "app/dashboard/DashboardFormat.h"
#include "app/foundation/AppPreferences.h"
#include "sdk/KyrelManager.h"

namespace vorlan::dashboard {

AutoDialModel::AutoDialModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &AutoDialModel::tick);
    message_ = c_.localized ? c_.localized("alert.iks.UTC.counter.message %@") : QString();
    message_.replace(QStringLiteral("%@"), QString::number(start_));
}

void AutoDialModel::startCounting() {
    if (counting_) timer_.start();
}

// Final: with counting_ cleared, a later startCounting() does nothing.
void AutoDialModel::stop() {
    counting_ = false;
    timer_.stop();
}

void AutoDialModel::tick() {
    if (!counting_) return;
    // Tested before the decrement, so kEnd itself stays displayed for a full interval: from kEnd +
    // 1, the first tick shows kEnd and the second redials.
    if (start_ == kEnd) {
        stop();
        // Ending the dialog may release this model with it.
        const Collaborators c = c_;
        // From here on use only the local c, not members. A missing or false endDialog cancels the
        // redial.
        if (!c.endDialog || !c.endDialog()) return;
        // Connected again meanwhile (an automatic retry got through): a redial
        // would only tear the working tunnel down.
        if (c.vpn && c.vpn->currentStatus() == sdk::StatusConnected) return;
        if (c.appDefaults)
            c.appDefaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                                     connectionIdFor(c.now ? c.now() : QDateTime::currentDateTimeUtc()));
        if (c.vpn) c.vpn->reconnectWithoutConnectivityCheck();
        return;
    }
    --start_;
    message_ = c_.localized ? c_.localized("alert.iks.UTC.counter.message %@") : QString();
    message_.replace(QStringLiteral("%@"), QString::number(start_));
    emit messageChanged(message_);
}

AutoDialView::AutoDialView(AutoDialModel::Collaborators collaborators, QWidget *parent) : QLabel(parent) {
    setObjectName(QStringLiteral("message"));
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    model_ = new AutoDialModel(std::move(collaborators), this);
    // The constructor emits no signal, so the starting text must be read directly.
    setText(model_->message());
    connect(model_, &AutoDialModel::messageChanged, this, &QLabel::setText);
    model_->startCounting();
}

} // namespace vorlan::dashboard
