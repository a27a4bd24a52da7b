/*
 * Draws the tile for the newest recent location and turns a click on it into a connect. Showing
 * the tile makes the presenter read the recents, and its change signal makes the widget render
 * again. A click passes the gate, and a dedicated IP also passes a protocol question and a session
 * check, before the model announces the request and calls the facade. Errors come back through a
 * completion that turns a fixed set of codes into a dialog on the main thread. Callbacks that can
 * outlive the presenter hold a guarded pointer and test it first.
 */
#include "app/dashboard/DashboardRecent.h"

#include "app/foundation/NotificationNames.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"
#include "app/ui/ValueTransformers.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>

namespace vorlan::dashboard {

namespace {
// Compared by number alone; the error's domain plays no part. A code absent from this list opens
// no dialog.
constexpr int kRefusalCodes[] = {998, 701, 533, 999, -1001, -1002};

// Runs the work before returning when already on the application's thread, or when no application
// object exists; otherwise it is queued and runs later. Callers must therefore capture what they
// need by value or through a guarded pointer, and not count on the work being done on return.
void onMainThread(std::function<void()> work) {
    auto *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

foundation::LastConnection requestFor(const inventory::ServerPtr &server, vpn::ConnectVia via,
                                      vpn::SelectedInterfaceScreen screen) {
    foundation::LastConnection context;
    context.selectedInterface = vpn::rawValue(vpn::SelectedInterface::Recent);
    context.connectVia = vpn::rawValue(via);
    context.selectedInterfaceScreen = vpn::rawValue(screen);
    context.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    context.server = server;
    context.nasIdentifier = QString();
    return context;
}
} // namespace

// ---------------------------------------------------------------- model

DashboardRecentModel::DashboardRecentModel(Collaborators collaborators) : c_(std::move(collaborators)) {}

// The hosts are filled in first because the request context, the notification and the facade call
// all carry this same server object.
void DashboardRecentModel::connect(const inventory::ServerPtr &server) {
    if (!server) return;
    const vpn::ConnectVia via = vpn::connectViaFor(server->type());
    const bool dedicated = server->type() == inventory::ServerType::DedicatedIp;
    if (dedicated) {
        // The stored detail holds the hosts; a recent never stores them.
        const auto detail = c_.dedicatedIPDetail ? c_.dedicatedIPDetail() : std::nullopt;
        // Writes into the object the caller also holds. Without a stored detail the hosts become
        // an empty list, so none left from an earlier connect are dialled.
        server->hosts = detail ? detail->hosts : QList<account::DedicatedIPHost>{};
    }
    const auto context = requestFor(server, via,
                                    dedicated ? vpn::SelectedInterfaceScreen::Location
                                              : vpn::SelectedInterfaceScreen::Dashboard);
    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), server);
    if (!c_.kyrel) return;
    // Captures copies of the dialog hook, server and route instead of the model, so a late
    // completion does not depend on the model still existing.
    auto completion = [show = c_.showRefusal, server, via](std::optional<Error> error) {
        handleConnectError(show, error, server, via);
    };
    // There is no default case: a server type added later would be announced above but dial
    // nothing until it gets a case here.
    switch (server->type()) {
    case inventory::ServerType::Country:
        c_.kyrel->connectToCountry(server, context, true, completion);
        break;
    case inventory::ServerType::City:
        c_.kyrel->connectToCity(server, context, true, completion);
        break;
    case inventory::ServerType::DedicatedIp:
        c_.kyrel->connectToDedicatedIP(server->hosts.value_or(QList<account::DedicatedIPHost>{}), context,
                                       true, true, completion);
        break;
    case inventory::ServerType::FastestServer:
    case inventory::ServerType::Shortcut:
        // A tile that only announced the connect would be a dead click: the
        // facade dials these by their type (smart connect, the shortcut's place).
        c_.kyrel->connectToServer(context, true, completion);
        break;
    }
}

