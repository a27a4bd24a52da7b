/*
 * Turns connection broadcasts into two visible results: which of two stacked tabs is shown, and
 * which desktop notice is delivered. Observers take what they need out of a broadcast and move the
 * work to the controller's own thread. There the model, which touches no widget, weighs the new
 * state against what it remembers of the earlier ones and returns an effect, and the controller
 * applies it. Requests for troubleshooting bypass the model: they fill the second tab through a
 * hook, then select it.
 */
#include "app/dashboard/ConnectionStateTabs.h"

#include "app/foundation/AppScreen.h"
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/OwnerThread.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/Alert.h"
#include "app/ui/Palette.h"
#include "app/vpn/DnsProtection.h"

#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

namespace vorlan::dashboard {

namespace {
// Each key is also the text delivered when no localizer is set. Being literals, they outlive every
// effect that points to them.
constexpr const char *kConnectedKey = "kyrel.connected-notification.message";
constexpr const char *kDisconnectedKey = "kyrel.disconnected-notification.message";
constexpr const char *kDroppedKey = "kyrel.dropped-notification.message";

QString name(const char *latin1) {
    return QString::fromLatin1(latin1);
}
} // namespace

// Keys are compared by content, so equal text at different addresses matches. Two absent keys are
// equal; an absent and a present one are not.
bool StateEffect::operator==(const StateEffect &other) const {
    const bool sameKey = (!noticeKey && !other.noticeKey) ||
                         (noticeKey && other.noticeKey && qstrcmp(noticeKey, other.noticeKey) == 0);
    return select == other.select && sameKey;
}

// Must see every state in order, because a drop is recognised from earlier ones. Example:
// Connected, then Disconnected with neither flag set and no request in between, gives the dropped
// key with the kill switch off and the plain disconnected key with it on.
StateEffect ConnectionStateModel::stateChanged(const vpn::ConnectionInfo &info, const Settings &settings) {
    using S = vpn::KyrelConnectionState;
    StateEffect effect;
    switch (info.state) {
    case S::Connected:
        up_ = true;
        requested_ = false;
        if (settings.allowVPNNotifications) effect.noticeKey = kConnectedKey;
        break;
    // Still counts as up, so a Disconnected that follows can be reported as a drop. No notice is
    // given.
    case S::UnableToBrowse:
        up_ = true;
        break;
    case S::Disconnected: {
        // The tunnel went without the user asking: unless the kill switch
        // holds the traffic, nothing protects it any more.
        const bool dropped = up_ && !requested_ && !info.cancelled && !info.manualDisconnection;
        // Cleared only after `dropped` has read both flags. A repeated Disconnected therefore
        // finds up_ false and gets the plain key, not a second drop.
        up_ = false;
        requested_ = false;
        // A cancelled attempt stays silent whatever the preference says.
        if (!info.cancelled && settings.allowVPNNotifications)
            effect.noticeKey = dropped && !settings.killSwitch ? kDroppedKey : kDisconnectedKey;
        break;
    }
    case S::UnableToConnect:
        up_ = false;
        break;
    // The only state that moves the tab: a new attempt brings the user back from troubleshooting.
    case S::Connecting:
        effect.select = StateTab::Connection;
        break;
    // These leave up_ as it was, so a tunnel lost while redialing still counts as a drop when
    // Disconnected arrives.
    case S::Redialing:
    case S::Disconnecting:
    case S::Pausing:
    case S::Paused:
        break;
    }
    return effect;
}

// Accepts the typed request or a plain map. With neither, the result has no field filled in.
foundation::TroubleshootRequest troubleshootRequestFrom(const platform::Notification &notification) {
    if (const auto *request = notification.objectAs<foundation::TroubleshootRequest>()) return *request;
    foundation::TroubleshootRequest fields;
    if (const auto *map = notification.objectAs<QVariantMap>()) {
        const QVariant properties = map->value(QStringLiteral("utcProperties"));
        // The exact type is checked because toMap() and value() answer with an empty default on a
        // mismatch, which would look like a supplied value.
        if (properties.metaType() == QMetaType::fromType<QVariantMap>())
            fields.utcProperties = properties.toMap();
        const QVariant error = map->value(QStringLiteral("error"));
        if (error.metaType() == QMetaType::fromType<AppError>()) fields.error = error.value<AppError>();
    }
    return fields;
}

ConnectionStateViewController::Collaborators ConnectionStateViewController::Collaborators::standard() {
    Collaborators c;
    c.preservedPreference = std::make_shared<foundation::PreservedPreferences>();
    // Never freed (the shared sender outlives every screen).
    c.notices = std::shared_ptr<platform::NotificationSender>(&platform::DesktopNotifications::shared(),
                                                              [](platform::NotificationSender *) {});
    c.localized = [](const char *key) { return foundation::localized(key); };
    c.showPasswordChanged = [] {
        ui::Alert().showPasswordChanged(foundation::AppScreen::Dashboard,
                                        analytics::EventTracker::makeDefault());
    };
    return c;
}

// Leaves a null centre in the collaborators to mean the default one. The connection view goes in
// first and the troubleshooting page second, because tab values are cast straight to stack
// indexes.
ConnectionStateViewController::ConnectionStateViewController(Collaborators collaborators,
                                                             QWidget *connectionView, QWidget *parent)
    : QWidget(parent), c_(std::move(collaborators)) {
    setObjectName(QStringLiteral("connectionStateTabs"));
    tabs_ = new QStackedWidget(this);
    tabs_->setObjectName(QStringLiteral("tabView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    tabs_->addWidget(connectionView ? connectionView : new QWidget);
    tabs_->addWidget(makePlaceholder());
    tabs_->setCurrentIndex(0);
    connect(tabs_, &QStackedWidget::currentChanged, this,
            [this](int index) { emit selectedTabChanged(StateTab(index)); });

    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    // Broadcasts come on the SDK's threads; tabs, notices and dialogs are the GUI thread's.
    tokens_.push_back(
        center.addObserver(name(vpn::notifications::kVPNState), [this](const platform::Notification &n) {
            // The pointer leads into the notification, so the info is copied before the work is
            // handed over and may run later.
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            if (!info) return;
            onMain([this, info = *info] { stateChanged(info); });
        }));
    tokens_.push_back(
        center.addObserver(name(vpn::notifications::kDNSProtection), [this](const platform::Notification &n) {
            const auto *isProtected = n.objectAs<bool>();
            // Only an explicit false leads to a notice; true or another payload type is ignored.
            if (!isProtected || *isProtected) return;
            onMain([this] {
                if (c_.notices)
                    c_.notices->deliver(name(kDnsNoticeKind), name(kConnectionNoticeTitle),
                                        c_.localized ? c_.localized("dns.not.protected.notice")
                                                     : name("dns.not.protected.notice"));
            });
        }));
    tokens_.push_back(center.addObserver(
        name(vpn::notifications::kConnectionRequested),
        [this](const platform::Notification &) { onMain([this] { model_.connectionRequested(); }); }));
    tokens_.push_back(center.addObserver(
        name(foundation::notifications::kRequestTroubleshootForUTC), [this](const platform::Notification &n) {
            // The request is read out here, while the notification still exists.
            onMain([this, request = troubleshootRequestFrom(n)] { troubleshootRequested(request); });
        }));
    tokens_.push_back(center.addObserver(
        name(foundation::notifications::kDismissTroubleshootForUTC),
        [this](const platform::Notification &) { onMain([this] { selectTab(StateTab::Connection); }); }));
    tokens_.push_back(center.addObserver(name(foundation::notifications::kPasswordChanged),
                                         [this](const platform::Notification &n) {
                                             const auto *changed = n.objectAs<bool>();
                                             if (!changed || !*changed) return;
                                             onMain([this] {
                                                 if (c_.showPasswordChanged) c_.showPasswordChanged();
                                             });
                                         }));
}

// Stands in the second tab until a real view is set. Its button is the way back to the connection
// tab. The stack takes ownership when the page is added.
QWidget *ConnectionStateViewController::makePlaceholder() {
    auto *placeholder = new QWidget;
    placeholder->setObjectName(QStringLiteral("troubleshootPlaceholder"));
    auto *layout = new QVBoxLayout(placeholder);
    auto *text = new QLabel(c_.localized ? c_.localized("troubleshoot.unavailable") : QString());
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    ui::setThemedStyleSheet(text, QStringLiteral("color: @SecondaryText;"));
    auto *back = new QPushButton(c_.localized ? c_.localized("cancel") : QString());
    back->setObjectName(QStringLiteral("troubleshootBack"));
    connect(back, &QPushButton::clicked, this, [this] { selectTab(StateTab::Connection); });
    layout->addStretch();
    layout->addWidget(text);
    layout->addWidget(back, 0, Qt::AlignHCenter);
    layout->addStretch();
    return placeholder;
}

// Swaps the second tab's page; null restores the placeholder. `view` must not be the page already
// installed, since that one is deleted.
void ConnectionStateViewController::setTroubleshootView(QWidget *view, TroubleshootHook hook) {
    const bool wasSelected = selectedTab() == StateTab::Troubleshoot;
    QWidget *old = tabs_->widget(1);
    // Inserting first pushes the old page from index 1 to 2, so the stack keeps its two positions.
    // removeWidget() does not delete, hence the explicit delete.
    tabs_->insertWidget(1, view ? view : makePlaceholder());
    tabs_->removeWidget(old);
    delete old;
    // Without a view the hook is dropped too, so no later request reaches a page that is gone.
    troubleshoot_ = view ? std::move(hook) : TroubleshootHook{};
    // Removing the current page makes the stack choose another, so the earlier choice is set
    // again.
    tabs_->setCurrentIndex(wasSelected ? 1 : 0);
}

StateTab ConnectionStateViewController::selectedTab() const {
    return StateTab(tabs_->currentIndex());
}

void ConnectionStateViewController::selectTab(StateTab tab) {
    tabs_->setCurrentIndex(int(tab));
}

QWidget *ConnectionStateViewController::tabView(StateTab tab) const {
    return tabs_->widget(int(tab));
}

// Preferences are read anew for each broadcast, so a changed setting counts from the next state
// on. Without a preference store the defaults of Settings apply.
void ConnectionStateViewController::stateChanged(const vpn::ConnectionInfo &info) {
    ConnectionStateModel::Settings settings;
    if (c_.preservedPreference) {
        settings.allowVPNNotifications = c_.preservedPreference->allowVPNNotifications();
        settings.killSwitch = c_.preservedPreference->enableIKS();
    }
    const StateEffect effect = model_.stateChanged(info, settings);
    if (effect.select) selectTab(*effect.select);
    if (effect.noticeKey && c_.notices)
        c_.notices->deliver(name(kConnectionNoticeKind), name(kConnectionNoticeTitle),
                            c_.localized ? c_.localized(effect.noticeKey) : name(effect.noticeKey));
}

void ConnectionStateViewController::troubleshootRequested(const foundation::TroubleshootRequest &request) {
    // Without the support screens' view there is nothing to fill; the tab is still shown.
    if (troubleshoot_) troubleshoot_(request.utcProperties.value_or(QVariantMap{}), request.error);
    selectTab(StateTab::Troubleshoot);
}

// The work may outlive the broadcast that caused it, so it must own whatever it uses apart from
// this object.
void ConnectionStateViewController::onMain(std::function<void()> work) {
    foundation::onOwnerThread(this, std::move(work));
}

} // namespace vorlan::dashboard
