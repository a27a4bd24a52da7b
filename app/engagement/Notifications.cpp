/*
 * Lists the stored notifications and carries out what pushed ones ask for: opening a page, an
 * application, a tab or the member area, or a quick connect. The controller subscribes to the
 * notification center in its constructor, and handlers that need a text payload check it before
 * passing the action to the owner thread. The model picks the quick-connect action from the VPN
 * status. Both reach the outside through callbacks in NotificationsEnvironment, which are tested
 * before they are called, so an environment may leave some unset.
 */
#include "app/engagement/Notifications.h"

#include "app/engagement/EngagementSupport.h"

#include "app/engagement/SetupDevices.h"

#include "app/account/AppLink.h"
#include "app/api/AppManager.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/StoredRecords.h"
#include "app/ui/Palette.h"
#include "app/ui/PreConnectGate.h"
#include "app/vpn/Kyrel.h"
#include "app/vpn/KyrelTypes.h"
#include "sdk/KyrelManager.h"

#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>

namespace vorlan::engagement {

namespace {

// Main-window tabs by their raw values.
constexpr int kDashboardTab = 0, kLocationsTab = 1, kSupportTab = 3, kProfileTab = 4, kReferFriendTab = 5,
              kPreferencesTab = 7;

} // namespace

// Passes only text that singleLink accepts and whose scheme is https; a plain http link gives
// nothing.
std::optional<QUrl> notificationPage(const QString &text) {
    const auto link = singleLink(text);
    if (!link || link->scheme().toLower() != QLatin1String("https")) return std::nullopt;
    return link;
}

// Compares calendar days, not elapsed hours: an entry from 23:50 seen at 00:10 is "Yesterday". A
// date-time is first converted to local time, because `today` is a local date. Older and future
// days get the locale's long form; an invalid date or another type gives an empty text.
QString timeAgoText(const QVariant &value, const QDate &today) {
    if (value.typeId() != QMetaType::QDateTime && value.typeId() != QMetaType::QDate) return {};
    const QDate day = value.typeId() == QMetaType::QDate ? value.toDate() : value.toDateTime().toLocalTime().date();
    if (!day.isValid()) return {};
    if (day == today) return localizedOr("notifications.today", "Today");
    if (day == today.addDays(-1)) return localizedOr("notifications.yesterday", "Yesterday");
    return QLocale().toString(day, QLocale::LongFormat);
}

NotificationsEnvironment NotificationsEnvironment::makeDefault() {
    NotificationsEnvironment env;
    env.engagement = EngagementEnvironment::makeDefault();
    // The manager is looked up at each call instead of being captured, and it may be null. The
    // status is then 0, and cancel and disconnect do nothing.
    auto manager = [] {
        auto kyrel = vpn::Kyrel::makeDefault();
        return kyrel ? kyrel->kyrelManager() : nullptr;
    };
    env.vpnStatus = [manager] {
        auto m = manager();
        return m ? m->getCurrentVPNStatus() : 0;
    };
    env.cancelVPN = [manager] {
        if (auto m = manager()) m->cancelVPN();
    };
    env.disconnectVPN = [manager] {
        if (auto m = manager()) m->disconnectVPN();
    };
    env.setLastVPNStateConnected = [](bool value) { api::AppManager::shared().lastVPNStateConnected = value; };
    env.connect = [](const foundation::LastConnection &request) {
        if (auto kyrel = vpn::Kyrel::makeDefault()) kyrel->connectToServer(request, true, [](std::optional<Error>) {});
    };
    env.fetchRecommendedLocation = [] {
        if (auto kyrel = vpn::Kyrel::makeDefault()) kyrel->fetchRecommendedLocation();
    };
    // Applications a notification may start: desktop-entry ids, a setting.
    env.allowedApplications = QString::fromLocal8Bit(qgetenv("VORLAN_NOTIFICATION_APPLICATIONS"))
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Finds the desktop entry for the id in the standard application folders and hands its path to
    // gio as a separate argument, so no shell parses it. Gives false when there is no such entry
    // or gio does not start.
    env.launchApplication = [](const QString &id) {
        const QString entry =
            QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id + QStringLiteral(".desktop"));
        return !entry.isEmpty() && QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
    };
    env.notifications = [] {
        auto rows = errors::CoreDataService::shared()->fetchNotifications();
        // A failed fetch looks the same as an empty store: the screen shows its empty label.
        return rows.ok() ? rows.value() : std::vector<errors::AppNotification>{};
    };
    env.now = [] { return QDateTime::currentDateTime(); };
    return env;
}

NotificationsListModel::NotificationsListModel(NotificationsEnvironment env) : env_(std::move(env)) {}

// Every destination leads to the account page, with the app parameters added when the environment
// supplies that function.
QUrl NotificationsListModel::memberAreaURL(const QString &) const {
    const auto &e = env_.engagement;
    return e.appendAppParameters ? e.appendAppParameters(e.accountPage) : e.accountPage;
}