// No error means the connect was accepted and nothing is shown. With code 701 the refusal carries
// 701, the server and its route to the dialog; a code such as 500 is not in the list and ends
// here.
void DashboardRecentModel::handleConnectError(const std::function<void(const ConnectRefusal &)> &show,
                                              const std::optional<Error> &error,
                                              const inventory::ServerPtr &server, vpn::ConnectVia via) {
    if (!error || !show) return;
    if (std::find(std::begin(kRefusalCodes), std::end(kRefusalCodes), error->code) == std::end(kRefusalCodes))
        return; // the state broadcast reports the failure
    ConnectRefusal refusal{error->code, server, via};
    onMainThread([show, refusal] { show(refusal); });
}

// ---------------------------------------------------------------- presenter

DashboardRecentPresenter::DashboardRecentPresenter(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)), model_(c_.model) {
    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    for (const char *name :
         {foundation::notifications::kPreferencesRefreshed, foundation::notifications::kPreferencesCleared}) {
        QPointer<DashboardRecentPresenter> self(this);
        tokens_.push_back(
            center.addObserver(QString::fromLatin1(name), [self](const platform::Notification &) {
                // The pointer is tested inside the queued work, not before it, because the
                // presenter can be destroyed while the call waits.
                onMainThread([self] {
                    if (self) self->preferencesCleared();
                });
            }));
    }
}

// Signals even when the location is the same as before, so each call redraws the tile; null
// empties the name.
void DashboardRecentPresenter::setRecent(const inventory::ServerPtr &server) {
    recent_ = server;
    emit recentChanged();
}

void DashboardRecentPresenter::refreshRecent() {
    const auto recents = c_.recents ? c_.recents() : QList<inventory::ServerPtr>{};
    const inventory::ServerPtr first = recents.isEmpty() ? nullptr : recents.first();
    // Set before setRecent, whose signal renders at once and reads the flag. A code "DE" becomes
    // "de"; no recent gives an empty flag.
    flag_ = first ? first->code().toLower() : QString();
    setRecent(first);
}

void DashboardRecentPresenter::preferencesCleared() {
    const auto recents = c_.recents ? c_.recents() : QList<inventory::ServerPtr>{};
    setRecent(recents.isEmpty() ? nullptr : recents.first());
}

// A missing gate counts as permission. The server is copied to a local so that the dialog's
// callback checks the location that was clicked, even if the tile has changed by then.
void DashboardRecentPresenter::connectRecent() {
    if (c_.canConnect && !c_.canConnect()) return;
    const inventory::ServerPtr server = recent_;
    if (!server) return;
    if (server->type() != inventory::ServerType::DedicatedIp) {
        model_.connect(server);
        return;
    }
    const bool automatic = c_.automaticProtocol ? c_.automaticProtocol() : true;
    const auto selected = c_.selectedProtocol ? c_.selectedProtocol() : foundation::VPNProtocol::UDP;
    // Only a protocol picked by hand can raise the question: manual WireGuard asks, while
    // automatic with WireGuard stored, or manual UDP, goes straight to the check. Without the
    // hooks the defaults are automatic and UDP, which also skip it.
    if (!automatic &&
        (selected == foundation::VPNProtocol::IPSec || selected == foundation::VPNProtocol::WireGuard)) {
        if (!c_.showDedicatedProtocolNotSupported) return;
        QPointer<DashboardRecentPresenter> self(this);
        // Confirming does not change the protocol here; it only carries on to the session check.
        c_.showDedicatedProtocolNotSupported([self, server] {
            if (self) self->checkDedicatedIPThenConnect(server);
        });
        return;
    }
    checkDedicatedIPThenConnect(server);
}

// Connects directly when the address is free, and after a confirmation when it is in use. A failed
// check never counts as free, and without a status hook nothing connects.
void DashboardRecentPresenter::checkDedicatedIPThenConnect(const inventory::ServerPtr &server) {
    if (!c_.fetchDedicatedIPStatus) return;
    QPointer<DashboardRecentPresenter> self(this);
    c_.fetchDedicatedIPStatus(server->ip, [self](Result<bool> inUse) {
        if (!self) return;
        // Must come before value() is read, since a failed result holds an error and no answer.
        if (!inUse.ok()) {
            qWarning("[Dashboard] dedicated IP status check failed: %s %d",
                     qUtf8Printable(inUse.error().domain), inUse.error().code);
            if (self->c_.showDedicatedIPStatusFailed) self->c_.showDedicatedIPStatusFailed();
            return;
        }
        if (!inUse.value()) {
            self->connectCurrent();
            return;
        }
        if (!self->c_.showDedicatedIPInUse) return;
        self->c_.showDedicatedIPInUse([self] {
            // Tested again because the presenter may have gone while the dialog was open.
            if (!self) return;
            if (!self->c_.killSession) {
                self->connectCurrent();
                return;
            }
            // The outcome is not examined: the facade reports what follows.
            self->c_.killSession([self] {
                if (self) self->connectCurrent();
            });
        });
    });
}

