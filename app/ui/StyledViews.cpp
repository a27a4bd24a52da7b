/*
 * Paints rounded, bordered boxes, images, gradients, toasts and shortened labels. The box views
 * keep their look in a LayerStyle: setters store values and ask for a repaint, and paintEvent()
 * hands the layer to paintLayer(), which fills and strokes the shape from roundedPath(). Shadows
 * take another route. They are drawn by a graphics effect on the widget, so shadow fields in a
 * layer show nothing until setShadowEffect() has run. Corner flags become a bit mask, and the
 * views differ in what they do when no flag is set.
 */
#include "app/ui/StyledViews.h"

#include "app/ui/Palette.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QStyle>
#include <QTimer>

namespace vorlan::ui {
namespace {

// Corners in widget coordinates (y down): bit 4 top-left, 8 top-right,
// 1 bottom-left, 2 bottom-right.
QPainterPath roundedPath(const QRectF &r, qreal radius, int mask) {
    // Keeps opposite corners from overlapping and turns a negative radius into 0. A radius of 15
    // on a box of 100 by 20 becomes min(15, 50, 10) = 10.
    radius = std::max<qreal>(0, std::min({radius, r.width() / 2, r.height() / 2}));
    // A corner whose bit is missing gets radius 0, which leaves it square: mask 12 is 4 + 8 and
    // rounds only the top two.
    const qreal tl = mask & 4 ? radius : 0, tr = mask & 8 ? radius : 0;
    const qreal bl = mask & 1 ? radius : 0, br = mask & 2 ? radius : 0;
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // Qt measures angles counter-clockwise from three o'clock, while the path runs clockwise. Each
    // corner therefore sweeps -90 degrees, this one from the top (90) to the right (0).
    if (tr > 0) path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0) path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

void setShadowEffect(QWidget *widget, const LayerStyle &layer) {
    auto *effect = qobject_cast<QGraphicsDropShadowEffect *>(widget->graphicsEffect());
    // A widget holds one graphics effect, and setting a new one deletes the old. An existing
    // shadow is updated in place; any other effect, such as an opacity fade, is replaced.
    if (!effect) {
        effect = new QGraphicsDropShadowEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    // Offsets are given in unflipped coordinates: a positive height moves the shadow up.
    effect->setOffset(layer.shadowOffset.width(), -layer.shadowOffset.height());
    // The blur is twice the layer's radius, so a shadowRadius of 20 gives a blur radius of 40.
    effect->setBlurRadius(layer.shadowRadius * 2);
    effect->setColor(layer.shadowColor);
}

// The corners selected by the two flags, when any: both 15, top 12, bottom 3.
std::optional<int> maskFor(bool top, bool bottom) {
    if (top && bottom) return 15;
    if (top) return 12;
    if (bottom) return 3;
    // No value means that no corner was chosen, and the caller decides: CustomBoxView2 turns
    // square, while CustomImageView keeps the corners it had.
    return std::nullopt;
}

} // namespace

// Draws the fill first and the border over it, and restores the painter's state for the caller.
// The shadow fields are not used here.
void paintLayer(QPainter &painter, const QRectF &rect, const LayerStyle &layer) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplies instead of replacing, so an opacity the caller has already set still counts.
    painter.setOpacity(painter.opacity() * layer.alpha);
    // The border's line is centred on the path, so moving in by half its width keeps all of it
    // inside the rectangle.
    const qreal inset = layer.borderWidth / 2;
    const QPainterPath path =
        roundedPath(rect.adjusted(inset, inset, -inset, -inset), layer.cornerRadius, layer.cornerMask);
    // An invalid colour means no fill. Callers use this to draw only the border.
    if (layer.backgroundColor.isValid()) painter.fillPath(path, layer.backgroundColor);
    if (layer.borderWidth > 0 && layer.borderColor.isValid() && layer.borderColor.alpha() > 0) {
        painter.setPen(QPen(layer.borderColor, layer.borderWidth));
        painter.drawPath(path);
    }
    painter.restore();
}

void bindThemeColor(QObject *object, const char *property, const QString &paletteName) {
    if (!object) return;
    // The lambda runs after this call has ended, so it keeps its own copy of the name instead of
    // the caller's pointer.
    const QByteArray name(property);
    onThemeChange(object, [object, name, paletteName] {
        object->setProperty(name.constData(), themeColor(paletteName));
    });
}

// ---------------------------------------------------------------- CustomView

CustomView::CustomView(QWidget *parent) : QWidget(parent) {
    // All four corners are rounded until a corner flag selects fewer.
    layer_.cornerMask = 15;
    updateLayer();
}

void CustomView::setBackgroundColor(const QColor &color) {
    backgroundColor_ = color;
    update(); // redisplay: the refresh runs before the next paint
}
void CustomView::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    updateLayer();
}
void CustomView::setTopCorners(bool on) {
    topCorners_ = on;
    updateLayer();
}
void CustomView::setBottomCorners(bool on) {
    bottomCorners_ = on;
    updateLayer();
}
void CustomView::setBorderWidth(qreal width) {
    borderWidth_ = width;
    updateLayer();
}
void CustomView::setOpacity(qreal opacity) {
    // Applied as the layer's alpha while painting, so it fades this view's own box but not its
    // child widgets.
    opacity_ = opacity;
    updateLayer();
}
void CustomView::setBorderColor(const QColor &color) {
    borderColor_ = color;
    updateLayer();
}
void CustomView::setShouldAddShadow(bool on) {
    shouldAddShadow_ = on;
    if (on) applyShadow(); // false leaves the shadow already applied
}
void CustomView::setShadowOffset(const QSizeF &offset) {
    // The value is stored even while the shadow is off; turning the shadow on later applies
    // whatever has been stored by then.
    shadowOffset_ = offset;
    if (shouldAddShadow_) applyShadow();
}
void CustomView::setShadowRadius(qreal radius) {
    shadowRadius_ = radius;
    if (shouldAddShadow_) applyShadow();
}
void CustomView::setShadowColor(const QColor &color) {
    shadowColor_ = color;
    if (shouldAddShadow_) applyShadow();
}

