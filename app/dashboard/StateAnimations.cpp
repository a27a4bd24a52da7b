/*
 * Draws the dashboard's two connection animations: rings that spread and fade in the colour of the
 * VPN state, and a dashed arc that is stroked once and then marches. For the rings, VPN
 * notifications hop to the widget's own thread, where the presenter decides whether the wave
 * restarts while the colour is set regardless. For the arc, a request flag set beforehand is taken
 * up by the next paint, which copies the public settings into a shape that two animations then
 * update. Both views pause their repainting work while hidden.
 */
#include "app/dashboard/StateAnimations.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/OwnerThread.h"
#include "app/ui/Palette.h"

#include <QEasingCurve>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace vorlan::dashboard {

// --- waves ---

bool WavesPresenter::apply(vpn::KyrelConnectionState state, const std::optional<QString> &connectionId) {
    using S = vpn::KyrelConnectionState;
    // The result says whether the wave starts again from its first frame. Connecting does so once
    // per connection id: "a", "a", "b" gives true, false, true. The id is kept through the other
    // states, so a later Connecting with the same id does not restart it either.
    switch (state) {
    case S::Connected:
        lastState_ = S::Connected;
        return true;
    case S::Connecting:
        lastState_ = S::Connecting;
        if (connectionId == playedConnectingForId_) return false;
        playedConnectingForId_ = connectionId;
        return true;
    case S::Disconnected:
    case S::UnableToConnect:
        return true;
    case S::Redialing:
    case S::Disconnecting:
    case S::UnableToBrowse:
    case S::Pausing:
    case S::Paused:
        return false;
    }
    return false;
}

QString WavesPresenter::colorNameFor(vpn::KyrelConnectionState state) {
    using S = vpn::KyrelConnectionState;
    switch (state) {
    case S::Connected:
    case S::UnableToBrowse:
        return QStringLiteral("ConnectedHalo");
    case S::Connecting:
    case S::Redialing:
        return QStringLiteral("ConnectingHalo");
    case S::Disconnected:
    case S::Disconnecting:
    case S::UnableToConnect:
    case S::Pausing:
    case S::Paused:
        return QStringLiteral("ThemeHalo");
    }
    return QStringLiteral("ThemeHalo");
}

WaveAnimationView::WaveAnimationView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("animationView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// Restarts the loop from phase 0. On a hidden view only the clock starts; showEvent sees the valid
// clock and starts the timer then.
void WaveAnimationView::play() {
    ++plays_;
    frozenAt_ = 0;
    clock_.start();
    if (isVisible()) timer_.start();
    update();
}

void WaveAnimationView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (clock_.isValid()) timer_.start();
}

// The clock keeps running, so after a show the rings stand where they would have been, not where
// they stopped.
void WaveAnimationView::hideEvent(QHideEvent *event) {
    // A hidden dashboard (the app in the tray) wakes nobody up.
    timer_.stop();
    QWidget::hideEvent(event);
}

// Invalidating the clock makes phase() use the frozen time, and keeps showEvent from starting the
// timer again until the next play().
void WaveAnimationView::showFrame(int ms) {
    timer_.stop();
    clock_.invalidate();
    frozenAt_ = ms % kLoopMs;
    update();
}

// The result is in [0, 1) for times of zero or more: with a loop of L ms, a time of 1.25 L gives
// 0.25.
double WaveAnimationView::phase() const {
    const qint64 at = clock_.isValid() ? clock_.elapsed() % kLoopMs : frozenAt_;
    return double(at) / kLoopMs;
}

void WaveAnimationView::paintFrame(QPainter &painter, const QRectF &area, double phase, const QColor &color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = area.center();
    // Clear of the edges: the view sits 10 points outside its owner on the left.
    const double outer = std::min(area.width(), area.height()) / 2.0 - 12.0;
    const double inner = outer * 0.36;
    constexpr int kRings = 3;
    // The rings run a third of a loop apart. In a 200 by 200 area outer is 88 and inner about
    // 31.7, so at phase 0 the radii are about 31.7, 50.5 and 69.2. The fade reaches 0 as a ring
    // nears the outer radius, which hides its jump back to the inner one.
    for (int ring = 0; ring < kRings; ++ring) {
        const double p = std::fmod(phase + double(ring) / kRings, 1.0);
        const double radius = inner + (outer - inner) * p;
        const double fade = std::pow(1.0 - p, 1.5);
        QColor fill = color;
        fill.setAlphaF(0.14 * fade);
        QColor line = color;
        line.setAlphaF(0.7 * fade);
        painter.setBrush(fill);
        painter.setPen(QPen(line, 2.0));
        painter.drawEllipse(centre, radius, radius);
    }
    painter.restore();
}

