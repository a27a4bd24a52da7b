/*
 * Shows the VPN's state in the system tray and carries out what the user picks in its menu. The
 * model listens to broadcasts, keeps the last state and location, and signals when the icon name
 * or the tool tip changes; the view answers by updating the tray. Clicks travel the other way,
 * from menu action through the model to the VPN control or to a callback. Two sources are in use:
 * icon and tool tip follow the broadcasts, while the toggle and its title ask the VPN control for
 * its status at that moment. Without a system tray the model and the window's menu bar still work.
 */
#include "app/shell/StatusMenu.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/StoredRecords.h"
#include "app/shell/StatusIcons.h"
#include "app/shell/StatusPopover.h"
#include "app/vpn/KyrelTypes.h"

#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>

namespace vorlan::shell {

namespace {
// An UnableToConnect report with this code leaves the tray icon as it is.
constexpr int kAlreadyConnectedError = 5043;

// An empty result means "keep the icon now shown", not "no icon"; stateChanged then skips
// setIconName.
std::optional<QString> iconFor(const vpn::ConnectionInfo &info) {
    using S = vpn::KyrelConnectionState;
    switch (info.state) {
    case S::Connected:
    case S::UnableToBrowse:
        return QString::fromLatin1(kIconConnected);
    case S::Connecting:
    case S::Redialing:
    case S::Disconnecting:
        return QString::fromLatin1(kIconConnecting);
    case S::Disconnected:
        return QString::fromLatin1(kIconDisconnected);
    case S::UnableToConnect:
        if (info.error && info.error->code == kAlreadyConnectedError) return std::nullopt;
        return QString::fromLatin1(kIconDisconnected);
    // The icon from before the pause stays until Paused itself arrives.
    case S::Pausing:
        return std::nullopt;
    case S::Paused:
        return QString::fromLatin1(kIconPaused);
    }
    // Reached only by a value outside the enumerators, which also leaves the icon alone.
    return std::nullopt;
}

} // namespace

// The first icon name matches the initial Disconnected state_, so a view may read icon and tool
// tip before the first broadcast.
StatusMenuModel::StatusMenuModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)), iconName_(QString::fromLatin1(kIconDisconnected)) {
    stateToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [this](const platform::Notification &n) {
            // Null when the broadcast carries some other payload; such a broadcast is ignored.
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            if (!info) return;
            // SDK threads post this; the icon changes on the main thread.
            if (QThread::currentThread() == thread()) {
                stateChanged(*info);
                return;
            }
            QPointer<StatusMenuModel> self(this);
            // The pointer belongs to the notification and may be gone by the time the queued call
            // runs, so the call carries its own copy.
            const vpn::ConnectionInfo copy = *info;
            QMetaObject::invokeMethod(
                this,
                [self, copy] {
                    if (self) self->stateChanged(copy);
                },
                Qt::QueuedConnection);
        });
    // A pause and its end come as broadcasts of their own, not as states:
    // while paused the traffic leaves outside the tunnel, and the tray says so.
    auto pauseState = [this](vpn::KyrelConnectionState state) {
        // Builds the observer for one fixed state. Unlike the state observer above it queues even
        // on the model's own thread, so the check on state_ sees the state at the time the call
        // runs, not at the time of the post.
        return [this, state](const platform::Notification &) {
            QPointer<StatusMenuModel> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, state] {
                    if (!self) return;
                    using S = vpn::KyrelConnectionState;
                    // A resume only ends a pause; it is no connection of its own.
                    if (state == S::Connected && self->state_ != S::Paused && self->state_ != S::Pausing) return;
                    // Only the state is filled in. A location already known stays, because
                    // stateChanged replaces it only with a non-empty name.
                    vpn::ConnectionInfo info;
                    info.state = state;
                    self->stateChanged(info);
                },
                Qt::QueuedConnection);
        };
    };
    pausedToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kConnectionPaused), pauseState(vpn::KyrelConnectionState::Paused));
    resumedToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kConnectionEstablished),
        pauseState(vpn::KyrelConnectionState::Connected));
    // The location a connection was asked for, until the SDK names one.
    requestToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kConnectionRequested), [this](const platform::Notification &n) {
            const inventory::ServerPtr *server = n.objectAs<inventory::ServerPtr>();
            // Two separate cases: a payload of another type, and a payload that holds a null
            // server.
            if (!server || !*server) return;
            QPointer<StatusMenuModel> self(this);
            // The name is read now, so the queued call needs nothing but a string.
            const QString name = (*server)->name();
            QMetaObject::invokeMethod(
                this,
                [self, name] {
                    if (self) self->locationRequested(name);
                },
                Qt::QueuedConnection);
        });
}

