#include "app/shell/StatusMenu.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/StoredRecords.h"
#include "app/shell/StatusIcons.h"
#include "app/vpn/KyrelTypes.h"

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>

namespace vorlan::shell {

namespace {
constexpr int kAlreadyConnectedError = 5043;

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
    case S::Pausing:
    case S::Paused:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

StatusMenuModel::StatusMenuModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)), iconName_(QString::fromLatin1(kIconDisconnected)) {
    stateToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [this](const platform::Notification &n) {
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            if (!info) return;
            // SDK threads post this; the icon changes on the main thread.
            if (QThread::currentThread() == thread()) {
                stateChanged(*info);
                return;
            }
            QPointer<StatusMenuModel> self(this);
            const vpn::ConnectionInfo copy = *info;
            QMetaObject::invokeMethod(
                this,
                [self, copy] {
                    if (self) self->stateChanged(copy);
                },
                Qt::QueuedConnection);
        });
    // The location a connection was asked for, until the SDK names one.
    requestToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(vpn::notifications::kConnectionRequested), [this](const platform::Notification &n) {
            const inventory::ServerPtr *server = n.objectAs<inventory::ServerPtr>();
            if (!server || !*server) return;
            QPointer<StatusMenuModel> self(this);
            const QString name = (*server)->name();
            QMetaObject::invokeMethod(
                this,
                [self, name] {
                    if (self) self->locationRequested(name);
                },
                Qt::QueuedConnection);
        });
}

void StatusMenuModel::stateChanged(const vpn::ConnectionInfo &info) {
    if (const auto name = iconFor(info)) setIconName(*name);
    const QString before = toolTip();
    state_ = info.state;
    if (info.connectedTo && !info.connectedTo->isEmpty()) location_ = *info.connectedTo;
    if (toolTip() != before) emit toolTipChanged();
}

void StatusMenuModel::locationRequested(const QString &name) {
    const QString before = toolTip();
    location_ = name;
    if (toolTip() != before) emit toolTipChanged();
}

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
        withLocation = false;
        break;
    }
    QString tip = QStringLiteral("VORLAN VPN\n") + text(key);
    if (withLocation && !location_.isEmpty()) tip += QStringLiteral(" \u00b7 ") + location_;
    return tip;
}

QString StatusMenuModel::text(const char *key) const {
    return c_.localized ? c_.localized(key) : QString::fromLatin1(key);
}

void StatusMenuModel::setIconName(const QString &name) {
    if (name == iconName_) return;
    iconName_ = name;
    emit iconNameChanged();
}

QStringList StatusMenuModel::menuTitles() const {
    const int status = c_.vpn ? c_.vpn->currentStatus() : 0;
    return {text(sdk::isBusyStatus(status) ? "status.menu.disconnect" : "status.menu.connect"),
            text("status.menu.open.app"), text("status.menu.quit.app")};
}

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
    if (c_.canConnect && !c_.canConnect()) return;
    const auto server =
        c_.appDefaults
            ? foundation::decodedServer(
                  *c_.appDefaults, QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer))
            : nullptr;
    if (!server) {
        c_.vpn->fetchRecommendedLocation();
        return;
    }
    foundation::LastConnection context;
    context.selectedInterface = vpn::rawValue(vpn::SelectedInterface::Recommended);
    context.connectVia = vpn::rawValue(vpn::connectViaFor(server->type()));
    context.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Topbar);
    context.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    context.server = server;
    context.nasIdentifier = QString();
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(vpn::notifications::kConnectionRequested), server);
    // Every server kind is dialled, the fastest server and shortcuts included.
    c_.vpn->connect(context, {});
}

void StatusMenuModel::openApp() {
    if (c_.makeAppVisible) c_.makeAppVisible();
}

void StatusMenuModel::quitApp() {
    openApp();
    if (c_.quit) c_.quit();
}

StatusMenu::StatusMenu(std::unique_ptr<StatusMenuModel> model, QObject *parent)
    : QObject(parent), model_(std::move(model)) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = new QSystemTrayIcon(statusIcon(model_->iconName()), this);
    tray_->setObjectName(QStringLiteral("statusItem"));
    tray_->setToolTip(model_->toolTip());
    connect(model_.get(), &StatusMenuModel::iconNameChanged, tray_, [this] {
        tray_->setIcon(statusIcon(model_->iconName()));
        refreshMenu();
    });
    connect(model_.get(), &StatusMenuModel::toolTipChanged, tray_,
            [this] { tray_->setToolTip(model_->toolTip()); });
    // One menu, set as the tray's own: a StatusNotifierItem host (KDE, GNOME
    // with the AppIndicator extension) gets it over D-Bus menus, an XEmbed
    // tray on a right click; a left click shows it too.
    menu_ = buildMenu();
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusMenu::refreshMenu);
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        refreshMenu();
        menu_->popup(QCursor::pos());
    });
    tray_->show();
}

void StatusMenu::refreshMenu() {
    if (!menu_ || menu_->actions().isEmpty()) return;
    menu_->actions().first()->setText(model_->menuTitles().first());
}

StatusMenu::~StatusMenu() {
    if (!tray_) return;
    tray_->hide();
    tray_->setContextMenu(nullptr);
}

std::unique_ptr<QMenu> StatusMenu::buildMenu() {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("statusMenu"));
    const QStringList titles = model_->menuTitles();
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