// Calls the model directly; going back through connectRecent would run the gate and the session
// check again.
void DashboardRecentPresenter::connectCurrent() {
    // The tile's location now; a refresh meanwhile may have changed or removed it.
    if (recent_) model_.connect(recent_);
}

// ---------------------------------------------------------------- widget

DashboardRecentController::DashboardRecentController(std::unique_ptr<DashboardRecentPresenter> presenter,
                                                     std::function<QString(const char *)> localized,
                                                     QWidget *parent)
    : QFrame(parent), presenter_(std::move(presenter)) {
    // The style sheet below selects by this name, so the two must change together.
    setObjectName(QStringLiteral("dashboardRecent"));
    setCursor(Qt::PointingHandCursor);
    ui::setThemedStyleSheet(this, QStringLiteral("#dashboardRecent { background-color: @CardBackground;"
                                                 " border: 1px solid @BorderColor; border-radius: 12px; }"
                                                 " #dashboardRecent:hover { border-color: @ThemeColor; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    flag_ = new QLabel(this);
    flag_->setObjectName(QStringLiteral("countryImgView"));
    flag_->setFixedSize(34, 26);
    flag_->setAlignment(Qt::AlignCenter);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(0);
    heading_ = new QLabel(localized ? localized("general.recentlyconnectedlocation.title")
                                    : QStringLiteral("general.recentlyconnectedlocation.title"),
                          this);
    heading_->setObjectName(QStringLiteral("lblRecentTitle"));
    ui::setThemedStyleSheet(
        heading_, QStringLiteral("color: @SecondaryText; font-size: 11px; text-transform: uppercase;"));
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("lblRecentName"));
    ui::setThemedStyleSheet(name_, QStringLiteral("color: @Text; font-size: 14px; font-weight: bold;"));
    texts->addWidget(heading_);
    texts->addWidget(name_);
    arrow_ = new QLabel(this);
    arrow_->setObjectName(QStringLiteral("recentArrow"));
    arrow_->setFixedSize(18, 18);
    row->addWidget(flag_);
    row->addLayout(texts, 1);
    row->addWidget(arrow_);
    setAccessibleName(heading_->text());
    // The tile filters its own events, so eventFilter sees a click before the normal mouse
    // handlers do.
    installEventFilter(this);
    connect(presenter_.get(), &DashboardRecentPresenter::recentChanged, this,
            &DashboardRecentController::render);
    connect(&ui::Palette::shared(), &ui::Palette::appearanceChanged, this,
            &DashboardRecentController::render);
    // Draws what the presenter holds now without reading the recents; showEvent does that.
    render();
}

void DashboardRecentController::showEvent(QShowEvent *event) {
    QFrame::showEvent(event);
    presenter_->refreshRecent();
}

// Acts on release, not press, so dragging off the tile before letting go cancels the click: on a
// tile 300 wide, a release at x = 310 does nothing.
bool DashboardRecentController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == this && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
        rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        presenter_->connectRecent();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void DashboardRecentController::render() {
    const auto &server = presenter_->recent();
    name_->setText(server ? ui::transformers::serverName(QVariant::fromValue(server)).toString() : QString());
    const QString flag = presenter_->flag();
    // The 32 by 24 flag sits centred in its 34 by 26 label, leaving one pixel on each side. An
    // empty code sets an empty pixmap, which clears the previous flag.
    flag_->setPixmap(flag.isEmpty() ? QPixmap() : ui::Images::flag(flag, QSize(32, 24), devicePixelRatioF()));
    arrow_->setPixmap(
        ui::Images::pixmap(QStringLiteral("ic_rightArrow"), QSize(16, 16), devicePixelRatioF()));
}

} // namespace vorlan::dashboard