// Works as a toggle on the current status: an attempt in progress is cancelled, a live connection
// is dropped, a pausing or paused one is left alone, and any other status starts a connection.
void NotificationsListModel::quickConnect() {
    const int status = env_.vpnStatus ? env_.vpnStatus() : 0;
    switch (status) {
    case sdk::StatusPausing:
    case sdk::StatusPaused:
        return;
    case sdk::StatusConnecting:
        if (env_.cancelVPN) env_.cancelVPN();
        // Cleared along with the cancel, and likewise after a disconnect, so the remembered state
        // does not stay "connected" once the user has stopped the VPN.
        if (env_.setLastVPNStateConnected) env_.setLastVPNStateConnected(false);
        return;
    case sdk::StatusConnected:
        if (env_.disconnectVPN) env_.disconnectVPN();
        if (env_.setLastVPNStateConnected) env_.setLastVPNStateConnected(false);
        return;
    default:
        connectToRecommendedServer();
    }
}

// Dials the server stored in the preferences without waiting for a fetch. Missing defaults and a
// missing server both end as a null pointer and take the refresh path below.
void NotificationsListModel::connectToRecommendedServer() {
    const auto &defaults = env_.engagement.defaults;
    auto server = defaults ? foundation::decodedServer(*defaults, QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer))
                           : nullptr;
    if (server) {
        connect(server, vpn::rawValue(vpn::SelectedInterface::Recommended));
        return;
    }
    // Only refreshes the recommendation; the user asks again.
    if (env_.fetchRecommendedLocation) env_.fetchRecommendedLocation();
}

// The server must not be null, since its type is read to choose the connection method; the caller
// checks this.
void NotificationsListModel::connect(const inventory::ServerPtr &server, const QString &selectedInterface) {
    foundation::LastConnection request;
    request.selectedInterface = selectedInterface;
    request.connectVia = vpn::rawValue(vpn::connectViaFor(server->type()));
    request.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Topbar);
    // A connection asked for by a push passes through here too, and is recorded as started by the
    // user from the top bar.
    request.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    request.server = server;
    request.nasIdentifier = QString();
    auto &center = env_.center ? *env_.center : platform::NotificationCenter::defaultCenter();
    // Posted before the dial, so observers hear of the request before the facade starts on it. The
    // payload is a ServerPtr inside std::any, and a receiver must cast to exactly that type.
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), std::any(server));
    // Every kind dials through the facade's one road (the fastest server and shortcuts too).
    if (env_.connect) env_.connect(request);
}