// Takes in a new state. The icon signal goes out before state_ is updated, so a slot on
// iconNameChanged that read toolTip() would still get the old text; the tool tip has its own
// signal at the end.
void StatusMenuModel::stateChanged(const vpn::ConnectionInfo &info) {
    if (const auto name = iconFor(info)) setIconName(*name);
    // The text is compared rather than the state, since several states share one text: going from
    // Connecting to Redialing with the same location emits nothing.
    const QString before = toolTip();
    state_ = info.state;
    // A report without a name keeps the last one, such as the name taken from the connection
    // request.
    if (info.connectedTo && !info.connectedTo->isEmpty()) location_ = *info.connectedTo;
    if (toolTip() != before) emit toolTipChanged();
}

// Remembers the requested location at once. While the state is Disconnected the tool tip shows no
// location, so nothing is emitted until a later state brings it into view.
void StatusMenuModel::locationRequested(const QString &name) {
    const QString before = toolTip();
    location_ = name;
    if (toolTip() != before) emit toolTipChanged();
}

// Worked out anew from state_ and location_ on each call. Connected with the location "Paris"
// gives "VORLAN VPN", a line break, the text for title_connected and then " · Paris"; with an
// empty location the dot is left out too.
QString StatusMenuModel::toolTip() const {
    using S = vpn::KyrelConnectionState;
    const char *key = "title_disconnected";
    bool withLocation = true;
    switch (state_) {
    case S::Connected:
    case S::UnableToBrowse:
        key = "title_connected";
        break;
    case S::Connecting:
    case S::Redialing:
        key = "title_connecting";
        break;
    case S::Pausing:
    case S::Paused:
        key = "title_paused";
        break;
    case S::Disconnected:
    case S::Disconnecting:
    case S::UnableToConnect:
        // The remembered location is kept but not shown, as there is no connection it could belong
        // to.
        withLocation = false;
        break;
    }
    QString tip = QStringLiteral("VORLAN VPN\n") + text(key);
    if (withLocation && !location_.isEmpty()) tip += QStringLiteral(" \u00b7 ") + location_;
    return tip;
}

// Without a localizer the key itself becomes the visible text.
QString StatusMenuModel::text(const char *key) const {
    return c_.localized ? c_.localized(key) : QString::fromLatin1(key);
}

// An unchanged name stops here, so going from Connected to UnableToBrowse, which share an icon,
// does not make the view set the icon and menu title again.
void StatusMenuModel::setIconName(const QString &name) {
    if (name == iconName_) return;
    iconName_ = name;
    emit iconNameChanged();
}

// The order is fixed: buildMenu takes the titles by index 0, 1 and 2, and refreshMenu takes the
// first for the toggle. Without a VPN control the status counts as 0.
QStringList StatusMenuModel::menuTitles() const {
    const int status = c_.vpn ? c_.vpn->currentStatus() : 0;
    return {text(sdk::isBusyStatus(status) ? "status.menu.disconnect" : "status.menu.connect"),
            text("status.menu.open.app"), text("status.menu.quit.app")};
}

// Puts the menus together from the callbacks that are set, with texts looked up at the time of the
// call. The result is plain values; fillMenuBar turns them into actions.
QList<StatusMenuModel::Menu> StatusMenuModel::windowMenus() {
    // The callable is copied into the entry, so the entry does not refer back to c_.
    auto entry = [this](const char *name, const char *key, const std::function<void()> &act,
                        const char *shortcut = "") {
        return MenuEntry{QString::fromLatin1(name), text(key), act, QString::fromLatin1(shortcut)};
    };
    // A default entry has an empty name, which is the mark fillMenuBar reads as a separator.
    const MenuEntry separator;
    Menu app{QStringLiteral("applicationMenu"), text("menu.application"), {}};
    if (c_.checkForUpdate) app.entries << entry("checkForUpdate", "menu.check.update", c_.checkForUpdate);
    if (c_.showPreferences)
        app.entries << entry("showPreferences", "menu.preferences", c_.showPreferences, "Ctrl+,");
    // The separator comes and goes with its item, so an unset logout does not leave two lines in a
    // row before Quit.
    if (c_.logout) app.entries << separator << entry("logout", "menu.logout", c_.logout);
    // The entries are handed out by value and may outlive the model; quitting then does nothing.
    QPointer<StatusMenuModel> self(this);
    app.entries << separator
                << entry(
                       "quitApp", "status.menu.quit.app",
                       [self] {
                           if (self) self->quitApp();
                       },
                       "Ctrl+Q");
    Menu help{QStringLiteral("helpMenu"), text("menu.help"), {}};
    if (c_.showFaq) help.entries << entry("showFaq", "menu.faq", c_.showFaq, "F1");
    if (c_.contactSupport) help.entries << entry("contactSupport", "menu.contact.support", c_.contactSupport);
    // One separator serves both legal items and is added when at least one of them is there.
    if (c_.showPrivacyPolicy || c_.showTermsOfService) help.entries << separator;
    if (c_.showPrivacyPolicy)
        help.entries << entry("showPrivacyAndPolicy", "menu.privacy.policy", c_.showPrivacyPolicy);
    if (c_.showTermsOfService)
        help.entries << entry("showTermsAndCondition", "menu.terms.of.service", c_.showTermsOfService);
    return {app, help};
}