void WaveAnimationView::setColorName(const QString &name) {
    if (colorName_ == name) return;
    colorName_ = name;
    update();
}

void WaveAnimationView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QColor color = ui::themeColor(colorName_);
    color.setAlpha(255); // the rings fade by their own
    paintFrame(painter, QRectF(rect()), phase(), color);
}

DashboardWavesViewController::Collaborators DashboardWavesViewController::Collaborators::standard() {
    return {std::make_shared<SdkDashboardVpn>(), platform::UserDefaults::standard(), nullptr};
}

DashboardWavesViewController::DashboardWavesViewController(Collaborators collaborators, QWidget *parent)
    : QWidget(parent), c_(std::move(collaborators)) {
    setObjectName(QStringLiteral("dashboardWaves"));
    animationView_ = new WaveAnimationView(this);
    animationView_->setGeometry(-10, 25, 200, 200);

    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    // Broadcasts come on the SDK's threads; the animation is the GUI thread's.
    tokens_.push_back(center.addObserver(
        QString::fromLatin1(vpn::notifications::kVPNState), [this](const platform::Notification &n) {
            // The info belongs to the notification, so the state and id are copied into the queued
            // work instead of the pointer.
            const auto *info = n.objectAs<vpn::ConnectionInfo>();
            if (!info) return;
            onMain([this, state = info->state, id = info->connectionId] { apply(state, id); });
        }));
    tokens_.push_back(
        center.addObserver(QString::fromLatin1(vpn::notifications::kSDKInitialized),
                           [this](const platform::Notification &) { onMain([this] { sdkInitialized(); }); }));
    // The widget is not shown yet, so this starts the clock and leaves the timer to the first
    // show.
    animationView_->play();
}

void DashboardWavesViewController::apply(vpn::KyrelConnectionState state,
                                         const std::optional<QString> &connectionId) {
    // The colour follows the state even when the wave is not restarted: Redialing recolours the
    // rings in mid-loop.
    animationView_->setColorName(WavesPresenter::colorNameFor(state));
    if (presenter_.apply(state, connectionId)) animationView_->play();
}

// Catches up with a connection that may already exist when the SDK becomes ready, going through
// the same apply() as a broadcast. Without a VPN object the status counts as 0.
void DashboardWavesViewController::sdkInitialized() {
    const auto state = vpn::stateForStatus(c_.vpn ? c_.vpn->currentStatus() : 0);
    std::optional<QString> id;
    if (c_.appDefaults) {
        const QVariant stored =
            c_.appDefaults->object(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId));
        // A stored value of another type counts as no id rather than being converted to text.
        if (stored.metaType() == QMetaType::fromType<QString>()) id = stored.toString();
    }
    apply(state, id);
}

void DashboardWavesViewController::onMain(std::function<void()> work) {
    foundation::onOwnerThread(this, std::move(work));
}

// --- dashed arc ---

namespace {
double patternLength(const QList<double> &pattern) {
    double sum = 0;
    for (double length : pattern)
        sum += length;
    return sum;
}
} // namespace

BezierPathCurveView::BezierPathCurveView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bezierPathCurve"));
    setAttribute(Qt::WA_TranslucentBackground);
    stroke_ = new QVariantAnimation(this);
    // The ease-in-ease-out timing curve.
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    stroke_->setEasingCurve(easeInOut);
    stroke_->setStartValue(0.0);
    stroke_->setEndValue(1.0);
    connect(stroke_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // Either animation can tick before there is a drawing, so both handlers check the shape
        // first.
        if (!shape_) return;
        shape_->strokeEnd = value.toDouble();
        update();
    });
    dash_ = new QVariantAnimation(this);
    dash_->setLoopCount(-1);
    connect(dash_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (!shape_) return;
        shape_->dashPhase = value.toDouble();
        update();
    });
}

// With both control points in one place the arc peaks at three quarters of the altitude when the
// ends are level: from (0,100) to (200,100) with altitude 40 the control is (100,60) and the top
// is at y = 70.
QPainterPath BezierPathCurveView::curve(QPointF start, QPointF end, double altitude) {
    // Both control points over the middle; up is towards smaller y here.
    const QPointF control((start.x() + end.x()) / 2.0, start.y() - altitude);
    QPainterPath path(start);
    path.cubicTo(control, control, end);
    return path;
}