void CustomView::updateLayer() {
    refreshLayer();
    update();
}

// Copies the properties into the layer that paintLayer() reads. paintEvent() calls it as well, so
// a setter that only stores its value and calls update() still takes effect. The top flag is
// tested first, so with both flags on the mask is 12.
void CustomView::refreshLayer() {
    layer_.backgroundColor = backgroundColor_;
    layer_.borderWidth = borderWidth_;
    layer_.borderColor = borderColor_;
    layer_.alpha = opacity_;
    layer_.cornerRadius = cornerRadius_;
    // Only a corner flag changes the mask; with neither, the last one stays.
    if (topCorners_)
        layer_.cornerMask = 12;
    else if (bottomCorners_)
        layer_.cornerMask = 3;
}

// Copies the shadow values into the layer and then onto the widget's effect, which is the part
// that shows on screen.
void CustomView::applyShadow() {
    layer_.shadow = true;
    layer_.shadowOffset = shadowOffset_;
    layer_.shadowRadius = shadowRadius_;
    layer_.shadowColor = shadowColor_;
    setShadowEffect(this, layer_);
}

void CustomView::paintEvent(QPaintEvent *) {
    refreshLayer();
    QPainter painter(this);
    paintLayer(painter, rect(), layer_);
}

void CustomView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A dynamic shadow colour follows the light or dark look.
    if (event->type() == QEvent::PaletteChange && shouldAddShadow_) applyShadow();
}

// ---------------------------------------------------------------- CustomStackView

CustomStackView::CustomStackView(QWidget *parent, QBoxLayout::Direction direction)
    : QWidget(parent), layout_(new QBoxLayout(direction, this)) {
    // The layout was created with this view as its parent, so it is already installed on it and
    // needs no setLayout() call.
    updateLayer();
}