// Decides by the control's present status, not by state_, which may lag behind while a broadcast
// is still queued. An attempt under way is cancelled, a connected or paused one is disconnected,
// and what remains leads to a new connection.
void StatusMenuModel::toggleConnect() {
    if (!c_.vpn) return;
    const int status = c_.vpn->currentStatus();
    if (status == sdk::StatusConnecting) {
        c_.vpn->cancel();
        if (c_.clearLastVPNStateConnected) c_.clearLastVPNStateConnected();
        return;
    }
    // The item reads "disconnect" while paused too, so it disconnects then.
    if (status == sdk::StatusConnected || sdk::isPausedOrPausingStatus(status)) {
        c_.vpn->disconnect();
        if (c_.clearLastVPNStateConnected) c_.clearLastVPNStateConnected();
        return;
    }
    // The gate is asked only on the way to a connection; cancelling and disconnecting have already
    // returned above.
    if (c_.canConnect && !c_.canConnect()) return;
    // Null when there are no defaults to read from or when no server could be decoded from them.
    const auto server =
        c_.appDefaults
            ? foundation::decodedServer(
                  *c_.appDefaults, QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer))
            : nullptr;
    // With no stored server to dial, this press asks for a recommended location and ends without
    // posting a request or calling connect.
    if (!server) {
        c_.vpn->fetchRecommendedLocation();
        return;
    }
    // Describes how the connection came about: the recommended server, chosen by the user from the
    // top bar. The value for connectVia is derived from the server's type.
    foundation::LastConnection context;
    context.selectedInterface = vpn::rawValue(vpn::SelectedInterface::Recommended);
    context.connectVia = vpn::rawValue(vpn::connectViaFor(server->type()));
    context.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Topbar);
    context.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    context.server = server;
    context.nasIdentifier = QString();
    // Posted before dialling. This model's own observer receives it as well and takes the server's
    // name into the tool tip.
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(vpn::notifications::kConnectionRequested), server);
    // Every server kind is dialled, the fastest server and shortcuts included.
    c_.vpn->connect(context, {});
}

void StatusMenuModel::openApp() {
    if (c_.makeAppVisible) c_.makeAppVisible();
}

// The window is brought up first and quit is called after it; a callback that is not set is
// skipped.
void StatusMenuModel::quitApp() {
    openApp();
    if (c_.quit) c_.quit();
}

// The early return leaves tray_ and menu_ null, so code that uses them has to allow for that.
// buildMenu and fillMenuBar need only the model and work either way.
StatusMenu::StatusMenu(std::unique_ptr<StatusMenuModel> model, PopoverFactory makePopover, QObject *parent)
    : QObject(parent), model_(std::move(model)), makePopover_(std::move(makePopover)) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = new QSystemTrayIcon(statusIcon(model_->iconName()), this);
    tray_->setObjectName(QStringLiteral("statusItem"));
    tray_->setToolTip(model_->toolTip());
    // The tray icon is the connection's context, so the slot is cut off when the icon is
    // destroyed. A new icon often means a new status, hence the menu title is refreshed along with
    // it.
    connect(model_.get(), &StatusMenuModel::iconNameChanged, tray_, [this] {
        tray_->setIcon(statusIcon(model_->iconName()));
        refreshMenu();
    });
    connect(model_.get(), &StatusMenuModel::toolTipChanged, tray_,
            [this] { tray_->setToolTip(model_->toolTip()); });
    // One menu, set as the tray's own: a StatusNotifierItem host (KDE, GNOME
    // with the AppIndicator extension) gets it over D-Bus menus, an XEmbed
    // tray on a right click. A left click opens the popover instead.
    menu_ = buildMenu();
    // Catches a status change that left the icon alone, such as the start of a pause, just before
    // the menu is seen.
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusMenu::refreshMenu);
    tray_->setContextMenu(menu_.get());
    // The area is worked out at the moment of the click, because the pointer stands for the icon
    // only then.
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { activated(reason, iconArea()); });
    tray_->show();
}