NotificationsController::NotificationsController(NotificationsEnvironment env, QWidget *parent)
    : QWidget(parent), model_(std::move(env)) {
    setObjectName(QStringLiteral("notificationsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 20);
    layout->setSpacing(12);
    auto *title = new QLabel(localizedOr("screen.notifications", "Notifications"), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    ui::setThemedStyleSheet(title, QStringLiteral("font-size: 22px; font-weight: bold; color: @Text;"));
    layout->addWidget(title);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ncView"));
    // Lets the content follow the width of the viewport, which the word-wrapped message texts
    // need.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    empty_ = new QLabel(localizedOr("notifications.empty", "No notifications yet."), content);
    empty_->setObjectName(QStringLiteral("emptyLabel"));
    ui::setThemedStyleSheet(empty_, QStringLiteral("font-size: 13px; color: @SecondaryText;"));
    // The empty label stays at index 0 and the stretch stays last. reload() places the rows
    // between them and counts on exactly these two fixed items.
    rows_->addWidget(empty_);
    rows_->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    const auto &e = model_.environment();
    auto &center = e.center ? *e.center : platform::NotificationCenter::defaultCenter();
    // The observers capture `this`, so they must not outlive the controller; their tokens are kept
    // as a member for that reason.
    auto observe = [&](const char *name, void (NotificationsController::*handler)(const platform::Notification &)) {
        tokens_.push_back(center.addObserver(QString::fromLatin1(name),
                                             [this, handler](const platform::Notification &n) { (this->*handler)(n); }));
    };
    observe(kOpenUrlPush, &NotificationsController::openURL);
    observe(kOpenAppPush, &NotificationsController::openApp);
    observe(kOpenScreenPush, &NotificationsController::openScreen);
    observe(kOpenMemberAreaPush, &NotificationsController::openMemberArea);
    observe(kQuickConnectPush, &NotificationsController::quickConnect);
}

NotificationsController::~NotificationsController() = default;

// Reports the stored unread count, or 0 without defaults, then rebuilds the list so that entries
// added since the last visit appear.
void NotificationsController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    const auto &e = model_.environment();
    const qint64 pending = e.engagement.defaults ? e.engagement.defaults->integerForKey(QString::fromLatin1(foundation::UserKeys::kUnreadNotificationCount)) : 0;
    if (e.engagement.track)
        e.engagement.track(analytics::AnalyticsEvent::ViewNotificationCenter,
                           QVariantMap{{QStringLiteral("pending_notifications"), pending}});
    reload();
}

void NotificationsController::reload() {
    // Removes the item after the label until only the label and the stretch remain: with three
    // rows the count goes 5, 4, 3, 2. takeAt() hands over the layout item but not its widget, so
    // both are deleted.
    while (rows_->count() > 2) {
        QLayoutItem *item = rows_->takeAt(1);
        delete item->widget();
        delete item;
    }
    const auto &e = model_.environment();
    const auto list = e.notifications ? e.notifications() : std::vector<errors::AppNotification>{};
    // Taken once for the whole pass, so rows built on either side of midnight agree on what
    // "Today" means.
    const QDate today = (e.now ? e.now() : QDateTime::currentDateTime()).date();
    int index = 1;
    for (const auto &n : list) {
        // Skipped before the index moves, so closed entries leave no gap and do not count as
        // content.
        if (n.closed) continue;
        // Created without a parent; inserting it into the layout below gives it one, which then
        // owns it.
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("notificationRow"));
        row->setAttribute(Qt::WA_StyledBackground, true);
        ui::setThemedStyleSheet(row, QStringLiteral("#notificationRow { background: @CardBackground; border-radius: 8px; }"));
        auto *column = new QVBoxLayout(row);
        column->setContentsMargins(12, 8, 12, 8);
        auto *head = new QLabel(n.title.value_or(QString()), row);
        // Title and message come from the notification. Plain text keeps any markup in them
        // literal, where QLabel would otherwise detect and render it.
        head->setTextFormat(Qt::PlainText);
        ui::setThemedStyleSheet(head, QStringLiteral("font-size: 14px; font-weight: bold; color: @Text;"));
        auto *body = new QLabel(n.message.value_or(QString()), row);
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        ui::setThemedStyleSheet(body, QStringLiteral("font-size: 12px; color: @Text;"));
        auto *when = new QLabel(n.createdAt ? timeAgoText(*n.createdAt, today) : QString(), row);
        when->setObjectName(QStringLiteral("timeAgo"));
        ui::setThemedStyleSheet(when, QStringLiteral("font-size: 11px; color: @SecondaryText;"));
        column->addWidget(head);
        column->addWidget(body);
        column->addWidget(when);
        // Starts at 1, just after the label, and moves on with each row, so the fetched order is
        // kept and the stretch stays last.
        rows_->insertWidget(index++, row);
    }
    // An index still at 1 means no row was added, which covers both an empty list and one with
    // only closed entries.
    empty_->setVisible(index == 1);
}

void NotificationsController::openURL(const platform::Notification &n) {
    const QString *value = n.objectAs<QString>();
    if (!value) return;
    const auto page = notificationPage(*value); // https only: a notification never opens anything else
    if (!page) return;
    const QUrl url = *page;
    // Captures a copy of the address, not `n`, because the reference may no longer be valid when
    // the action runs.
    onOwnerThread(this, [this, url] {
        const auto &e = model_.environment().engagement;
        if (e.openURL) e.openURL(url);
    });
}

void NotificationsController::openApp(const platform::Notification &n) {
    const QString *value = n.objectAs<QString>();
    if (!value) return;
    // A name becomes a desktop-entry id; only listed ones start.
    const QString id = value->trimmed();
    // The match is exact and case-sensitive, and only the pushed name is trimmed. A setting of "a,
    // b" holds " b", which does not match "b", so the list must be written without blanks around
    // its commas. An empty list lets nothing start.
    if (id.isEmpty() || !model_.environment().allowedApplications.contains(id)) return;
    onOwnerThread(this, [this, id] {
        const auto &e = model_.environment();
        if (e.launchApplication) e.launchApplication(id);
    });
}

void NotificationsController::openScreen(const platform::Notification &n) {
    const QString *value = n.objectAs<QString>();
    if (!value) return;
    static const QHash<QString, int> kScreens{{QStringLiteral("dashboard"), kDashboardTab},
                                             {QStringLiteral("locations"), kLocationsTab},
                                             {QStringLiteral("support"), kSupportTab},
                                             {QStringLiteral("profile"), kProfileTab},
                                             // The preferences are a tab of the main window here.
                                             {QStringLiteral("settings"), kPreferencesTab},
                                             {QStringLiteral("refer-a-friend"), kReferFriendTab}};
    // Names match exactly, so "Dashboard" or an unknown screen leaves the current tab as it is.
    const auto it = kScreens.constFind(*value);
    if (it == kScreens.constEnd()) return;
    const int tab = it.value();
    onOwnerThread(this, [this, tab] {
        const auto &e = model_.environment().engagement;
        if (e.showTab) e.showTab(tab);
    });
}

void NotificationsController::openMemberArea(const platform::Notification &n) {
    const QString *value = n.objectAs<QString>();
    if (!value) return;
    const QString destination = *value;
    onOwnerThread(this, [this, destination] {
        const auto &e = model_.environment().engagement;
        const QUrl url = model_.memberAreaURL(destination);
        // The scheme is checked on the final address, after the parameters are added; anything but
        // https opens nothing.
        if (e.openURL && url.scheme() == QLatin1String("https")) e.openURL(url);
    });
}

// Needs no payload, so whatever the notification carries is ignored. The status is read on the
// owner thread, at the moment the action runs.
void NotificationsController::quickConnect(const platform::Notification &) {
    onOwnerThread(this, [this] { model_.quickConnect(); });
}

} // namespace vorlan::engagement