void CustomStackView::setBackgroundColor(const QColor &color) {
    backgroundColor_ = color;
    update();
}
void CustomStackView::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    updateLayer();
}
void CustomStackView::setTopCorners(bool on) {
    topCorners_ = on;
    updateLayer();
}
void CustomStackView::setBottomCorners(bool on) {
    bottomCorners_ = on;
    updateLayer();
}
void CustomStackView::setLeftCorners(bool on) {
    leftCorners_ = on; // stored; selects no corners
    updateLayer();
}
void CustomStackView::setBorderWidth(qreal width) {
    borderWidth_ = width;
    updateLayer();
}
void CustomStackView::setBorderColor(const QColor &color) {
    borderColor_ = color;
    updateLayer();
}

void CustomStackView::updateLayer() {
    refreshLayer();
    update();
}

// Works like the method of the same name in CustomView but leaves the layer's alpha alone, since
// this view has no opacity setter.
void CustomStackView::refreshLayer() {
    layer_.backgroundColor = backgroundColor_;
    layer_.borderWidth = borderWidth_;
    layer_.borderColor = borderColor_;
    layer_.cornerRadius = cornerRadius_;
    if (topCorners_)
        layer_.cornerMask = 12;
    else if (bottomCorners_)
        layer_.cornerMask = 3;
}

void CustomStackView::paintEvent(QPaintEvent *) {
    refreshLayer();
    QPainter painter(this);
    paintLayer(painter, rect(), layer_);
}

// ---------------------------------------------------------------- CustomGradientView

CustomGradientView::CustomGradientView(QWidget *parent) : QWidget(parent) {}

// Rebuilds what paintEvent() draws from the current properties and size. In solid mode it sets
// only the fill, so corners and border stay as an earlier pass left them. In gradient mode a fill
// from an earlier solid pass remains in the layer, but the opaque gradient is painted over it.
void CustomGradientView::layoutPass() {
    gradients_.clear(); // the old gradient goes, so one at most remains
    if (isSolidColor_) {
        layer_.backgroundColor = bgColor_;
    } else {
        gradients_.append({QRectF(rect()),
                           QColor::fromRgbF(float(color1red_), float(color1green_), float(color1blue_)),
                           QColor::fromRgbF(float(color2red_), float(color2green_), float(color2blue_))});
        layer_.cornerRadius = cornerRadius_;
        layer_.borderWidth = borderWidth_;
        layer_.borderColor = borderColor_;
        layer_.masksToBounds = true;
    }
    update();
}

QList<QColor> CustomGradientView::gradientColors() const {
    // Empty in solid mode and before the first layout pass; otherwise the left colour comes first
    // and the right one second.
    if (gradients_.isEmpty()) return {};
    return {gradients_.first().from, gradients_.first().to};
}

void CustomGradientView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The gradient stores the rectangle it was made for, so it has to be rebuilt whenever the size
    // changes.
    layoutPass();
}

void CustomGradientView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath clip = roundedPath(rect(), layer_.cornerRadius, 15);
    if (layer_.backgroundColor.isValid()) painter.fillPath(clip, layer_.backgroundColor);
    for (const Gradient &g : gradients_) {
        // Both end points share the same y, so the colour changes only from left to right.
        QLinearGradient fill(g.frame.left(), g.frame.center().y(), g.frame.right(), g.frame.center().y());
        fill.setColorAt(0, g.from);
        fill.setColorAt(1, g.to);
        painter.fillPath(clip, fill);
    }
    LayerStyle border = layer_;
    // The fill is already painted. Leaving the colour in would make paintLayer() cover the
    // gradient with it.
    border.backgroundColor = QColor();
    paintLayer(painter, rect(), border);
}

// ---------------------------------------------------------------- CustomBoxView

CustomBoxView::CustomBoxView(QWidget *parent) : QFrame(parent) {}