QRect StatusMenu::iconArea() const {
    // An XEmbed tray knows where the icon is; a StatusNotifierItem host does
    // not say, and the click was where the pointer is.
    const QRect icon = tray_ ? tray_->geometry() : QRect();
    // The fallback is a one-pixel area at the pointer, whose centre is the pointer position
    // itself.
    return icon.isValid() && !icon.isEmpty() ? icon : QRect(QCursor::pos(), QSize(1, 1));
}

// Reacts to a plain click only. The popover is made on the first such click and reused afterwards;
// if the factory yields no content, nothing is stored and the next click asks the factory again.
void StatusMenu::activated(QSystemTrayIcon::ActivationReason reason, const QRect &icon) {
    if (reason != QSystemTrayIcon::Trigger) return;
    if (!popover_) {
        std::unique_ptr<QWidget> content = makePopover_ ? makePopover_() : nullptr;
        if (!content) {
            // Nothing to show beside the icon: the menu, as a right click gives it.
            if (!menu_) return;
            refreshMenu();
            menu_->popup(icon.center());
            return;
        }
        popover_ = std::make_unique<StatusPopover>(std::move(content));
    }
    popover_->toggleBeside(icon);
}

// Retitles only the first action, so the toggle must stay the first one buildMenu adds. Does
// nothing while there is no menu.
void StatusMenu::refreshMenu() {
    if (!menu_ || menu_->actions().isEmpty()) return;
    menu_->actions().first()->setText(model_->menuTitles().first());
}

// The order matters. menu_ is a member and dies right after this body, while tray_ is a child
// object deleted later by QObject, so the tray must let go of the menu here or it would keep a
// dangling pointer. The model is declared first and therefore outlives the popover and the menu.
StatusMenu::~StatusMenu() {
    popover_.reset();
    if (!tray_) return;
    tray_->hide();
    tray_->setContextMenu(nullptr);
}

// Empties the bar and fills it again, so it can be called anew when texts or callbacks change. The
// bar must not be null.
void StatusMenu::fillMenuBar(QMenuBar *bar) {
    bar->clear();
    for (const StatusMenuModel::Menu &source : model_->windowMenus()) {
        QMenu *menu = bar->addMenu(source.title);
        menu->setObjectName(source.name);
        for (const auto &entry : source.entries) {
            if (entry.name.isEmpty()) {
                // Drops a separator that would open the menu: with neither update check nor
                // preferences, the line before "log out" would otherwise come first.
                if (!menu->isEmpty()) menu->addSeparator();
                continue;
            }
            // The model is the connection's context, so the action does nothing once the model is
            // gone.
            QAction *action = menu->addAction(entry.title, model_.get(), entry.act);
            action->setObjectName(entry.name);
            if (!entry.shortcut.isEmpty()) {
                action->setShortcut(QKeySequence(entry.shortcut));
                // The shortcut works only while the window that holds the bar is active.
                action->setShortcutContext(Qt::WindowShortcut);
            }
        }
    }
}

// The caller owns the menu. Its titles are those of this moment; only the tray's own copy is kept
// up to date, through refreshMenu.
std::unique_ptr<QMenu> StatusMenu::buildMenu() {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("statusMenu"));
    const QStringList titles = model_->menuTitles();
    // The actions capture a plain pointer, which is sound because the model is also their
    // connections' context and takes them down with it.
    StatusMenuModel *model = model_.get();
    auto *toggle = menu->addAction(titles[0], model, [model] { model->toggleConnect(); });
    toggle->setObjectName(QStringLiteral("toggleConnect"));
    auto *open = menu->addAction(titles[1], model, [model] { model->openApp(); });
    open->setObjectName(QStringLiteral("makeAppVisible"));
    open->setShortcut(QKeySequence(QStringLiteral("O")));
    auto *quit = menu->addAction(titles[2], model, [model] { model->quitApp(); });
    quit->setObjectName(QStringLiteral("quitApp"));
    quit->setShortcut(QKeySequence(QStringLiteral("Q")));
    return menu;
}

} // namespace vorlan::shell
