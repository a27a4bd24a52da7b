/*
 * Shows the location in use or on offer, with its flag, name, address, elapsed time and favourite
 * star. The model holds no copy of the status or stored records and reads them on each call. The
 * presenter listens for notifications, keeps what is shown and emits changed() for content and
 * lookChanged() for the caption fade; the widget redraws and animates from those two signals.
 * Notifications and location answers are handed to the presenter's own thread before they touch
 * its fields. A connected location is fetched asynchronously and remembered by connection id, so
 * repeated Connected states do not fetch it again.
 */
#include "app/dashboard/ConnectedLocation.h"

#include "app/dashboard/DashboardFormat.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/OwnerThread.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/StoredRecords.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"
#include "app/ui/ValueTransformers.h"
#include "sdk/KyrelManager.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace vorlan::dashboard {

namespace {
using S = vpn::KyrelConnectionState;
// The presenter hands out one of these names and render() compares it with kFavoriteFilled to
// learn the star's state, so both sides must keep using the same constants.
const QString kFavoriteFilled = QStringLiteral("LocationsFavoriteFilled");
const QString kFavoriteUnfilled = QStringLiteral("LocationsFavoriteUnfilledHovered");
} // namespace

// ---------------------------------------------------------------- model

ConnectionLocationModel::ConnectionLocationModel(Collaborators collaborators) : c_(std::move(collaborators)) {
    // The methods below use the store without testing it, so a missing one is replaced here.
    if (!c_.defaults) c_.defaults = platform::UserDefaults::standard();
}

int ConnectionLocationModel::status() const {
    // Without a VPN object the status is 0, which currentServer() treats like a disconnected one
    // and answers with the recommended server.
    return c_.vpn ? c_.vpn->currentStatus() : 0;
}

std::optional<QString> ConnectionLocationModel::onGoingConnectionId() const {
    return c_.defaults->stringForKey(
        QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId));
}