// Turning the shadow on also gives the box a thin dark gray border. The shadow's offset is not set
// here, so the layer's own value is used.
void CustomBoxView::setIsAddShadow(bool on) {
    isAddShadow_ = on;
    if (!on) return; // false removes nothing
    layer_.shadow = true;
    layer_.shadowColor = themeColor(QStringLiteral("ShadowColor"));
    layer_.shadowRadius = 3;
    layer_.borderWidth = 0.5;
    layer_.borderColor = QColor(Qt::darkGray);
    setShadowEffect(this, layer_);
    update();
}

void CustomBoxView::paintEvent(QPaintEvent *event) {
    // The frame paints itself first, and the layer's fill and border go on top of it.
    QFrame::paintEvent(event);
    QPainter painter(this);
    paintLayer(painter, rect(), layer_);
}

// ---------------------------------------------------------------- CustomBoxView2

CustomBoxView2::CustomBoxView2(QWidget *parent) : QFrame(parent) {
    updateLayer();
}

void CustomBoxView2::setBackgroundColor(const QColor &color) {
    backgroundColor_ = color; // stored; the plate is always "BottomColor"
    update();
}
void CustomBoxView2::setBackgroundImagee(const QPixmap &image) {
    // A null pixmap takes the picture away, since paintEvent() skips it.
    backgroundImage_ = image;
    update();
}
void CustomBoxView2::setTopCorners(bool on) {
    topCorners_ = on;
    updateLayer();
}
void CustomBoxView2::setBottomCorners(bool on) {
    bottomCorners_ = on;
    updateLayer();
}
void CustomBoxView2::setLeftCorners(bool on) {
    // Stored only; refreshLayer() looks at the top and bottom flags alone.
    leftCorners_ = on;
    updateLayer();
}
void CustomBoxView2::setIsAddShadow(bool on) {
    isAddShadow_ = on;
    if (!on) return;
    layer_.shadow = true;
    // With no offset the shadow spreads evenly on all sides: black at 8% opacity with a blur
    // radius of 40.
    layer_.shadowOffset = QSizeF(0, 0);
    layer_.shadowRadius = 20;
    layer_.shadowColor = QColor::fromRgbF(0, 0, 0, 0.08f);
    setShadowEffect(this, layer_);
}

void CustomBoxView2::updateLayer() {
    refreshLayer();
    update();
}

void CustomBoxView2::refreshLayer() {
    // The colour is looked up on each refresh, and so before each paint, which lets the plate
    // follow a change of theme.
    layer_.backgroundColor = themeColor(QStringLiteral("BottomColor"));
    if (const auto mask = maskFor(topCorners_, bottomCorners_)) {
        layer_.cornerRadius = 12;
        layer_.cornerMask = *mask;
    } else {
        // The mask may still hold earlier corners, but with radius 0 all of them are drawn square.
        layer_.cornerRadius = 0;
    }
}

void CustomBoxView2::paintEvent(QPaintEvent *) {
    refreshLayer();
    QPainter painter(this);
    paintLayer(painter, rect(), layer_);
    // Stretched to the full widget without keeping its proportions, and drawn over the plate and
    // its border.
    if (!backgroundImage_.isNull()) painter.drawPixmap(rect(), backgroundImage_);
}

// ---------------------------------------------------------------- CustomImageView

CustomImageView::CustomImageView(QWidget *parent) : QLabel(parent) {
    layer_.cornerMask = 15;
}

void CustomImageView::setAlphaVal(qreal alpha) {
    alphaVal_ = alpha;
    // Goes straight into the layer, so unlike the corner settings it shows at the next paint.
    layer_.alpha = alpha;
    update();
}
void CustomImageView::setShouldAddShadow(bool on) {
    shouldAddShadow_ = on;
    if (on) applyShadowAndCorners();
}
void CustomImageView::setShadowOffset(const QSizeF &offset) {
    shadowOffset_ = offset;
    if (shouldAddShadow_) applyShadowAndCorners();
}
void CustomImageView::setShadowRadius(qreal radius) {
    shadowRadius_ = radius;
    if (shouldAddShadow_) applyShadowAndCorners();
}
void CustomImageView::setShadowColor(const QColor &color) {
    shadowColor_ = color;
    if (shouldAddShadow_) applyShadowAndCorners();
}
// The corner properties wait for the next shadow-and-corners step.
void CustomImageView::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    update();
}
void CustomImageView::setTopCorners(bool on) {
    topCorners_ = on;
    update();
}
void CustomImageView::setBottomCorners(bool on) {
    bottomCorners_ = on;
    update();
}
void CustomImageView::setLeftCorners(bool on) {
    leftCorners_ = on;
    update();
}
void CustomImageView::setBorderWidth(qreal width) {
    layer_.borderWidth = width;
    update();
}

