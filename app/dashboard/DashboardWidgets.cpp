/*
 * Draws the round Connect button and the connection panel, and passes input on to their
 * presenters. The button's controller receives VPN notifications, moves them to its own thread,
 * lets its presenter work out a look and hands that to the button. The panel has a single render()
 * that copies the presenter's whole view state into the widgets after each change; clicks and keys
 * call the presenter, whose next signal brings render() round again. The connection details slide
 * in and out of a container, with detailsShown_ recording the direction last started, and the room
 * they took is given back only after the slide out has ended.
 */
#include "app/dashboard/DashboardWidgets.h"

#include "app/dashboard/ConnectedLocation.h"
#include "app/dashboard/DashboardPalette.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/OwnerThread.h"
#include "app/ui/Images.h"
#include "app/ui/Keyboard.h"
#include "app/ui/Palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

namespace vorlan::dashboard {

namespace {
QString css(const QColor &color) {
    return ui::Palette::css(color);
}

// The usual width of connectView_. fitConnectView() goes below it on a short row, and above it
// only for a caption that needs more.
constexpr int kConnectViewWidth = 170;

QLabel *label(QWidget *parent, const char *objectName, const QString &style = {}) {
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(objectName));
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}
} // namespace

// ---------------------------------------------------------------- button

ConnectAnimationButton::ConnectAnimationButton(QWidget *parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    // A step of 8 degrees every 40 ms makes 45 steps, or 1.8 seconds, for a full turn. The
    // remainder keeps phase_ between 0 and 359.
    spin_.setInterval(40);
    connect(&spin_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 8) % 360;
        update();
    });
}

// Room for the largest drawing: a disc of 140 with a halo of 6 on either side is 152, which leaves
// 6 pixels free at each edge.
QSize ConnectAnimationButton::sizeHint() const {
    return {164, 164};
}

// The animation name decides everything: the accessible name, whether the timer runs, and the
// colours in paintEvent(). Outside the connecting look the timer stands still, so a resting button
// causes no repaints. phase_ is kept, and the ring carries on from where it stopped.
void ConnectAnimationButton::setLook(const ConnectButtonLook &look) {
    look_ = look;
    setAccessibleName(look.animation);
    if (look.animation == QStringLiteral("connecting_start"))
        spin_.start();
    else
        spin_.stop();
    update();
}

void ConnectAnimationButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The large size (200) is the connecting and connected look.
    const qreal diameter = look_.side >= 200 ? 140 : 116;
    // Centred in the widget: at width 164 the small disc of 116 starts at 24, the large one of 140
    // at 12.
    const QRectF circle((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter);
    // Any other name, the empty one included, is drawn as the idle button.
    const bool connected = look_.animation == QStringLiteral("connected_start");
    const bool connecting = look_.animation == QStringLiteral("connecting_start");
    const QColor theme = assetColor(QStringLiteral("ThemeColor"));
    const QColor green = assetColor(QStringLiteral("ConnectedBackgroundColor"));
    const QColor amber = assetColor(QStringLiteral("ConnectingAccent"));
    const QColor face = assetColor(QStringLiteral("ConnectButtonFace"));
    // Idle is a theme-coloured disc with a light symbol; connecting and connected swap this round,
    // with a light disc and the state's colour on the symbol.
    const QColor fill = connected || connecting ? face : theme;
    const QColor accent = connected ? green : connecting ? amber : face;

    // Soft halo, then the disc.
    p.setPen(Qt::NoPen);
    const QColor halo = assetColor(connected    ? QStringLiteral("ConnectedHalo")
                                   : connecting ? QStringLiteral("ConnectingHalo")
                                                : QStringLiteral("ThemeHalo"));
    // Painted first: the disc then covers its middle, and only a rim 6 pixels wide remains
    // visible.
    p.setBrush(halo);
    p.drawEllipse(circle.adjusted(-6, -6, 6, 6));
    p.setBrush(fill);
    p.drawEllipse(circle);
    // The pressed shade lies over the disc but under the ring and the symbol, which keep their
    // full colour.
    if (isDown()) {
        p.setBrush(assetColor(QStringLiteral("ShadowColor")));
        p.drawEllipse(circle);
    }
    if (connecting) {
        QPen ring(amber, 6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign
        // therefore makes the 100-degree arc travel clockwise as phase_ grows.
        p.drawArc(circle.adjusted(5, 5, -5, -5), -phase_ * 16, 100 * 16);
    }
    // The power symbol.
    const QPointF c = circle.center();
    const qreal r = diameter * 0.2;
    QPen pen(accent, diameter * 0.06, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Starts at 60 degrees and runs 300 degrees clockwise to 120, which leaves the gap from 60 to
    // 120 around the top for the stroke below. With a diameter of 140, r is 28 and the stroke
    // reaches from 35 to 4.2 pixels above the centre.
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 60 * 16, -300 * 16); // open at the top
    p.drawLine(QPointF(c.x(), c.y() - r * 1.25), QPointF(c.x(), c.y() - r * 0.15));
}

ConnectButtonController::ConnectButtonController(ConnectButtonModel::Collaborators collaborators,
                                                 std::shared_ptr<platform::UserDefaults> appDefaults,
                                                 QWidget *parent)
    : QWidget(parent), collaborators_(collaborators), model_(std::move(collaborators)),
      appDefaults_(std::move(appDefaults)) {
    // collaborators_ is copied from the parameter before model_ moves it away. Members are
    // initialised in the order of their declaration, so collaborators_ has to stay declared ahead
    // of model_.
    setObjectName(QStringLiteral("connectButtonController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new ConnectAnimationButton(this);
    button_->setObjectName(QStringLiteral("buttonConnect"));
    button_->setToolTip(QString());
    layout->addWidget(button_, 0, Qt::AlignCenter);
    // A click does not change the look by itself; that follows from the notifications observed
    // below.
    connect(button_, &QAbstractButton::clicked, this, [this] { model_.clicked(); });

    auto &center =
        collaborators_.center ? *collaborators_.center : platform::NotificationCenter::defaultCenter();
    // The ongoing connection's id is read from the defaults, so a change of preferences calls for
    // a fresh look at both status and id.
    tokens_.push_back(
        center.addObserver(QString::fromLatin1(foundation::notifications::kPreferences),
                           [this](const platform::Notification &) { onMain([this] { reread(); }); }));
    tokens_.push_back(center.addObserver(QString::fromLatin1(vpn::notifications::kVPNState),
                                         [this](const platform::Notification &n) {
                                             const auto *info = n.objectAs<vpn::ConnectionInfo>();
                                             if (!info) return;
                                             // Copied out before changing threads: the work may
                                             // run later, when the notification and the object it
                                             // carries are gone.
                                             const auto state = info->state;
                                             const auto id = info->connectionId;
                                             onMain([this, state, id] { render(state, id); });
                                         }));
    // Whatever these two carry is not used; the state is read anew from the VPN instead.
    for (const char *name : {vpn::notifications::kSDKInitialized, vpn::notifications::kConnectionEstablished})
        tokens_.push_back(
            center.addObserver(QString::fromLatin1(name),
                               [this](const platform::Notification &) { onMain([this] { reread(); }); }));
    tokens_.push_back(center.addObserver(QString::fromLatin1(vpn::notifications::kConnectionPaused),
                                         [this](const platform::Notification &) {
                                             // Pausing has its own presenter call, as it is not
                                             // drawn from a connection state and id like the other
                                             // looks.
                                             onMain([this] {
                                                 presenter_.renderPaused();
                                                 button_->setLook(presenter_.look());
                                             });
                                         }));
    // The presenter's starting look. The constructor does not ask the VPN for its status.
    button_->setLook(presenter_.look());
}

// Notifications may be posted on any thread, but widgets may be touched only on theirs, so every
// observer above goes through here.
void ConnectButtonController::onMain(std::function<void()> work) {
    foundation::onOwnerThread(this, std::move(work));
}

void ConnectButtonController::render(vpn::KyrelConnectionState state,
                                     const std::optional<QString> &connectionId) {
    presenter_.render(state, connectionId);
    button_->setLook(presenter_.look());
}

// Puts together by hand what a state notification would bring and takes the same road through
// render(). Without a VPN the status is 0, the value SdkDashboardVpn gives without a manager;
// without defaults there is no id.
void ConnectButtonController::reread() {
    const int status = collaborators_.vpn ? collaborators_.vpn->currentStatus() : 0;
    const auto id = appDefaults_ ? appDefaults_->stringForKey(QString::fromLatin1(
                                       foundation::AppPreferenceKeys::kOnGoingConnectionId))
                                 : std::nullopt;
    render(vpn::stateForStatus(status), id);
}

// ---------------------------------------------------------------- panel

ConnectionComponentsController::ConnectionComponentsController(
    std::unique_ptr<ConnectionPanelPresenter> presenter, ConnectButtonController *connectButton,
    QWidget *parent)
    : QWidget(parent), presenter_(std::move(presenter)) {
    setObjectName(QStringLiteral("connectionComponents"));
    setAttribute(Qt::WA_StyledBackground, true);
    ui::setThemedStyleSheet(this,
                            QStringLiteral("#connectionComponents { background-color: @WindowBackground; }"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 16, 20, 16);
    root->setSpacing(12);

    // Connect area.
    background_ = new ui::CustomView(this);
    // DashboardScreen finds the coloured area by this name to place the feedback button, so the
    // two must change together.
    background_->setObjectName(QStringLiteral("ConnectBackgroundView"));
    background_->setCornerRadius(18);
    auto *area = new QVBoxLayout(background_);
    area->setContentsMargins(20, 14, 20, 14);
    area->setSpacing(4);
    title_ = label(background_, "lblSubTitle");
    title_->setAlignment(Qt::AlignCenter);
    timer_ = label(background_, "connectionTimer");
    timer_->setAlignment(Qt::AlignCenter);
    area->addWidget(title_);
    area->addWidget(timer_);
    // The button is optional. Without one a stretch takes its place, so that the cards, address
    // and traffic stay at the bottom of the area. With one, setParent() makes the area its owner.
    if (connectButton) {
        connectButton_ = connectButton;
        connectButton->setParent(background_);
        area->addWidget(connectButton, 1, Qt::AlignCenter);
    } else {
        area->addStretch(1);
    }
    auto *cardsRow = new QHBoxLayout();
    cardsRow->setSpacing(10);
    cardsRow->addStretch(1);
    const char *const cardNames[] = {"firstCountryBtn", "secondCountryBtn", "thirdCountryBtn"};
    // The three cards are made once and stay; render() fills, styles and hides them. The presenter
    // counts from 1, so the first card (i = 0) selects card 1.
    for (int i = 0; i < 3; ++i) {
        cards_[i] = new QPushButton(background_);
        cards_[i]->setObjectName(QString::fromLatin1(cardNames[i]));
        cards_[i]->setCursor(Qt::PointingHandCursor);
        cards_[i]->setIconSize(QSize(24, 18));
        connect(cards_[i], &QPushButton::clicked, this, [this, i] { presenter_->selectCountryCard(i + 1); });
        cardsRow->addWidget(cards_[i]);
    }
    cardsRow->addStretch(1);
    area->addLayout(cardsRow);
    ip_ = label(background_, "lblIP");
    ip_->setAlignment(Qt::AlignCenter);
    area->addWidget(ip_);
    auto *trafficRow = new QHBoxLayout();
    trafficRow->setSpacing(6);
    trafficRow->addStretch(1);
    inArrow_ = label(background_, "dataInIcon");
    inArrow_->setText(QStringLiteral("\u2193"));
    dataIn_ = label(background_, "dataIn");
    dataInUnit_ = label(background_, "dataInUnit");
    outArrow_ = label(background_, "dataOutIcon");
    outArrow_->setText(QStringLiteral("\u2191"));
    dataOut_ = label(background_, "dataOut");
    dataOutUnit_ = label(background_, "dataOutUnit");
    trafficRow->addWidget(inArrow_);
    trafficRow->addWidget(dataIn_);
    trafficRow->addWidget(dataInUnit_);
    trafficRow->addSpacing(28);
    trafficRow->addWidget(outArrow_);
    trafficRow->addWidget(dataOut_);
    trafficRow->addWidget(dataOutUnit_);
    trafficRow->addStretch(1);
    area->addLayout(trafficRow);
    root->addWidget(background_, 1);

    // Button area and recommended tile.
    bottomView_ = new QFrame(this);
    bottomView_->setObjectName(QStringLiteral("bottomView"));
    auto *bottom = new QHBoxLayout(bottomView_);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(12);
    connectView_ = new ui::CustomView(bottomView_);
    connectView_->setObjectName(QStringLiteral("connectView"));
    connectView_->setCornerRadius(12);
    auto *cv = new QVBoxLayout(connectView_);
    cv->setContentsMargins(16, 8, 16, 8);
    caption_ = label(connectView_, "lblConnection");
    caption_->setAlignment(Qt::AlignCenter);
    cv->addWidget(caption_);
    bottom->addWidget(connectView_);

    recommendedView_ = new ui::CustomGradientView(bottomView_);
    recommendedView_->setObjectName(QStringLiteral("recommendedView"));
    recommendedView_->setProperty("cornerRadius", 12.0);
    recommendedView_->setProperty("borderWidth", 1.0);
    // An even gradient of the card colour: the gradient pass is the one that
    // rounds and borders the tile.
    ui::onThemeChange(recommendedView_, [tile = recommendedView_] {
        const QColor card = ui::themeColor(QStringLiteral("CardBackground"));
        // Sets color1red, color1green, color1blue and the same for color2, so both ends of the
        // gradient are equal. layoutPass() comes after all of them, so that the tile is redrawn
        // once with the complete set.
        for (const char *end : {"color1", "color2"}) {
            tile->setProperty(QByteArray(end).append("red").constData(), card.redF());
            tile->setProperty(QByteArray(end).append("green").constData(), card.greenF());
            tile->setProperty(QByteArray(end).append("blue").constData(), card.blueF());
        }
        tile->setProperty("borderColor", ui::themeColor(QStringLiteral("BorderColor")));
        tile->layoutPass();
    });
    auto *tile = new QHBoxLayout(recommendedView_);
    tile->setContentsMargins(12, 6, 12, 6);
    tile->setSpacing(10);
    flag_ = label(recommendedView_, "recommendedImgView");
    flag_->setFixedSize(34, 34);
    flag_->setAlignment(Qt::AlignCenter);
    auto *names = new QVBoxLayout();
    names->setSpacing(0);
    details_ = new ui::ElidedLabel(recommendedView_);
    details_->setObjectName(QStringLiteral("lblConnectionDetails"));
    ui::setThemedStyleSheet(
        details_, QStringLiteral("color: @SecondaryText; font-size: 11px; text-transform: uppercase;"));
    recommendedName_ = new ui::ElidedLabel(recommendedView_);
    recommendedName_->setObjectName(QStringLiteral("recommendedName"));
    ui::setThemedStyleSheet(recommendedName_,
                            QStringLiteral("color: @Text; font-size: 14px; font-weight: bold;"));
    names->addWidget(details_);
    names->addWidget(recommendedName_);
    arrow_ = label(recommendedView_, "detailArrow");
    arrow_->setFixedSize(18, 18);
    // The tile's location as a favourite: a click, or Space or Enter on it.
    favorite_ = makeFavoriteButton(recommendedView_, "recommendedFavorite");
    connect(favorite_, &QPushButton::clicked, this, [this] { presenter_->toggleFavorite(); });
    tile->addWidget(flag_);
    tile->addLayout(names, 1);
    tile->addWidget(favorite_);
    tile->addWidget(arrow_);
    bottom->addWidget(recommendedView_, 1);
    // The tile and its arrow: the locations, or the connection details while connected.
    recommendedView_->setCursor(Qt::PointingHandCursor);
    recommendedView_->installEventFilter(this);
    // The flag, texts and arrow let the mouse through, so a release on them arrives at the tile
    // itself, the object the event filter watches. The star is left out so that it keeps its
    // clicks and does not open the details.
    for (QWidget *part : {static_cast<QWidget *>(flag_), static_cast<QWidget *>(details_),
                          static_cast<QWidget *>(recommendedName_), static_cast<QWidget *>(arrow_)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);

    pauseView_ = new ui::CustomView(bottomView_);
    pauseView_->setObjectName(QStringLiteral("pauseView"));
    pauseView_->setCornerRadius(12);
    pauseView_->setBorderWidth(1);
    ui::bindThemeColor(pauseView_, "borderColor", QStringLiteral("PauseBorderColor"));
    ui::bindThemeColor(pauseView_, "backgroundColor", QStringLiteral("ControlBackground"));
    auto *pv = new QVBoxLayout(pauseView_);
    pv->setContentsMargins(14, 6, 14, 6);
    pause_ = label(pauseView_, "lblPause");
    ui::setThemedStyleSheet(pause_, QStringLiteral("color: @ThemeColor; font-weight: bold;"));
    pause_->setAlignment(Qt::AlignCenter);
    pv->addWidget(pause_);
    bottom->addWidget(pauseView_);
    root->addWidget(bottomView_);
    bottomView_->installEventFilter(this); // its width decides the connect control's

    // The connection details slide in here; the arrow shows and hides them.
    detailsContainer_ = new QWidget(this);
    detailsContainer_->setObjectName(QStringLiteral("detailsContainer"));
    detailsContainer_->installEventFilter(this);
    detailsContainer_->hide();
    // Takes no room while hidden. Once shown it gets all the spare height, because render() sets
    // the connect area's stretch to 0 at the same time.
    root->addWidget(detailsContainer_, 1);

    // The pause options, outside the layout: they open over the panel.
    pauseMenu_ = new ui::CustomView(this);
    // Looked up by this name in DashboardScreen, which keeps the feedback button below the menu.
    pauseMenu_->setObjectName(QStringLiteral("pauseMenu"));
    pauseMenu_->setCornerRadius(12);
    pauseMenu_->setBorderWidth(1);
    ui::bindThemeColor(pauseMenu_, "borderColor", QStringLiteral("PauseBorderColor"));
    ui::bindThemeColor(pauseMenu_, "backgroundColor", QStringLiteral("CardBackground"));
    ui::setThemedStyleSheet(pauseMenu_,
                            QStringLiteral("QPushButton { color: @Text; background: transparent; border: none;"
                                           " padding: 6px 14px; text-align: left; }"
                                           " QPushButton:hover { color: @ThemeColor; }"));
    auto *menu = new QVBoxLayout(pauseMenu_);
    menu->setContentsMargins(4, 6, 4, 6);
    menu->setSpacing(0);
    const char *const optionKeys[] = {"pause.option.5", "pause.option.15", "pause.option.30",
                                      "pause.option.60"};
    // The object names count from 1, the presenter's options from 0: "pause.option.5" sits on
    // pauseOption1 and calls pauseFor(0).
    for (int option = 0; option < 4; ++option) {
        auto *b = new QPushButton(presenter_->localizedText(optionKeys[option]), pauseMenu_);
        b->setObjectName(QStringLiteral("pauseOption%1").arg(option + 1));
        b->setCursor(Qt::PointingHandCursor);
        b->setFlat(true);
        connect(b, &QPushButton::clicked, this, [this, option] { presenter_->pauseFor(option); });
        menu->addWidget(b);
    }
    pauseMenu_->hide();

    // These are plain views without a clicked signal; eventFilter() turns a mouse release on them
    // into the action.
    for (QWidget *w : {static_cast<QWidget *>(connectView_), static_cast<QWidget *>(pauseView_)}) {
        w->setCursor(Qt::PointingHandCursor);
        w->installEventFilter(this);
    }
    // The same three by keyboard: Tab reaches them, Enter or Space acts.
    ui::activateOnKeys(connectView_, [this] {
        // The same condition as for the mouse in eventFilter(), so a control that is switched off
        // ignores both.
        if (connectView_->isEnabled()) presenter_->quickConnect();
    });
    ui::activateOnKeys(pauseView_, [this] {
        // The state is read after the toggle because the same key also closes the menu, and then
        // the focus must not move into it.
        presenter_->togglePauseMenu();
        // Opened by keyboard, the menu takes focus on its first period.
        if (presenter_->viewState().pauseMenuOpen)
            if (auto *first = pauseMenu_->findChild<QPushButton *>(QStringLiteral("pauseOption1")))
                first->setFocus(Qt::TabFocusReason);
    });
    ui::activateOnKeys(recommendedView_, [this] { presenter_->toggleConnectionDetail(); });

    connect(presenter_.get(), &ConnectionPanelPresenter::viewStateChanged, this,
            &ConnectionComponentsController::render);
    // Colours are taken at each render.
    connect(&ui::Palette::shared(), &ui::Palette::appearanceChanged, this,
            &ConnectionComponentsController::render);
    // No signal has been sent for the presenter's starting state, so it is drawn by hand.
    render();
}

// Normally the container owns the details and deletes them with itself. They have no parent only
// between the end of a slide out and the queued call in eventFilter() that puts them back; without
// this delete they would be lost if the panel went away in that gap.
ConnectionComponentsController::~ConnectionComponentsController() {
    // Details on their way out belong to nobody else.
    if (detailsView_ && !detailsView_->parent()) delete detailsView_;
}

// Takes ownership of `details` by making them a child of the container. Null merely forgets the
// current ones.
void ConnectionComponentsController::setConnectionDetails(QWidget *details) {
    if (detailsView_ && !detailsView_->parent()) delete detailsView_;
    detailsView_ = details;
    if (!details) return;
    details->setParent(detailsContainer_);
    details->hide();
    details->installEventFilter(this);
    // Cleared first, because showDetails() returns early when the wanted state equals the recorded
    // one; details set while the view state is already open would then never slide in.
    detailsShown_ = false;
    showDetails(presenter_->viewState().detailsOpen);
}

// Does nothing when the direction has not changed, so render() can call it every time without
// restarting a slide.
void ConnectionComponentsController::showDetails(bool open) {
    if (!detailsView_ || open == detailsShown_) return;
    // Recorded before the slide starts: eventFilter() and render() consult it while the animation
    // is still under way.
    detailsShown_ = open;
    if (open) {
        // The container has just been given its room: take it before the slide.
        if (layout()) layout()->activate();
        detailsView_->setFixedSize(detailsContainer_->size());
        detailsSegue_.perform(detailsContainer_, detailsView_);
    } else {
        // Only starts the slide. Its end shows up in eventFilter() as the details losing their
        // parent, and the container is hidden there.
        detailsSegue_.animator.animateDismissal(detailsView_, detailsContainer_);
    }
}

void ConnectionComponentsController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Tied to visibility, not lifetime: each time the panel is hidden and shown again, the
    // presenter goes through disappear() and appear().
    presenter_->appear();
}

void ConnectionComponentsController::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    presenter_->disappear();
}

void ConnectionComponentsController::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The menu is in no layout, so nothing else would move it along with its control.
    placePauseMenu();
}

void ConnectionComponentsController::keyPressEvent(QKeyEvent *event) {
    // Escape closes the open pause menu, as a click beside it would.
    if (event->key() == Qt::Key_Escape && presenter_->viewState().pauseMenuOpen) {
        presenter_->togglePauseMenu();
        // The focus may be on one of the menu's options, which are hidden now; the control that
        // opened the menu takes it back. Returning without the base call keeps the key accepted,
        // so Escape does not travel on to the parent widgets.
        pauseView_->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConnectionComponentsController::fitConnectView() {
    // 170 where the row has room for the tile's texts beside it; where it is
    // short (the locations panel beside the dashboard) the connect control
    // gives up its room down to its caption's, so the tile's texts show whole.
    const auto *row = qobject_cast<QBoxLayout *>(bottomView_->layout());
    const int spacing = row ? row->spacing() : 0;
    int others = 0;
    // isVisibleTo() asks whether the widget would show if the row did. isVisible() would be false
    // for both until the panel is on screen, and the width would come out too large.
    for (QWidget *beside : {static_cast<QWidget *>(recommendedView_), static_cast<QWidget *>(pauseView_)})
        if (beside->isVisibleTo(bottomView_)) others += beside->sizeHint().width() + spacing;
    // Applies the stylesheet's font now; otherwise the size hint below could still be that of the
    // default font.
    caption_->ensurePolished();
    const QMargins around = connectView_->layout()->contentsMargins();
    const int least = caption_->sizeHint().width() + around.left() + around.right();
    // Say the neighbours need 314 and the caption 92 with its margins. A row of 600 leaves 286,
    // cut to 170; a row of 420 leaves 106, taken as it is; a row of 380 leaves 66, raised to 92.
    // The upper limit is never below the lower one, which std::clamp requires.
    const int width = std::clamp(bottomView_->width() - others, least, std::max(least, kConnectViewWidth));
    // An unchanged width is not set again, which spares the row a needless layout pass.
    if (connectView_->minimumWidth() != width || connectView_->maximumWidth() != width)
        connectView_->setFixedWidth(width);
}

bool ConnectionComponentsController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == bottomView_ && event->type() == QEvent::Resize) fitConnectView();
    // The details have a fixed size and no layout, so they must follow the container by hand.
    // Details that are sliding out, or have no parent for the moment, are left alone.
    if (watched == detailsContainer_ && event->type() == QEvent::Resize && detailsView_ && detailsShown_ &&
        detailsView_->parent() == detailsContainer_) {
        detailsView_->setFixedSize(detailsContainer_->size());
        detailsView_->move(0, 0);
    }
    if (watched == detailsView_ && event->type() == QEvent::ParentChange && !detailsView_->parent()) {
        // The slide out has ended: the details wait hidden in their container,
        // which gives its room back unless they were opened again meanwhile.
        QPointer<QWidget> view(detailsView_);
        // Queued because this event is sent from within the very setParent() call that removed the
        // parent; giving the view a new parent now would interfere with it.
        QMetaObject::invokeMethod(
            this,
            [this, view] {
                // By the time this runs the details may have been deleted, replaced by others or
                // already given a parent again; in each case there is nothing left to do.
                if (!view || view != detailsView_ || view->parent()) return;
                view->setParent(detailsContainer_);
                view->hide();
                // Makes up for the room changes render() held back during the slide: container
                // away, big button back, connect area stretching again.
                if (!detailsShown_) {
                    detailsContainer_->hide();
                    if (connectButton_) connectButton_->setVisible(true);
                    if (auto *root = qobject_cast<QBoxLayout *>(layout())) root->setStretchFactor(background_, 1);
                } else {
                    // Opened again during the slide out, the flag is already true, and
                    // showDetails(true) would return at once. Resetting it makes the details slide
                    // in anew.
                    detailsShown_ = false;
                    showDetails(true);
                }
            },
            Qt::QueuedConnection);
    }
    // The release of the left button counts as the click. Returning true ends the event here; a
    // release on a disabled connect control falls through to the base call instead.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == connectView_ && connectView_->isEnabled()) {
            presenter_->quickConnect();
            return true;
        }
        if (watched == pauseView_) {
            presenter_->togglePauseMenu();
            return true;
        }
        if (watched == recommendedView_) {
            presenter_->toggleConnectionDetail();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ConnectionComponentsController::placePauseMenu() {
    // A hidden menu needs no place, and render() calls this again after showing it.
    if (!pauseMenu_->isVisible()) return;
    pauseMenu_->adjustSize();
    // At least as wide as the control it belongs to, so that their edges line up even with short
    // option texts.
    const QSize size(qMax(pauseMenu_->sizeHint().width(), pauseView_->width()),
                     pauseMenu_->sizeHint().height());
    // Right-aligned with the control, opening upwards from it.
    const QPoint corner = pauseView_->mapTo(this, QPoint(pauseView_->width(), 0));
    // With the control's top right corner at (500, 400) and a menu of 120 by 140, the menu goes to
    // (380, 254) and ends 6 pixels above the control.
    pauseMenu_->setGeometry(corner.x() - size.width(), corner.y() - size.height() - 6, size.width(),
                            size.height());
    // Lifted above its siblings, which may have been added or raised since the menu was made.
    pauseMenu_->raise();
}

// Runs on every view-state signal and on every change of appearance, and sets each widget from
// scratch, so it never depends on what was shown before. Values that follow the state belong here;
// set elsewhere, they would be overwritten by the next call.
void ConnectionComponentsController::render() {
    const PanelViewState &v = presenter_->viewState();
    const QString fg = css(assetColor(v.titleColor.isEmpty() ? QStringLiteral("Text") : v.titleColor));
    // An unknown or empty colour name can give an invalid colour; the area then falls back to the
    // disconnected background.
    const QColor bg = assetColor(v.backgroundColor);
    background_->setBackgroundColor(bg.isValid() ? bg : assetColor(QStringLiteral("DisconnectedBackgroundColor")));
    // Sets the text colour for all labels in the area at once. The sheets of the single labels
    // below name only font properties, so this colour still holds for them.
    background_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(fg));
    title_->setText(v.title);
    title_->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    // While paused the row says when the connection resumes.
    const bool showTimerRow = v.connectionTimerVisible || !v.pausedUntil.isEmpty();
    // A running timer has precedence over the resume text when both are present.
    timer_->setText(v.connectionTimerVisible ? v.timerText : v.pausedUntil);
    timer_->setStyleSheet(QStringLiteral("font-size: 16px; letter-spacing: 1.3px;"));
    timer_->setVisible(showTimerRow);
    // At least 20 pixels when shown: a view state with height 0 but a resume text still gets a
    // readable row. Hidden, the row is also set to height 0.
    timer_->setFixedHeight(showTimerRow ? qMax(v.connectionTimerHeight, 20) : 0);
    ip_->setText(v.ip);
    ip_->setStyleSheet(QStringLiteral("font-size: 13px;"));
    ip_->setVisible(!v.ip.isEmpty());
    for (QLabel *l : {dataIn_, dataInUnit_, dataOut_, dataOutUnit_, inArrow_, outArrow_})
        l->setVisible(v.trafficVisible);
    dataIn_->setText(v.dataIn);
    dataInUnit_->setText(v.dataInUnit);
    dataOut_->setText(v.dataOut);
    dataOutUnit_->setText(v.dataOutUnit);
    for (QLabel *l : {dataIn_, dataOut_, inArrow_, outArrow_})
        l->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold;"));
    for (QLabel *l : {dataInUnit_, dataOutUnit_})
        l->setStyleSheet(QStringLiteral("font-size: 12px;"));

    const QColor viewBg = assetColor(v.connectViewBackground);
    connectView_->setBackgroundColor(viewBg.isValid() ? viewBg : assetColor(QStringLiteral("ThemeColor")));
    connectView_->setBorderWidth(v.connectViewBorderWidth);
    connectView_->setBorderColor(assetColor(v.connectViewBorderColor));
    caption_->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px; font-weight: bold;")
            .arg(css(assetColor(v.connectionCaptionColor.isEmpty() ? QStringLiteral("white")
                                                                   : v.connectionCaptionColor))));
    caption_->setText(v.connectionCaption);
    details_->setText(v.connectionDetails);
    details_->setVisible(!v.connectionDetails.isEmpty());
    recommendedName_->setText(v.recommendedName);
    flag_->setPixmap(ui::Images::flag(v.recommendedFlag, QSize(32, 24), devicePixelRatioF()));
    flag_->setVisible(!v.recommendedFlag.isEmpty());
    arrow_->setPixmap(ui::Images::pixmap(v.detailArrow, QSize(16, 16), devicePixelRatioF()));
    favorite_->setVisible(v.favoriteVisible);
    showFavorite(favorite_, v.favorite, [this](const char *key) { return presenter_->localizedText(key); });
    recommendedView_->setVisible(v.recommendedVisible || v.requestedServerVisible);
    for (int i = 0; i < 3; ++i) {
        // The list may be shorter than three. With two entries the third card gets an empty one,
        // whose missing name hides the button below.
        const CountryCard card = i < v.countryCards.size() ? v.countryCards[i] : CountryCard{};
        cards_[i]->setText(card.name);
        cards_[i]->setIcon(card.flag.isEmpty()
                               ? QIcon()
                               : QIcon(ui::Images::flag(card.flag, QSize(24, 18), devicePixelRatioF())));
        cards_[i]->setVisible(v.countryView == CountryViewState::Disconnected && !card.name.isEmpty());
        cards_[i]->setStyleSheet(
            QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3;"
                           " border-radius: 10px; padding: 6px 12px; font-weight: bold; }")
                .arg(css(assetColor(card.selected ? QStringLiteral("connectedLocationBg")
                                                  : QStringLiteral("CardBackground"))),
                     css(assetColor(QStringLiteral("Text"))),
                     css(assetColor(card.selected ? QStringLiteral("ConnectedBackgroundColor")
                                                  : QStringLiteral("BorderColor")))));
    }
    pause_->setText(v.pauseCaption);
    pauseView_->setVisible(v.pauseViewVisible);
    connectView_->setEnabled(v.connectControlEnabled);
    connectView_->setVisible(v.connectViewVisible);
    // Tied to the control as well, so that an open menu does not stay behind when its control
    // disappears.
    pauseMenu_->setVisible(v.pauseMenuOpen && v.pauseViewVisible);
    // After setVisible(), because a hidden menu is skipped there.
    placePauseMenu();
    // The bottom area's heights (64 connecting, 167 idle) scaled to this
    // window; the lower one while the details are open, which need the room.
    bottomView_->setFixedHeight(v.bottomViewHeight <= 64 || v.detailsOpen ? 56 : 64);
    // The details take the big button's room (the connect-area control still
    // disconnects) and all the height the connect area does not need. Closing,
    // they keep it until they have slid out (without details, at once).
    const bool leaving = !v.detailsOpen && detailsView_ && (detailsShown_ || detailsView_->isVisible());
    // On closing, the first render() finds detailsShown_ still true; later ones during the slide
    // find it false but the view still visible. Both count as leaving, and the room is not touched
    // until eventFilter() sees the slide end.
    if (!leaving) {
        if (!v.detailsOpen) detailsContainer_->hide();
        if (connectButton_) connectButton_->setVisible(!v.detailsOpen);
        if (auto *root = qobject_cast<QBoxLayout *>(layout()))
            root->setStretchFactor(background_, v.detailsOpen ? 0 : 1);
        // Has to come before showDetails(), which takes the container's size as the size of the
        // details.
        if (v.detailsOpen) detailsContainer_->show();
    }
    showDetails(v.detailsOpen);
    // Last, since the width depends on the caption and on which of the neighbours are visible, all
    // of it set above.
    fitConnectView();
}

} // namespace vorlan::dashboard