// True asks for a new drawing at the next paint; false withdraws a request that has not been
// painted yet.
void BezierPathCurveView::setIsFromDashboard(bool value) {
    isFromDashboard_ = value;
    if (value) update();
}

void BezierPathCurveView::takeDrawingRequest() {
    if (!isFromDashboard_) return;
    isFromDashboard_ = false; // one drawing per request

    Shape shape;
    shape.path = curve(startPoint, endPoint, altitude);
    shape.color = color;
    shape.thickness = thickness;
    shape.dashPattern = dashPattern;
    shape.request = ++requests_;
    // Set before the stroke animation starts, since its first value is written into this shape.
    shape_ = shape; // the previous drawing goes

    // Left running, the old march would go on writing its phase into the new shape while that is
    // still being stroked.
    dash_->stop();
    const int ms = int(std::lround(duration * 1000.0));
    stroke_->stop();
    stroke_->setDuration(std::max(ms, 1));
    stroke_->start();
    // Marching starts on whichever drawing is on screen then.
    QTimer::singleShot(std::max(ms, 0), this, [this] { startMarching(); });
}

void BezierPathCurveView::startMarching() {
    if (!shape_) return;
    shape_->marching = true;
    dash_->stop();
    // The offset falls from one whole pattern to 0, which moves the dashes towards the end of the
    // arc. For an even number of entries both offsets draw the same picture, so the loop has no
    // visible seam.
    dash_->setStartValue(patternLength(shape_->dashPattern));
    dash_->setEndValue(0.0);
    dash_->setDuration(std::max(int(std::lround(duration * 1000.0)), 1));
    dash_->start();
}

// Puts the arc at a given time without running the animations. With a duration of 2 s and the
// pattern 6, 4, ms = 2500 gives a full stroke and a march a quarter through its loop: phase 10 *
// 0.75 = 7.5.
void BezierPathCurveView::showFrame(int ms) {
    takeDrawingRequest();
    if (!shape_) return;
    stroke_->stop();
    dash_->stop();
    const int total = std::max(int(std::lround(duration * 1000.0)), 1);
    shape_->strokeEnd = stroke_->easingCurve().valueForProgress(std::clamp(double(ms) / total, 0.0, 1.0));
    shape_->marching = ms >= total;
    const double length = patternLength(shape_->dashPattern);
    shape_->dashPhase = shape_->marching ? length * (1.0 - double((ms - total) % total) / total) : 0.0;
    update();
}

void BezierPathCurveView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Only a march that hideEvent paused is resumed; one that has not started stays stopped.
    if (dash_->state() == QAbstractAnimation::Paused) dash_->resume();
}

void BezierPathCurveView::hideEvent(QHideEvent *event) {
    // The march never ends; hidden, it waits.
    if (dash_->state() == QAbstractAnimation::Running) dash_->pause();
    QWidget::hideEvent(event);
}

void BezierPathCurveView::paintEvent(QPaintEvent *) {
    // Requests are taken here, so settings changed between the request and the paint still count
    // for the drawing.
    takeDrawingRequest();
    if (!shape_ || shape_->strokeEnd <= 0.0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The part drawn so far, by length along the arc.
    QPainterPath drawn(shape_->path.pointAtPercent(0.0));
    constexpr int kSteps = 96;
    // The number of segments grows with the drawn part, which keeps their length about even:
    // strokeEnd 0.5 gives 48 of the 96. The min below stops rounding from passing the drawn end.
    const int steps = std::max(1, int(std::ceil(kSteps * shape_->strokeEnd)));
    for (int i = 1; i <= steps; ++i)
        drawn.lineTo(shape_->path.pointAtPercent(std::min(shape_->strokeEnd, shape_->strokeEnd * i / steps)));

    QPen pen(shape_->color, shape_->thickness);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    if (!shape_->dashPattern.isEmpty() && shape_->thickness > 0) {
        // Qt measures dashes in pen widths.
        QList<qreal> pattern;
        // With thickness 2, the lengths 6, 4 become 3, 2 and a phase of 5 becomes 2.5. The
        // thickness check above guards these divisions.
        for (double length : shape_->dashPattern)
            pattern.append(length / shape_->thickness);
        if (pattern.size() % 2) pattern += pattern; // Qt needs pairs
        pen.setDashPattern(pattern);
        pen.setDashOffset(shape_->dashPhase / shape_->thickness);
    }
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(drawn);
}

} // namespace vorlan::dashboard