// Brings the stored shadow and corner values into effect together. The corners are taken over only
// while the top or bottom flag is on; with both off, the radius, mask and clipping of the last
// call stay in force.
void CustomImageView::applyShadowAndCorners() {
    layer_.shadow = true;
    layer_.shadowOffset = shadowOffset_;
    layer_.shadowRadius = shadowRadius_;
    layer_.shadowColor = shadowColor_;
    setShadowEffect(this, layer_);
    if (const auto mask = maskFor(topCorners_, bottomCorners_)) {
        layer_.cornerRadius = cornerRadius_;
        layer_.cornerMask = *mask;
        layer_.masksToBounds = true;
    }
    update();
}

void CustomImageView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.setOpacity(layer_.alpha);
    if (layer_.masksToBounds && layer_.cornerRadius > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        // Clips everything drawn afterwards, so the picture itself gets the rounded corners.
        painter.setClipPath(roundedPath(rect(), layer_.cornerRadius, layer_.cornerMask));
    }
    // A pixmap is drawn here by hand so that the alpha and the clip apply to it. Without one, the
    // label paints itself and neither of them nor the border is used.
    if (!pixmap().isNull()) {
        const QPixmap p = pixmap();
        // Converts device pixels to layout units: a pixmap of 200 by 100 at a ratio of 2 measures
        // 100 by 50.
        const QSizeF size = QSizeF(p.size()) / p.devicePixelRatio();
        painter.drawPixmap(
            QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), p,
            QRectF(p.rect()));
    } else {
        // Only one painter may be active on a widget, so this one must end before QLabel opens its
        // own.
        painter.end();
        QLabel::paintEvent(event);
        return;
    }
    LayerStyle border = layer_;
    border.backgroundColor = QColor();
    // The painter already carries the alpha and paintLayer() multiplies by the layer's, so an
    // alpha of 0.5 would otherwise draw the border at 0.25.
    border.alpha = 1.0;
    border.borderColor = border.borderColor.isValid() ? border.borderColor : QColor(Qt::black);
    paintLayer(painter, rect(), border);
}

void CustomImageView::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    // Re-applied on every change of look, whatever shouldAddShadow holds.
    if (event->type() == QEvent::PaletteChange) applyShadowAndCorners();
}

// ---------------------------------------------------------------- UpdateView

UpdateView::UpdateView(QWidget *parent) : QWidget(parent) {}

void UpdateView::setMessage(const QString &message) {
    // Setting the same text again emits nothing, so listeners hear only of real changes.
    if (message == message_) return;
    message_ = message;
    emit messageChanged();
}

// ---------------------------------------------------------------- ToastView

ToastView::ToastView(const QString &message, QWidget *parent)
    : QWidget(parent), messageLabel_(new QLabel(message, this)) {
    setObjectName(QStringLiteral("toastView"));
    messageLabel_->setObjectName(QStringLiteral("messageLabel"));
    messageLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setWordWrap(true);
    // The label's own width no longer counts for the layout, so a long message wraps instead of
    // forcing the toast wider.
    messageLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = messageLabel_->font();
    font.setPointSize(14);
    messageLabel_->setFont(font);
    setThemedStyleSheet(messageLabel_, QStringLiteral("color: @white; background: transparent;"));
    // Held 10 points inside the sides, centred.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->addWidget(messageLabel_, 1, Qt::AlignCenter);
}

void ToastView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    LayerStyle plate;
    plate.backgroundColor = themeColor(QStringLiteral("ToastBackground"));
    plate.cornerRadius = 10;
    paintLayer(painter, rect(), plate);
}

