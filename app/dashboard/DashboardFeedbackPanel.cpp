/*
 * Shows a star button while a connection awaits its rating, and the panel that asks for it. The
 * container turns VPN broadcasts into showing or hiding the star, and opens, places and closes the
 * panel beside it in the same parent. The panel animates a picture of its card, records a thumb
 * through the feedback model and posts kFeedbackRatingsGiven. The container answers that by
 * ignoring clicks for the lock time, then closing the panel and hiding the star. Broadcast work
 * passes through onMain(), because the widgets belong to the GUI thread.
 */
#include "app/dashboard/DashboardFeedbackPanel.h"

#include "app/foundation/OwnerThread.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/ui/Alert.h"
#include "app/ui/Palette.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QThread>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtMath>

#include <limits>

namespace vorlan::dashboard {

namespace {
// The full width. Less the two 16 pixel margins it leaves 218 for the text; placePanel() may
// narrow it to 200 or 175.
constexpr int kPanelWidth = 250;
constexpr int kOpenMs = 450;  // the spring settles
constexpr int kNudgeMs = 300; // there and back
constexpr int kCloseMs = 250;
constexpr int kFadeMs = 300;
constexpr qreal kNudgeDegrees = 6.0;
// Shared by the card's style sheet and the clip in paintEvent(): if they differed, the corners
// would jump when the picture gives way to the live card.
constexpr int kCardRadius = 14;
constexpr int kCardMargin = 16;

QString name(const char *latin1) {
    return QString::fromLatin1(latin1);
}

QString text(const FeedbackEnvironment &env, const char *key) {
    return env.model.localized ? env.model.localized(key) : name(key);
}

// An overshooting curve that reads like a spring settling.
QEasingCurve springCurve() {
    QEasingCurve curve(QEasingCurve::OutBack);
    // The curve runs past 1 before it settles, so scales driven by it briefly exceed full size.
    curve.setOvershoot(1.6);
    return curve;
}

// A thumb raised, in a 24 × 24 box; the thumbs-down is the same turned over.
QPainterPath thumbPath() {
    QPainterPath path;
    path.addRoundedRect(QRectF(2, 10, 4, 11), 1, 1);
    QPainterPath hand;
    hand.moveTo(8, 21);
    hand.lineTo(17, 21);
    hand.cubicTo(18, 21, 18.8, 20.4, 19, 19.5);
    hand.lineTo(21, 12.5);
    hand.cubicTo(21.3, 11.2, 20.4, 10, 19, 10);
    hand.lineTo(14, 10);
    hand.lineTo(14.8, 5.5);
    hand.cubicTo(15, 4.3, 14.2, 3, 13, 3);
    hand.lineTo(8, 10);
    hand.closeSubpath();
    // The cuff ends at x = 6 and the hand starts at x = 8, so the union keeps a gap of 2 between
    // them.
    return path.united(hand);
}

QPainterPath starPath(const QPointF &centre, qreal outer) {
    QPainterPath path;
    const qreal inner = outer * 0.45;
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 ? inner : outer;
        // Starts straight up and steps 36 degrees, alternating outer and inner radius, so ten
        // points close the circle. With `outer` 10, the first point lies 10 above the centre and
        // the second at radius 4.5, 54 degrees above the horizontal.
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(centre.x() + r * qCos(angle), centre.y() + r * qSin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// Paints itself entirely, as QAbstractButton draws nothing of its own. One glyph serves both
// directions: `up_` false turns it by half a circle.
class ThumbButton : public QAbstractButton {
public:
    ThumbButton(bool up, QWidget *parent) : QAbstractButton(parent), up_(up) {
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint when the pointer enters or leaves, which the underMouse() test in
        // paintEvent() relies on.
        setAttribute(Qt::WA_Hover);
        // Focus comes by keyboard only, so a mouse click leaves no focus ring behind.
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(56, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One pixel of inset holds the outer half of the 2 pixel focus pen, which would otherwise
        // be cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        QColor fill = ui::themeColor(QStringLiteral("CardBackground"));
        // A disabled button ignores the pointer here, so after an answer the thumbs no longer
        // light up.
        if (isEnabled() && (underMouse() || isDown())) fill = ui::themeColor(QStringLiteral("ThemeHalo"));
        const bool focused = hasFocus() && isEnabled();
        p.setPen(QPen(ui::themeColor(focused ? QStringLiteral("ThemeColor") : QStringLiteral("BorderColor")),
                      focused ? 2 : 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, 10, 10);
        QColor glyph =
            ui::themeColor(isEnabled() ? QStringLiteral("ThemeColor") : QStringLiteral("DisabledText"));
        // Transforms apply to the glyph in reverse order: its middle (12, 12) moves to the origin,
        // is turned there, and then goes to the box's centre. Without the shift by -12 the half
        // turn would swing the thumb out of the box.
        p.translate(box.center());
        if (!up_) p.rotate(180);
        p.translate(-12, -12);
        p.setPen(Qt::NoPen);
        p.setBrush(glyph);
        p.drawPath(thumbPath());
    }

private:
    bool up_;
};

// The thank-you: a check in a circle over the text; grows from its centre.
class GreetingView : public QWidget {
public:
    GreetingView(QString text, QWidget *parent) : QWidget(parent), text_(std::move(text)) {}
    // The new width changes sizeHint(), so the layout has to be told; setPanelWidth() relies on
    // this before it measures the card.
    void setTextWidth(int width) {
        textWidth_ = width;
        updateGeometry();
    }
    void setScale(qreal scale) {
        scale_ = scale;
        update();
    }
    QSize sizeHint() const override {
        const int width = textWidth_;
        QFont f = font();
        // Measured in bold because paintEvent() draws in bold; the regular face could wrap into
        // fewer lines and cut the text off.
        f.setBold(true);
        const QRect r = QFontMetrics(f).boundingRect(QRect(0, 0, width, 1000),
                                                     Qt::TextWordWrap | Qt::AlignHCenter, text_);
        // Circle 36, gap 10, then the text; paintEvent() starts the text at 46 and must agree. Two
        // lines of 16 pixels make 78 in all.
        return {width, 36 + 10 + r.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (scale_ <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        // Moves the centre to the origin, scales, and moves back, so the centre stays put while
        // the view grows.
        p.translate(centre);
        p.scale(scale_, scale_);
        p.translate(-centre);
        const QRectF circle(width() / 2.0 - 18, 0, 36, 36);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::themeColor(QStringLiteral("StatusConnected")));
        p.drawEllipse(circle);
        QPen tick(ui::themeColor(QStringLiteral("white")), 3);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        p.setPen(tick);
        const QPointF o = circle.topLeft();
        p.drawPolyline(QPolygonF{o + QPointF(10, 19), o + QPointF(16, 25), o + QPointF(27, 12)});
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        p.setPen(ui::themeColor(QStringLiteral("Text")));
        p.drawText(QRectF(0, 46, width(), height() - 46), Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop,
                   text_);
    }

private:
    QString text_;
    int textWidth_ = kPanelWidth - 2 * kCardMargin;
    // Full size by default, so a panel that only thanks, or one without animation, shows the text
    // at once; finishFeedback() sets 0 before growing it.
    qreal scale_ = 1.0;
};
} // namespace

// ---------------------------------------------------------------- button

FeedbackStarButton::FeedbackStarButton(QWidget *parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
}

void FeedbackStarButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::themeColor(QStringLiteral("ShadowColor")));
    // The shadow sits one pixel lower than the box, and the face below is one pixel shorter, which
    // leaves a thin rim visible at the bottom.
    p.drawEllipse(box.translated(0, 1));
    p.setBrush(ui::themeColor(QStringLiteral("ConnectButtonFace")));
    p.drawEllipse(box.adjusted(0, 0, 0, -1));
    if (underMouse() || hasFocus()) {
        p.setPen(QPen(ui::themeColor(QStringLiteral("ThemeColor")), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box.adjusted(1, 1, -1, -2));
        // Drops the ring's pen again, or the star would get an outline on hover.
        p.setPen(Qt::NoPen);
    }
    p.setBrush(ui::themeColor(QStringLiteral("ThemeColor")));
    // A five-pointed star reaches its full radius upwards but only about 0.81 of it downwards; the
    // extra pixel down offsets that. A box 40 wide gives a radius of 12.
    p.drawPath(starPath(box.adjusted(0, 0, 0, -1).center() + QPointF(0, 1), box.width() * 0.3));
}

// ---------------------------------------------------------------- panel

DashboardFeedbackController::DashboardFeedbackController(const FeedbackEnvironment &environment,
                                                         QWidget *parent)
    : QWidget(parent), env_(environment), model_(environment.model) {
    setObjectName(QStringLiteral("feedbackPanel"));
    // Read once, and it settles what this panel is: the question when pending, the thank-you alone
    // otherwise.
    const bool pending = model_.isFeedbackPending();
    const Feedback feedback = model_.greetingsMessage();
    type_ = feedback.type;
    feedbackText_ = Feedback::text(type_, env_.model.localized);

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("feedbackCard"));
    card_->setAttribute(Qt::WA_StyledBackground, true);
    ui::setThemedStyleSheet(card_, QStringLiteral("#feedbackCard { background-color: @ControlBackground; "
                                                  "border: 1px solid @BorderColor; border-radius: %1px; }")
                                       .arg(kCardRadius));
    card_->setFixedWidth(kPanelWidth);
    auto *grid = new QGridLayout(card_);
    grid->setContentsMargins(kCardMargin, 14, kCardMargin, 14);

    viewFeedback_ = new QWidget(card_);
    viewFeedback_->setObjectName(QStringLiteral("viewFeedback"));
    auto *column = new QVBoxLayout(viewFeedback_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    question_ = new QLabel(feedbackText_, viewFeedback_);
    question_->setObjectName(QStringLiteral("feedbackText"));
    question_->setWordWrap(true);
    question_->setAlignment(Qt::AlignCenter);
    ui::setThemedStyleSheet(question_, QStringLiteral("color: @Text; font-weight: bold;"));
    column->addWidget(question_);
    auto *thumbs = new QHBoxLayout;
    thumbs->setSpacing(16);
    thumbsUp_ = new ThumbButton(true, viewFeedback_);
    thumbsUp_->setObjectName(QStringLiteral("thumbsUpButton"));
    thumbsUp_->setAccessibleName(text(env_, "connection.feedback.thumbs.up"));
    thumbsUp_->setToolTip(thumbsUp_->accessibleName());
    thumbsDown_ = new ThumbButton(false, viewFeedback_);
    thumbsDown_->setObjectName(QStringLiteral("thumbsDownButton"));
    thumbsDown_->setAccessibleName(text(env_, "connection.feedback.thumbs.down"));
    thumbsDown_->setToolTip(thumbsDown_->accessibleName());
    thumbs->addStretch();
    thumbs->addWidget(thumbsUp_);
    thumbs->addWidget(thumbsDown_);
    thumbs->addStretch();
    column->addLayout(thumbs);
    connect(thumbsUp_, &QAbstractButton::clicked, this, [this] { thumbsUpButtonClicked(); });
    connect(thumbsDown_, &QAbstractButton::clicked, this, [this] { thumbsDownButtonClicked(); });

    viewFeedbackGreetings_ = new GreetingView(feedback.greetings, card_);
    viewFeedbackGreetings_->setObjectName(QStringLiteral("viewFeedbackGreetings"));
    viewFeedbackGreetings_->setAccessibleName(feedback.greetings);

    // The panel keeps its size while the question gives way to the thank-you.
    for (QWidget *view : {viewFeedback_, viewFeedbackGreetings_}) {
        QSizePolicy policy = view->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        view->setSizePolicy(policy);
    }
    // Both views share one cell, so they overlap and the cell is as large as the larger one; that
    // lets one fade out while the other grows in its place.
    grid->addWidget(viewFeedback_, 0, 0);
    grid->addWidget(viewFeedbackGreetings_, 0, 0, Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    // Comes after both layouts exist, since it measures the card's layout and invalidates the
    // panel's own.
    setPanelWidth(kPanelWidth);

    // After feedback the panel only thanks.
    viewFeedback_->setHidden(!pending);
    viewFeedbackGreetings_->setHidden(pending);
    // The prompt counts as shown only when the question is. The broadcast leaves from the
    // constructor, before the container has stored the panel in `showing_`.
    if (pending) {
        model_.trackPromptShown(type_);
        postNotification(kFeedbackRatingsShown);
    }
}

int DashboardFeedbackController::fullWidth() {
    return kPanelWidth;
}

void DashboardFeedbackController::setPanelWidth(int width) {
    // Both widths are compared because the card and the panel are sized separately; a fresh panel
    // may differ while its card already fits.
    if (card_->width() == width && this->width() == width) return;
    card_->setFixedWidth(width);
    // Must precede the measuring below, as the thank-you's height depends on its width. The cast
    // holds because the constructor creates this view as a GreetingView.
    static_cast<GreetingView *>(viewFeedbackGreetings_)->setTextWidth(width - 2 * kCardMargin);
    // The height the card's own layout needs at that width (the question
    // wraps), also while the card is hidden behind its picture.
    QLayout *inside = card_->layout();
    // Drops sizes the layout cached for the previous width.
    inside->invalidate();
    const int height =
        inside->hasHeightForWidth() ? inside->totalHeightForWidth(width) : inside->totalSizeHint().height();
    setFixedSize(width, height);
    layout()->invalidate();
}

// `alive_` is shared with the rating sheet's callback, which may run after the panel is gone and
// checks the flag before touching it.
DashboardFeedbackController::~DashboardFeedbackController() {
    *alive_ = false;
}

void DashboardFeedbackController::postNotification(const char *notification) {
    auto &center = env_.center ? *env_.center : platform::NotificationCenter::defaultCenter();
    center.post(name(notification));
}

// The opening, the nudge and the closing share one pointer, the thank-you has its own; the panel's
// is preferred when both run. The animations delete themselves when stopped.
QVariantAnimation *DashboardFeedbackController::animation() const {
    for (QVariantAnimation *a : {panelAnimation_.data(), greetingAnimation_.data()})
        if (a && a->state() == QAbstractAnimation::Running) return a;
    return nullptr;
}

void DashboardFeedbackController::startSnapshot() {
    // Keeps the picture already taken: the card is hidden by then, and a closing that interrupts
    // the opening must continue with the same image.
    if (!snapshot_.isNull()) return;
    snapshot_ = card_->grab();
    // With the card hidden, paintEvent() shows the picture alone, and the thumbs take no clicks
    // until endSnapshot() brings the card back.
    card_->hide();
}

void DashboardFeedbackController::endSnapshot() {
    // An empty picture is what stops paintEvent() from drawing; scale and turn go back to rest for
    // the next animation.
    snapshot_ = QPixmap();
    scale_ = 1.0;
    rotation_ = 0.0;
    card_->show();
    update();
}

// Runs in two stages, growth and then the nudge, and ends with endSnapshot() handing over to the
// live card. The panel must have its final size beforehand, since the picture is taken here.
void DashboardFeedbackController::animatePresentation() {
    if (!env_.animated) return;
    if (panelAnimation_) panelAnimation_->stop();
    startSnapshot();
    // Set before the first animation step, so the picture does not flash at full size.
    scale_ = 0.0;
    auto *open = new QVariantAnimation(this);
    open->setStartValue(0.0);
    open->setEndValue(1.0);
    open->setDuration(kOpenMs);
    open->setEasingCurve(springCurve());
    connect(open, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        scale_ = v.toReal();
        update();
    });
    connect(open, &QVariantAnimation::finished, this, [this] {
        // The nudge: a small turn about the same corner and back.
        scale_ = 1.0;
        auto *nudge = new QVariantAnimation(this);
        nudge->setStartValue(0.0);
        // Rises to 1 at half time and falls back to 0, so the turn reaches 6 degrees after 150 ms
        // and ends where it began.
        nudge->setKeyValueAt(0.5, 1.0);
        nudge->setEndValue(0.0);
        nudge->setDuration(kNudgeMs);
        nudge->setEasingCurve(QEasingCurve::InOutSine);
        connect(nudge, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            // A negative angle turns anticlockwise on screen, lifting the card away from its
            // bottom-right corner.
            rotation_ = -kNudgeDegrees * v.toReal();
            update();
        });
        connect(nudge, &QVariantAnimation::finished, this, [this] { endSnapshot(); });
        // The nudge takes the opening's place in the pointer, so a dismissal or an answer stops
        // whichever stage is running.
        panelAnimation_ = nudge;
        nudge->start(QAbstractAnimation::DeleteWhenStopped);
    });
    panelAnimation_ = open;
    open->start(QAbstractAnimation::DeleteWhenStopped);
}

// Calls `done` right away when there is nothing to animate, else after the shrink. `closing_`
// stays set, so an answer arriving later does not start the thank-you on a closing panel.
void DashboardFeedbackController::animateDismissal(std::function<void()> done) {
    closing_ = true;
    if (panelAnimation_) {
        // A closing panel is never finished by its opening.
        panelAnimation_->disconnect(this);
        panelAnimation_->stop();
    }
    if (!env_.animated || !isVisible()) {
        if (done) done();
        return;
    }
    startSnapshot();
    rotation_ = 0.0;
    auto *close = new QVariantAnimation(this);
    // Starts from the present scale: an opening stopped at 0.4 shrinks from 0.4, a settled panel
    // from 1.
    close->setStartValue(scale_);
    close->setEndValue(0.0);
    close->setDuration(kCloseMs);
    close->setEasingCurve(QEasingCurve::InCubic);
    connect(close, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        scale_ = v.toReal();
        update();
    });
    // The picture is not ended here: that would show the full card again for a moment before
    // `done` hides the panel.
    connect(close, &QVariantAnimation::finished, this, [done = std::move(done)] {
        if (done) done();
    });
    panelAnimation_ = close;
    close->start(QAbstractAnimation::DeleteWhenStopped);
}

void DashboardFeedbackController::paintEvent(QPaintEvent *) {
    if (snapshot_.isNull() || scale_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Everything turns and scales about the bottom-right corner.
    const QPointF corner(width(), height());
    // The corner becomes the origin for turn and scale, then moves back. On a 250 by 100 panel at
    // scale 0.5 the top-left lands at (125, 50) while the bottom-right stays fixed.
    p.translate(corner);
    p.rotate(rotation_);
    p.scale(scale_, scale_);
    p.translate(-corner);
    // The picture is square; the card's corners are round.
    QPainterPath card;
    card.addRoundedRect(QRectF(card_->geometry()), kCardRadius, kCardRadius);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(card);
    p.drawPixmap(card_->geometry().topLeft(), snapshot_);
}

// Posts first, even on a closing panel, because the container starts its lock from this broadcast.
// The rest swaps the question for the thank-you.
void DashboardFeedbackController::finishFeedback() {
    postNotification(kFeedbackRatingsGiven);
    if (closing_) return;
    // Cuts a running opening short and brings back the live card, since the swap works on the real
    // widgets and would be hidden behind the picture.
    if (panelAnimation_) {
        panelAnimation_->disconnect(this);
        panelAnimation_->stop();
        endSnapshot();
    }
    auto *greeting = static_cast<GreetingView *>(viewFeedbackGreetings_);
    greeting->show();
    if (!env_.animated) {
        viewFeedback_->hide();
        return;
    }
    // The question fades while the thank-you grows from its centre.
    auto *fade = new QGraphicsOpacityEffect(viewFeedback_);
    // The view takes ownership of the effect, so it goes away with the view.
    viewFeedback_->setGraphicsEffect(fade);
    auto *fading = new QPropertyAnimation(fade, "opacity", this);
    fading->setStartValue(1.0);
    fading->setEndValue(0.0);
    fading->setDuration(kFadeMs);
    // Hiding after the fade keeps the invisible question from taking part in focus or input; its
    // size policy still holds the space.
    connect(fading, &QPropertyAnimation::finished, viewFeedback_, &QWidget::hide);
    fading->start(QAbstractAnimation::DeleteWhenStopped);
    greeting->setScale(0.0);
    auto *grow = new QVariantAnimation(this);
    grow->setStartValue(0.0);
    grow->setEndValue(1.0);
    grow->setDuration(kOpenMs);
    grow->setEasingCurve(springCurve());
    // The greeting is the connection's context, so the updates end with it and the captured
    // pointer is not used afterwards.
    connect(grow, &QVariantAnimation::valueChanged, greeting,
            [greeting](const QVariant &v) { greeting->setScale(v.toReal()); });
    // Kept apart from the panel's animation, so the thank-you can go on growing while a dismissal
    // stops or replaces the other.
    greetingAnimation_ = grow;
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void DashboardFeedbackController::thumbsUpButtonClicked() {
    // One answer per panel.
    thumbsUp_->setEnabled(false);
    thumbsDown_->setEnabled(false);
    // Goes out before rateGood() stores the rated id, so an observer running at once still finds
    // the feedback pending. The follow-up comes last, when the answer is recorded.
    finishFeedback();
    model_.recordServerFeedback(true);
    showFollowUp(model_.rateGood());
}

// Takes the step rateGood() chose and shows the matching dialog; the tracker passed on is null
// when the environment supplies none.
void DashboardFeedbackController::showFollowUp(DashboardFeedbackModel::FollowUp followUp) {
    if (followUp == DashboardFeedbackModel::Nothing) return;
    auto preferences = std::make_shared<foundation::PreservedPreferences>(
        env_.model.defaults, foundation::User(env_.model.defaults));
    auto tracker = env_.eventTracker ? env_.eventTracker() : nullptr;
    if (followUp == DashboardFeedbackModel::AskStoreRating)
        ui::Alert().showRateOnStore(false, preferences, tracker);
    else
        ui::Alert().showReferAFriend(preferences, tracker);
}

// Tracks the dislike at once but leaves the connection pending until the rating sheet ends; only
// then is its id marked as rated and the thank-you shown.
void DashboardFeedbackController::thumbsDownButtonClicked() {
    thumbsUp_->setEnabled(false);
    thumbsDown_->setEnabled(false);
    model_.recordServerFeedback(false);
    model_.trackRating(SessionRating::Bad, model_.greetingsMessage().type);
    // Without a window (or a sheet to show) the dislike is recorded and nothing more.
    if (!env_.presentConnectionRating || !parentWidget() || !window()->isVisible()) return;

    // The sheet's end counts as feedback, submitted or cancelled; the panel
    // may be gone by then (a disconnect closes it).
    auto ended = std::make_shared<bool>(false);
    auto alive = alive_;
    // Copied because the callback may outlive the panel and still has to write to the stores.
    // `center` is copied as a plain pointer, so that centre must outlive the sheet.
    auto collaborators = env_.model;
    auto *center = env_.center;
    auto finish = [this, ended, alive, collaborators, center] {
        // The first call wins; a sheet that reports its end twice posts and marks once.
        if (*ended) return;
        *ended = true;
        DashboardFeedbackModel(collaborators).markFeedbackGiven();
        // `this` is used only behind this check. With the panel gone the broadcast is still sent,
        // so the container's lock starts all the same.
        if (*alive) {
            finishFeedback();
            return;
        }
        (center ? *center : platform::NotificationCenter::defaultCenter()).post(name(kFeedbackRatingsGiven));
    };
    env_.presentConnectionRating(window(), [finish](int) {
        // The end may be reported on another thread; the check of `alive` and the widget calls are
        // sound only on the GUI thread, where the panel is destroyed.
        if (QThread::currentThread() == qApp->thread())
            finish();
        else
            QMetaObject::invokeMethod(qApp, finish, Qt::QueuedConnection);
    });
}

// ---------------------------------------------------------------- container

FeedbackContainerController::FeedbackContainerController(FeedbackEnvironment environment, QWidget *parent)
    : QWidget(parent), env_(std::move(environment)), model_(env_.model.defaults) {
    setObjectName(QStringLiteral("feedbackContainer"));
    button_ = new FeedbackStarButton(this);
    button_->setObjectName(QStringLiteral("buttonFeedback"));
    button_->setAccessibleName(text(env_, "main.feedback"));
    button_->setToolTip(button_->accessibleName());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_);
    setFixedSize(button_->sizeHint());
    connect(button_, &QAbstractButton::clicked, this, [this] { feedbackButtonClicked(); });

    // The lock runs from the answer to lockEnded(), which is how long the thank-you stays up.
    lock_.setSingleShot(true);
    lock_.setInterval(env_.lockMs);
    connect(&lock_, &QTimer::timeout, this, [this] { lockEnded(); });
    // Starts hidden; stateChanged() and initialized() bring the star out when feedback is pending.
    QWidget::setVisible(false);

    // State and start-up broadcasts come on the SDK's threads; the panel is the GUI thread's.
    auto &center = env_.center ? *env_.center : platform::NotificationCenter::defaultCenter();
    tokens_.push_back(
        center.addObserver(name(vpn::notifications::kVPNState), [this](const platform::Notification &n) {
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            if (!info) return;
            // The info is copied, as the work may run after the broadcast and its object are gone.
            onMain([this, info = *info] { stateChanged(info); });
        }));
    tokens_.push_back(
        center.addObserver(name(vpn::notifications::kSDKInitialized),
                           [this](const platform::Notification &) { onMain([this] { initialized(); }); }));
    tokens_.push_back(center.addObserver(name(kFeedbackRatingsGiven), [this](const platform::Notification &) {
        onMain([this] { feedbackGiven(); });
    }));
    tokens_.push_back(
        center.addObserver(name(kConnectionDetailOpen), [this](const platform::Notification &n) {
            const auto *open = n.objectAs<bool>();
            // Only an opening closes the panel; a false value or another payload is ignored. The
            // star itself stays.
            if (!open || !*open) return;
            onMain([this] { dismiss(); });
        }));
}

FeedbackContainerController::~FeedbackContainerController() {
    // Observers go first, so no broadcast reaches a container half taken down. An open panel is
    // deleted by hand because it usually belongs to the container's parent and would outlive its
    // star.
    tokens_.clear();
    delete showing_.data();
}

void FeedbackContainerController::feedbackButtonClicked() {
    // During the lock after an answer a click does nothing, so it cannot close the thank-you
    // early.
    if (shouldInteract_) togglePanel();
}

void FeedbackContainerController::togglePanel() {
    // `showing_` is cleared when a dismissal starts, so a click during the closing animation opens
    // a new panel.
    if (showing_)
        dismiss();
    else
        present();
}

void FeedbackContainerController::present() {

    // The panel is a child of the star's parent, because inside the star-sized container it would
    // be clipped. Only without a parent does the container hold it.
    QWidget *host = parentWidget() ? parentWidget() : this;
    auto *panel = new DashboardFeedbackController(env_, host);
    showing_ = panel;
    // Placing may narrow the panel, so it has to come before animatePresentation() takes the
    // picture.
    placePanel();
    if (host != this) panel->stackUnder(this);
    panel->show();
    panel->animatePresentation();
}

void FeedbackContainerController::dismiss() {

    if (!showing_) return;
    QPointer<DashboardFeedbackController> panel = showing_;
    // Cleared before the animation, so the container regards the panel as closed from here on; the
    // local pointer alone sees it through.
    showing_ = nullptr;
    panel->animateDismissal([panel] {
        if (!panel) return;
        panel->hide();
        // Deferred, because this can run inside a signal of an animation the panel owns.
        panel->deleteLater();
    });
}

// Finds the spot for a box inside `bounds` that covers the least of `clear`, and among equals the
// one nearest to `preferred`. It tries the candidate corners in every combination; `covered` 0
// means a fully clear place, the maximum means the box does not fit.
ClearPlace clearPlace(QSize size, QPoint preferred, const QRect &bounds, const QList<QRect> &clear, int gap) {
    // The extra 1 counts the last position: a box 30 wide in bounds 100 wide has 71 left
    // positions, 0 to 70.
    const QRect inside(bounds.topLeft(), bounds.size() - size + QSize(1, 1)); // top-left corners that fit
    if (inside.isEmpty()) return {bounds.topLeft(), std::numeric_limits<qint64>::max()};
    // The nearest clear place has each corner coordinate where it wanted to
    // be, at a bound, or just beside an area; only those are tried.
    QList<int> xs{preferred.x(), inside.left(), inside.right()};
    QList<int> ys{preferred.y(), inside.top(), inside.bottom()};
    QList<QRect> grown;
    for (const QRect &area : clear) {
        const QRect g = area.adjusted(-gap, -gap, gap, gap);
        grown << g;
        // QRect's right and bottom are the last pixels inside, hence the + 1. For an area over x
        // 50 to 59 and a gap of 6, the grown one spans 44 to 65, so a box 30 wide may start at 66
        // or at 14, ending at 43.
        xs << g.right() + 1 << g.left() - size.width();
        ys << g.bottom() + 1 << g.top() - size.height();
    }
    ClearPlace best{bounds.topLeft(), std::numeric_limits<qint64>::max()};
    qint64 bestDistance = 0;
    for (int x : xs) {
        if (x < inside.left() || x > inside.right()) continue;
        for (int y : ys) {
            if (y < inside.top() || y > inside.bottom()) continue;
            const QRect box(QPoint(x, y), size);
            qint64 covered = 0;
            for (const QRect &g : grown) {
                const QRect over = box.intersected(g);
                // Overlaps are summed area by area, so a spot under two areas counts twice. The
                // 64-bit product keeps large overlaps from overflowing.
                if (!over.isEmpty()) covered += qint64(over.width()) * over.height();
            }
            const qint64 dx = x - preferred.x(), dy = y - preferred.y();
            const qint64 distance = dx * dx + dy * dy;
            // Coverage decides first, distance only between equals. The first candidate wins on
            // coverage alone, so the starting distance of 0 does not matter.
            if (covered < best.covered || (covered == best.covered && distance < bestDistance)) {
                best = {QPoint(x, y), covered};
                bestDistance = distance;
            }
        }
    }
    return best;
}

void FeedbackContainerController::placePanel() {
    if (!showing_) return;
    // True when the container has no parent and holds the panel itself; positions in the parent
    // then have no meaning.
    if (showing_->parentWidget() != parentWidget()) {
        showing_->move(0, 0);
        return;
    }
    // Its bottom-right corner on the button's centre, under the button, where
    // that covers no text and no control (the connect button, the address,
    // the traffic); else the nearest place that covers none, in a narrower
    // form (the question on more lines) where the full one finds no room.
    constexpr int kGap = 6, kInset = 8;
    const QList<QRect> clear = keepClear_ ? keepClear_() : QList<QRect>{};
    const QRect parentArea = parentWidget()->rect().adjusted(kInset, kInset, -kInset, -kInset);
    QList<QRect> areas;
    // The placement area is tried before the whole parent and is cut to it, so the panel stays
    // within the visible inset.
    if (placementArea_) areas << (placementArea_().adjusted(kInset, kInset, -kInset, -kInset) & parentArea);
    areas << parentArea;
    const int full = DashboardFeedbackController::fullWidth();
    ClearPlace best{QPoint(), std::numeric_limits<qint64>::max()};
    int bestWidth = full;
    for (const QRect &area : areas) {
        // Widths 250, 200 and 175, widest first. The width is set before searching because the
        // wrapped question changes the height.
        for (const int width : {full, full * 4 / 5, full * 7 / 10}) {
            showing_->setPanelWidth(width);
            // QRect's centre rounds down, hence the extra pixel: a star at x 100, 40 wide, has its
            // centre at 119, and 120 is where the panel's right edge should meet it.
            const QPoint preferred =
                geometry().center() + QPoint(1, 1) - QPoint(showing_->width(), showing_->height());
            const ClearPlace place = clearPlace(showing_->size(), preferred, area, clear, kGap);
            // Strictly less, so on a tie the earlier area and the wider form stay.
            if (place.covered < best.covered) {
                best = place;
                bestWidth = width;
            }
            if (best.covered == 0) break;
        }
        if (best.covered == 0) break;
    }
    // The loop leaves the panel at the last width tried, which need not be the best one. If no
    // form fitted, the panel goes to the parent's inset corner at full width.
    showing_->setPanelWidth(bestWidth);
    showing_->move(best.covered == std::numeric_limits<qint64>::max() ? parentArea.topLeft() : best.topLeft);
}

void FeedbackContainerController::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    // The panel is a sibling and does not move along with the star, so it is placed again.
    placePanel();
}

void FeedbackContainerController::setFeedbackHidden(bool hidden) {
    hidden_ = hidden;
    // A panel does not stay without its button.
    if (hidden) dismiss();
    // Showing the star does not open a panel; that is left to a click or to stateChanged().
    QWidget::setVisible(!hidden);
}

void FeedbackContainerController::stateChanged(const vpn::ConnectionInfo &info) {
    using S = vpn::KyrelConnectionState;
    if (info.state == S::Disconnected) {
        dismiss();
        setFeedbackHidden(true);
        return;
    }
    // States other than connected and disconnected leave star and panel as they are, so a passing
    // state does not close an open question.
    if (info.state != S::Connected) return;
    setFeedbackHidden(!model_.isFeedbackPending());
    // Until the user once said the connection did what they needed, the
    // panel opens by itself; one already open stays open.
    const foundation::PreservedPreferences preserved(env_.model.defaults,
                                                     foundation::User(env_.model.defaults));
    if (!preserved.desiredOutcomeAchieved() && !hidden_ && !showing_) present();
}

void FeedbackContainerController::initialized() {
    // Covers a tunnel already up when the SDK starts. Unlike stateChanged(), it brings out the
    // star without opening the panel.
    if (env_.vpn && env_.vpn->currentStatus() == 3) setFeedbackHidden(!model_.isFeedbackPending());
}

void FeedbackContainerController::feedbackGiven() {
    // Blocks the star while the thank-you shows. Starting a running timer restarts it, so a second
    // answer extends the lock.
    shouldInteract_ = false;
    lock_.start();
}

void FeedbackContainerController::lockEnded() {
    // Clicks are allowed again for the next connection, while the star disappears for this one.
    shouldInteract_ = true;
    dismiss();
    setFeedbackHidden(true);
}

void FeedbackContainerController::onMain(std::function<void()> work) {
    foundation::onOwnerThread(this, std::move(work));
}

} // namespace vorlan::dashboard