inventory::ServerPtr ConnectionLocationModel::currentServer() const {
    switch (status()) {
    case sdk::StatusConnecting:
    case sdk::StatusConnected: {
        // The last connection record names the server being used, which need not be the
        // recommended one.
        const auto last = foundation::decodedLastConnection(
            *c_.defaults, QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
        return last ? last->server : nullptr;
    }
    case sdk::StatusPausing:
    case sdk::StatusPaused:
        // With no server here, the star shows unfilled and toggleFavorite() does nothing.
        return nullptr;
    default:
        return foundation::decodedServer(
            *c_.defaults, QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    }
}

std::optional<QString> ConnectionLocationModel::connectedTimeText() const {
    const QDateTime now = c_.now ? c_.now() : QDateTime::currentDateTimeUtc();
    const std::optional<QDateTime> start = c_.vpn ? c_.vpn->connectedTime() : std::nullopt;
    // A start of 12:00:00 and a clock of 12:01:05 give 65 seconds. With no start time the text is
    // made for 0 seconds. The clock can be replaced through c_.now.
    return elapsedText(start ? start->secsTo(now) : 0);
}

void ConnectionLocationModel::getConnectedLocation(
    std::function<void(ConnectedLocationResult)> completion) const {
    // With a hook, the hook decides when and on which thread the answer comes. Without one, the
    // completion gets its error before this method returns, so callers must cope with both.
    if (c_.getConnectedLocation) {
        c_.getConnectedLocation(std::move(completion));
    } else if (completion) {
        completion(Error{QString::fromLatin1(vpn::ConnectErrors::kConnectedLocationDomain),
                         vpn::ConnectErrors::kConnectedLocationMissing,
                         QStringLiteral("The VPN is not set up yet.")});
    }
}

// Matches by id, so another Server object for the same location still counts as a favourite. The
// stored list is opened again on each call, which lets a change made on another screen show up at
// the next refresh.
bool isStoredFavorite(const std::shared_ptr<platform::UserDefaults> &defaults, const inventory::ServerPtr &server) {
    if (!server) return false;
    const foundation::PreservedPreferences preserved(defaults, foundation::User(defaults));
    for (const inventory::ServerPtr &favorite : preserved.favorites())
        if (favorite && favorite->id() == server->id()) return true;
    return false;
}

QPushButton *makeFavoriteButton(QWidget *parent, const char *objectName) {
    auto *star = new QPushButton(parent);
    star->setObjectName(QString::fromLatin1(objectName));
    star->setFlat(true);
    star->setCursor(Qt::PointingHandCursor);
    star->setIconSize(QSize(20, 20));
    star->setFixedSize(28, 28);
    star->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    return star;
}

void showFavorite(QPushButton *star, bool favorite, const std::function<QString(const char *key)> &localized) {
    star->setIcon(ui::Images::icon(favorite ? kFavoriteFilled : kFavoriteUnfilled));
    // The text names what a click will do, not the present state: a filled star offers removal.
    // Without a translator the key itself is shown.
    const char *key = favorite ? "connected.location.favorite.remove" : "connected.location.favorite.add";
    const QString says = localized ? localized(key) : QString::fromLatin1(key);
    star->setToolTip(says);
    // The button has only an icon, so assistive tools need this text to name it.
    star->setAccessibleName(says);
}

bool ConnectionLocationModel::isFavorite(const inventory::ServerPtr &server) const {
    return isStoredFavorite(c_.defaults, server);
}

void ConnectionLocationModel::toggleFavorite() {
    // Read once, so the favourite check and the hook below act on the same server even if the
    // status changes in between.
    const inventory::ServerPtr server = currentServer();
    if (!server) return;
    if (isFavorite(server)) {
        if (c_.removeFavorite) c_.removeFavorite(server);
    } else if (c_.addFavorite) {
        // Only a full connection counts as Connected; a favourite added while still connecting is
        // reported as Disconnected.
        c_.addFavorite(server,
                       status() == sdk::StatusConnected ? FavoriteVia::Connected : FavoriteVia::Disconnected);
    }
}

// ---------------------------------------------------------------- presenter

ConnectionLocationPresenter::ConnectionLocationPresenter(ConnectionLocationModel::Collaborators collaborators,
                                                         platform::NotificationCenter *center, bool runTimer,
                                                         QObject *parent)
    : QObject(parent), model_(std::move(collaborators)),
      center_(center ? center : &platform::NotificationCenter::defaultCenter()), runTimer_(runTimer) {
    // Only the interval is set here; the Connected state starts the timer.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &ConnectionLocationPresenter::tick);
    auto observe = [this](const QString &name, std::function<void(const platform::Notification &)> handler) {
        tokens_.push_back(center_->addObserver(name, [this, handler](const platform::Notification &n) {
            // A post may come from another thread. The handler and the notification are copied
            // into the work, so both still exist if it runs after the post has returned.
            onOwnThread([handler, n] { handler(n); });
        }));
    };
    observe(QString::fromLatin1(vpn::notifications::kSDKInitialized), [this](const platform::Notification &) {
        // Lets a tunnel that is already up appear as soon as the SDK is ready, without waiting for
        // a state broadcast. Any other status is left to the broadcasts.
        if (model_.status() == sdk::StatusConnected) applyState(S::Connected);
    });
    observe(QString::fromLatin1(vpn::notifications::kVPNState), [this](const platform::Notification &n) {
        // A post that carries something other than a ConnectionInfo is ignored.
        if (const auto *info = n.objectAs<vpn::ConnectionInfo>()) applyState(info->state);
    });
    observe(QStringLiteral("VPNAccountDidChangeNotification"),
            [this](const platform::Notification &) { applyState(vpn::stateForStatus(model_.status())); });
    // A favourite changed here or on another screen, or the preferences were reset.
    for (const char *name :
         {foundation::notifications::kPreferencesRefreshed, inventory::notifications::kFavoritesUpdated})
        observe(QString::fromLatin1(name),
                [this](const platform::Notification &) { refreshFavoriteImage(); });
    refreshFavoriteImage();
}

void ConnectionLocationPresenter::onOwnThread(std::function<void()> work) {
    foundation::onOwnerThread(this, std::move(work));
}

void ConnectionLocationPresenter::appear() {
    applyState(vpn::stateForStatus(model_.status()));
}

// Updates the fields first and emits changed() last. Some helpers emit it as well, so one state
// can cause several redraws, and slots on that signal must tolerate being called repeatedly and
// with a state change half done.
void ConnectionLocationPresenter::applyState(vpn::KyrelConnectionState state) {
    switch (state) {
    case S::Connected:
        startConnectedTimer();
        refreshFavoriteImage();
        loadConnectedLocation();
        setLook(Look::Connected);
        break;
    case S::Connecting:
        // currentServer() goes by the SDK status at this moment, not by the state passed in. The
        // timer and address keep their old values, which the Connecting look hides.
        location_ = model_.currentServer();
        setLook(Look::Connecting);
        break;
    case S::Disconnected:
    case S::UnableToConnect:
        stopTimer();
        location_ = model_.currentServer();
        ip_.reset();
        refreshFavoriteImage();
        setLook(Look::Disconnected);
        break;
    default:
        // Other states, such as Paused or Redialing, return before the signal and leave timer,
        // location and look as they were.
        return;
    }
    emit changed();
}

void ConnectionLocationPresenter::setLook(Look look) {
    look_ = look;
    emit lookChanged(look);
}

void ConnectionLocationPresenter::startConnectedTimer() {
    // Computed at once, so the label does not show an old time until the first tick a second
    // later.
    connectedTime_ = model_.connectedTimeText();
    timer_.stop();
    // Set even when runTimer_ is false, so the flag tells that the timer should be running, not
    // that a real one is.
    timerStarted_ = true;
    if (runTimer_) timer_.start();
}

void ConnectionLocationPresenter::stopTimer() {
    timer_.stop();
    timerStarted_ = false;
}

void ConnectionLocationPresenter::tick() {
    // Worked out from the start time instead of counted up, so late or skipped ticks cause no
    // drift.
    connectedTime_ = model_.connectedTimeText();
    emit changed();
}

void ConnectionLocationPresenter::refreshFavoriteImage() {
    favoriteImage_ = model_.isFavorite(model_.currentServer()) ? kFavoriteFilled : kFavoriteUnfilled;
    emit changed();
}

void ConnectionLocationPresenter::favoriteButtonClicked() {
    model_.toggleFavorite();
    // Reads the store again after the toggle, so the star follows what was really saved and not
    // the click itself.
    refreshFavoriteImage();
}

void ConnectionLocationPresenter::loadConnectedLocation() {
    // After a load for id a, another Connected state with a stops here, while id b goes on to
    // fetch. Two absent ids are equal too, so nothing is fetched then.
    if (model_.onGoingConnectionId() == locationLoadedForId_) return;
    // One fetch at a time; connectedLocationLoaded() clears the flag on success and on failure.
    if (loadingLocation_) return;
    // render() shows the loading text only when there is no location, so the old one has to go
    // first.
    location_.reset();
    loadingLocation_ = true;
    emit changed();
    QPointer<ConnectionLocationPresenter> self(this);
    // Queued because the model may answer at once. The answer then cannot land in the middle of
    // applyState(), before the look is set.
    QMetaObject::invokeMethod(
        this,
        [self] {
            // The presenter can be destroyed between any two of these steps, so each one checks
            // the guarded pointer again.
            if (!self) return;
            self->model_.getConnectedLocation([self](ConnectedLocationResult result) {
                if (!self) return;
                self->onOwnThread([self, result] {
                    if (self) self->connectedLocationLoaded(result);
                });
            });
        },
        Qt::QueuedConnection);
}

void ConnectionLocationPresenter::connectedLocationLoaded(const ConnectedLocationResult &result) {
    loadingLocation_ = false;
    // The answer is used only with a code, a name and an address all present. Otherwise
    // locationLoadedForId_ stays as it was, so a later Connected state can try again.
    if (!result.ok() || !result.value().code || result.value().code->isEmpty() ||
        result.value().name.isEmpty() || !result.value().ip) {
        emit changed();
        return;
    }
    const vpn::Kyrel::ConnectedLocation &found = result.value();
    locationLoadedForId_ = model_.onGoingConnectionId();
    // The answer is not a Server, so a country entry is built from it; render() can then treat it
    // like a stored location.
    location_ = inventory::Server::make(*found.code, inventory::ServerType::Country, *found.code, found.name);
    ip_ = found.ip;
    emit changed();
}

// ---------------------------------------------------------------- view

ConnectionLocationController::ConnectionLocationController(
    std::unique_ptr<ConnectionLocationPresenter> presenter, std::function<QString(const char *key)> localized,
    QWidget *parent)
    : QWidget(parent), presenter_(std::move(presenter)), localized_(std::move(localized)) {
    // The style sheet below selects by this name, which keeps the border and background off the
    // child widgets. Change both together.
    setObjectName(QStringLiteral("connectionLocation"));
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the card would have none.
    setAttribute(Qt::WA_StyledBackground, true);
    ui::setThemedStyleSheet(this, QStringLiteral("#connectionLocation { background-color: @CardBackground;"
                                                 " border: 1px solid @BorderColor; border-radius: 12px; }"
                                                 " QLabel { background: transparent; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    locationImageView_ = new QLabel(this);
    locationImageView_->setObjectName(QStringLiteral("locationImageView"));
    locationImageView_->setFixedSize(36, 36);
    locationImageView_->setAlignment(Qt::AlignCenter);
    row->addWidget(locationImageView_);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    locationName_ = new QLabel(this);
    locationName_->setObjectName(QStringLiteral("locationName"));
    ui::setThemedStyleSheet(locationName_,
                            QStringLiteral("color: @Text; font-size: 14px; font-weight: bold;"));
    locationName_->setTextFormat(Qt::PlainText); // names and addresses come from the SDK, never markup
    texts->addWidget(locationName_);

    // The address and time, and the recommended label, share one place.
    auto *captions = new QGridLayout();
    captions->setContentsMargins(0, 0, 0, 0);
    stackViewIpDuration_ = new QWidget(this);
    stackViewIpDuration_->setObjectName(QStringLiteral("stackViewIpDuration"));
    auto *ipRow = new QHBoxLayout(stackViewIpDuration_);
    ipRow->setContentsMargins(0, 0, 0, 0);
    ipRow->setSpacing(8);
    ip_ = new QLabel(stackViewIpDuration_);
    ip_->setObjectName(QStringLiteral("ip"));
    connectedTime_ = new QLabel(stackViewIpDuration_);
    connectedTime_->setObjectName(QStringLiteral("connectedTime"));
    for (QLabel *l : {ip_, connectedTime_}) {
        ui::setThemedStyleSheet(l, QStringLiteral("color: @SecondaryText; font-size: 12px;"));
        l->setTextFormat(Qt::PlainText);
    }
    ipRow->addWidget(ip_);
    ipRow->addWidget(connectedTime_);
    ipRow->addStretch(1);
    labelRecommended_ = new QLabel(this);
    labelRecommended_->setObjectName(QStringLiteral("labelRecommended"));
    ui::setThemedStyleSheet(labelRecommended_, QStringLiteral("color: @SecondaryText; font-size: 12px;"));
    // Both widgets stay laid out in the same cell and only their opacity changes, so the
    // cross-fade never shifts the card's layout.
    captions->addWidget(stackViewIpDuration_, 0, 0);
    captions->addWidget(labelRecommended_, 0, 0);
    texts->addLayout(captions);
    row->addLayout(texts, 1);

    favorite_ = makeFavoriteButton(this, "buttonFavorite");
    row->addWidget(favorite_);
    connect(favorite_, &QPushButton::clicked, this, [this] { presenter_->favoriteButtonClicked(); });

    ipDurationOpacity_ = new QGraphicsOpacityEffect(stackViewIpDuration_);
    stackViewIpDuration_->setGraphicsEffect(ipDurationOpacity_);
    recommendedOpacity_ = new QGraphicsOpacityEffect(labelRecommended_);
    labelRecommended_->setGraphicsEffect(recommendedOpacity_);
    // These starting values match the Disconnected look, so the captions are right before any
    // lookChanged() arrives.
    ipDurationOpacity_->setOpacity(ConnectionLocationPresenter::kAlphaHidden);
    recommendedOpacity_->setOpacity(ConnectionLocationPresenter::kAlphaShown);

    connect(presenter_.get(), &ConnectionLocationPresenter::changed, this,
            &ConnectionLocationController::render);
    connect(presenter_.get(), &ConnectionLocationPresenter::lookChanged, this,
            &ConnectionLocationController::animate);
    // The flag, icon and star images are chosen in render(), so a theme change has to run it
    // again.
    ui::onThemeChange(this, [this] { render(); });
    // The presenter emitted changed() in its constructor, before this widget was connected to it,
    // so the first drawing is done by hand.
    render();
}

QString ConnectionLocationController::text(const char *key) const {
    return localized_ ? localized_(key) : QString::fromLatin1(key);
}

void ConnectionLocationController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Brings the card in line with the current SDK status at each show event. Showing it again
    // while connected restarts the timer and the fade, but the id check avoids a second fetch.
    presenter_->appear();
}

void ConnectionLocationController::render() {
    const ConnectionLocationPresenter &p = *presenter_;
    const inventory::ServerPtr &location = p.location();
    // Images are requested for the screen's pixel ratio, which keeps them sharp on high-density
    // displays.
    const qreal ratio = devicePixelRatioF();
    if (location) {
        locationName_->setText(ui::transformers::shownName(*location));
        locationImageView_->setPixmap(ui::Images::flag(location->code(), QSize(32, 24), ratio));
    } else {
        // With neither a location nor a running fetch the name is cleared, so no earlier name
        // remains beside the neutral picture.
        locationName_->setText(p.loadingLocation() ? text("connected.location.loading") : QString());
        locationImageView_->setPixmap(
            ui::Images::pixmap(QStringLiteral("Connected_location"), QSize(28, 28), ratio));
    }
    ip_->setText(p.ip());
    connectedTime_->setText(p.connectedTime());
    labelRecommended_->setText(text("general.recommendedlocation.title"));
    favorite_->setVisible(!p.buttonFavoriteHidden());
    showFavorite(favorite_, p.buttonFavoriteImage() == kFavoriteFilled, [this](const char *key) { return text(key); });
}

void ConnectionLocationController::animate(ConnectionLocationPresenter::Look look) {
    using P = ConnectionLocationPresenter;
    auto fade = [](QGraphicsOpacityEffect *effect, double to, QParallelAnimationGroup *group) {
        // No start value is given, so the fade begins at the effect's opacity when it starts. A
        // fade-out that interrupts a half-done fade-in continues from there without a jump.
        auto *a = new QPropertyAnimation(effect, "opacity", group);
        a->setDuration(P::kAnimationMs);
        a->setEasingCurve(QEasingCurve::OutCubic);
        a->setEndValue(to);
        group->addAnimation(a);
    };
    // Two groups driving the same effects would fight over the opacity, so the earlier one has to
    // end first.
    if (running_) running_->stop(); // deletes it
    auto *group = new QParallelAnimationGroup(this);
    running_ = group;
    switch (look) {
    case P::Look::Connected:
        // Put back to hidden so that the address and time fade in from nothing, even if they were
        // already visible.
        ipDurationOpacity_->setOpacity(P::kAlphaHidden);
        fade(ipDurationOpacity_, P::kAlphaShown, group);
        fade(recommendedOpacity_, P::kAlphaHidden, group);
        break;
    case P::Look::Connecting:
        // Both captions vanish at once here, with no fade; the group stays empty and has nothing
        // to play.
        ipDurationOpacity_->setOpacity(P::kAlphaHidden);
        recommendedOpacity_->setOpacity(P::kAlphaHidden);
        break;
    case P::Look::Disconnected:
        fade(ipDurationOpacity_, P::kAlphaHidden, group);
        fade(recommendedOpacity_, P::kAlphaShown, group);
        break;
    }
    // The group deletes itself and its child animations once it stops, so no other code should
    // delete it.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace vorlan::dashboard