// Shows a message near the bottom of the window and lets it remove itself after fading in, waiting
// and fading out. The window owns the toast, and the returned pointer goes stale once the sequence
// ends, so callers that keep it need a guarded pointer. Without a window it returns nullptr.
ToastView *ToastView::present(QWidget *window, const QString &message, int visibleMilliseconds) {
    if (!window) return nullptr;
    auto *toast = new ToastView(message, window);
    // Keeps at least 160 wide but leaves 40 of the window free. In a window 400 wide, a hint of
    // 100 gives max(160, 120) = 160, and a hint of 500 is cut to 360.
    const int width = std::min(window->width() - 40, std::max(160, toast->sizeHint().width() + 20));
    // heightForWidth() returns -1 when the height does not depend on the width; the toast is then
    // 40 high, which is also its minimum.
    const int height = std::max(40, toast->heightForWidth(width) > 0 ? toast->heightForWidth(width) : 40);
    // Centred and 30 above the lower edge: a toast of 160 by 40 in a window of 400 by 300 lands at
    // (120, 230).
    toast->setGeometry((window->width() - width) / 2, window->height() - height - 30, width, height);
    auto *effect = new QGraphicsOpacityEffect(toast);
    effect->setOpacity(0.0);
    toast->setGraphicsEffect(effect);
    toast->show();
    toast->raise();
    auto *sequence = new QSequentialAnimationGroup(toast);
    auto *fadeIn = new QPropertyAnimation(effect, "opacity");
    fadeIn->setDuration(kFadeMilliseconds);
    fadeIn->setEndValue(1.0);
    // The group takes ownership of the animations added to it, which is why they are created
    // without a parent.
    sequence->addAnimation(fadeIn);
    // A negative time counts as no wait, and the fade-out then follows the fade-in directly.
    sequence->addPause(std::max(0, visibleMilliseconds));
    auto *fadeOut = new QPropertyAnimation(effect, "opacity");
    fadeOut->setDuration(kFadeMilliseconds);
    fadeOut->setEndValue(0.0);
    sequence->addAnimation(fadeOut);
    // Deleting the toast also deletes the effect and the animation group, as both are its
    // children.
    QObject::connect(sequence, &QAbstractAnimation::finished, toast, &QObject::deleteLater);
    sequence->start();
    return toast;
}

// ---------------------------------------------------------------- elided label

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent) {
    // The text is shortened character by character, which would break rich text in the middle of a
    // tag.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// QLabel's setText() is not virtual, so a call through a QLabel pointer bypasses this one and
// leaves the tooltip and accessible name unchanged.
void ElidedLabel::setText(const QString &text) {
    QLabel::setText(text);
    describe();
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for the ellipsis at least; the layout may give the rest to others.
    const QSize whole = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
    // Asks for three ellipsis widths plus margins, or less if the whole text is narrower. With an
    // ellipsis of 12 and no margins that is 36, while a text 20 wide asks for 20.
    return {std::min(whole.width(), ellipsis * 3 + margins.left() + margins.right()), whole.height()};
}

void ElidedLabel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    drawFrame(&painter);
    // Only the drawing is shortened; text() keeps the full string, so the label can show more when
    // it grows.
    const QString shown = shownText();
    // visualAlignment() swaps left and right for right-to-left layouts, as QLabel would do by
    // itself.
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    // The width decides whether the text is cut, so the tooltip has to be worked out again.
    describe();
}

void ElidedLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    // Another font or style changes the width of the text, which can start or stop the shortening
    // without any resize.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) describe();
}

// Gives a tooltip only while the text is cut, since it would otherwise repeat what is visible.
// Assistive tools get the whole text either way, and the name is written only when it differs,
// which avoids needless change events.
void ElidedLabel::describe() {
    const QString whole = text();
    setToolTip(isElided() ? whole : QString());
    if (accessibleName() != whole) setAccessibleName(whole);
}

} // namespace vorlan::ui
