/*
 * Implements four push buttons and a clickable tab view. VLButton keeps its colours and radius in
 * fields and writes them into a style sheet; the other three buttons are flat, paint their own
 * background and then let paintButtonContents draw label and icon on top. CustomTabView paints
 * nothing itself: it turns mouse, keyboard and screen reader presses into clicked(), and finds its
 * title and underline among its children by their "tag" property. It does not select itself on a
 * click; that takes a call to setIsSelected.
 */
#include "app/ui/Buttons.h"

#include "app/ui/Palette.h"

#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace vorlan::ui {
namespace {

// A flat button's own label and icon, over whatever the caller painted.
void paintButtonContents(QPushButton *button, const QColor &text) {
    // Opens a painter of its own, so callers must have ended theirs: a widget takes one active
    // painter at a time. That is why the paintEvent methods put their QPainter in an inner block.
    QStylePainter painter(button);
    QStyleOptionButton option;
    // Fills in the widget's state, rectangle and palette but not the button's own data, so text,
    // icon and icon size are set by hand below.
    option.initFrom(button);
    option.features |= QStyleOptionButton::Flat;
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    // An invalid colour means "no wish" and leaves the palette's button text colour.
    if (text.isValid()) option.palette.setColor(QPalette::ButtonText, text);
    // Draws the label part alone; the full push button control would also draw a bevel over the
    // background.
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

} // namespace

// ---------------------------------------------------------------- VLButton

VLButton::VLButton(QWidget *parent) : QPushButton(parent) {
    // Runs before any handler connected later: the image reverts before the action.
    connect(this, &QPushButton::clicked, this, [this] {
        if (revertOnClick_) setIcon(normalImage_);
    });
}

// trackingArea_ records whether hovering is active, so a repeated call with the same value does
// nothing more. Switching off stops the icon changes in enterEvent and leaveEvent but does not
// touch the icon shown at that moment.
void VLButton::setHoverable(bool on) {
    hoverable_ = on;
    if (on && !trackingArea_) {
        trackingArea_ = true;
        setAttribute(Qt::WA_Hover, true);
    } else if (!on && trackingArea_) {
        trackingArea_ = false;
    }
}

void VLButton::enterEvent(QEnterEvent *) {
    if (trackingArea_) setIcon(hoverImage_); // also when there is none
}

void VLButton::leaveEvent(QEvent *) {
    if (trackingArea_) setIcon(normalImage_);
}

void VLButton::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    applyStyle();
}

void VLButton::setTitleColor(const QColor &color) {
    titleColor_ = color;
    applyTitleColor();
}

void VLButton::setTitle(const QString &title) {
    setText(title);
    if (titleColor_.isValid()) applyTitleColor();
}

void VLButton::applyTitleColor() {
    if (!titleColor_.isValid()) return;
    applyStyle();
}

void VLButton::setPointingHandCursor(bool on) {
    pointingHandCursor_ = on;
    if (on)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void VLButton::setBackgroundColor(const QColor &color) {
    backgroundColor_ = color;
    applyStyle();
}

// Builds the whole sheet from the stored fields every time, because setStyleSheet replaces the
// previous one and a sheet with just the changed value would lose the others. A radius of 6 with
// no valid colour gives the single declaration "border-radius: 6px;". With nothing set, the sheet
// is cleared.
void VLButton::applyStyle() {
    QString style;
    if (backgroundColor_.isValid())
        style += QStringLiteral("background-color: %1;").arg(Palette::css(backgroundColor_));
    if (cornerRadius_ > 0) style += QStringLiteral("border-radius: %1px;").arg(cornerRadius_);
    if (titleColor_.isValid())
        style += QStringLiteral("color: %1; text-align: center;").arg(Palette::css(titleColor_));
    setStyleSheet(style.isEmpty() ? QString() : QStringLiteral("VLButton { %1 }").arg(style));
}

// ---------------------------------------------------------------- CustomButton

CustomButton::CustomButton(QWidget *parent) : QPushButton(parent) {
    setFlat(true);
}

void CustomButton::setBackgroundColor(const QColor &color) {
    backgroundColor_ = color;
    update();
}

void CustomButton::setRoundCorners(bool on) {
    roundCorners_ = on;
    // A button 40 high gets a radius of 4 and keeps it when resized, so call this once the height
    // is final.
    if (on) layer_.cornerRadius = height() / 10.0; // the height at this moment
    update();
}

void CustomButton::setEnableGradient(bool on) {
    enableGradient_ = on;
    if (on) gradient_ = true; // a second request adds no second gradient; false removes nothing
    update();
}

void CustomButton::paintEvent(QPaintEvent *) {
    layer_.backgroundColor = backgroundColor_;
    {
        QPainter painter(this);
        paintLayer(painter, rect(), layer_);
        if (gradient_) {
            painter.setRenderHint(QPainter::Antialiasing);
            // Both ends lie at mid-height, so the colour changes from left to right only. At a
            // width of 200 the blend runs from x = 90 to x = 190; left of it the first colour
            // continues, right of it the last.
            QLinearGradient fill(width() * 0.45, height() / 2.0, width() * 0.95, height() / 2.0);
            fill.setColorAt(0, QColor::fromRgbF(0.02f, 0.396f, 0.98f));
            fill.setColorAt(1, QColor::fromRgbF(0.086f, 0.686f, 0.988f));
            QPainterPath path;
            // Uses the layer's radius so that the gradient covers the same rounded shape as the
            // background under it.
            path.addRoundedRect(QRectF(rect()), layer_.cornerRadius, layer_.cornerRadius);
            painter.fillPath(path, fill);
        }
    }
    paintButtonContents(this, {});
}

// ---------------------------------------------------------------- TabButton

TabButton::TabButton(QWidget *parent) : QPushButton(parent) {
    setFlat(true);
}

void TabButton::setSelected(bool on) {
    selected_ = on;
    applySelection();
}

void TabButton::setLeadingImage(const QIcon &image) {
    leadingImage_ = image;
    // The image for the other state is just stored; applySelection picks it up when the selection
    // changes.
    if (!selected_) setIcon(image);
}

void TabButton::setSelectedLeadingImage(const QIcon &image) {
    selectedLeadingImage_ = image;
    if (selected_) setIcon(image);
}

// Brings font, icon and painted colours in line with selected_. paintEvent reads paintedTitle_ and
// paintedBackground_, so these copies decide what appears on screen.
void TabButton::applySelection() {
    QFont f = font();
    f.setPointSize(12);
    f.setWeight(selected_ ? QFont::Medium : QFont::Normal);
    setFont(f);
    paintedTitle_ = selected_ ? selectedTitleColor_ : titleColor_;
    paintedBackground_ = selected_ ? selectedBackgroundColor_ : backgroundColor_;
    setIcon(selected_ ? selectedLeadingImage_ : leadingImage_);
    update();
}

void TabButton::setCount(qint64 count) {
    count_ = count;
    updateCountBadge();
}

// Creates the badge on the first count of 1 or more, reuses it for later counts, and deletes it
// for 0 or a negative count. Both pointers are cleared together, since paintEvent tests boxCount_
// and the next positive count must build a new pair.
void TabButton::updateCountBadge() {
    if (count_ < 1) {
        delete boxCount_; // the label goes with its box
        boxCount_ = nullptr;
        labelCount_ = nullptr;
        return;
    }
    if (!boxCount_) {
        boxCount_ = new QFrame(this);
        boxCount_->setObjectName(QStringLiteral("boxCount"));
        setThemedStyleSheet(boxCount_,
                            QStringLiteral("#boxCount { background: @BadgeColor; border-radius: 11px; }"));
        // A 22 by 22 box with the 11px radius above is a full circle. The same 22 is used in the
        // position sums here and in paintEvent, so change them together.
        boxCount_->setFixedSize(22, 22);
        auto *layout = new QHBoxLayout(boxCount_);
        layout->setContentsMargins(0, 0, 0, 0);
        labelCount_ = new QLabel(boxCount_);
        labelCount_->setObjectName(QStringLiteral("labelCount"));
        labelCount_->setAlignment(Qt::AlignCenter);
        QFont f = labelCount_->font();
        f.setPixelSize(15);
        labelCount_->setFont(f);
        setThemedStyleSheet(labelCount_, QStringLiteral("color: @white; background: transparent;"));
        layout->addWidget(labelCount_);
        // A child added to a widget that is already visible stays hidden until it is shown
        // explicitly.
        boxCount_->show();
    }
    // Centred vertically, 10 points in from the trailing edge.
    boxCount_->move(width() - 10 - 22, (height() - 22) / 2);
    labelCount_->setText(QString::number(count_));
}

void TabButton::paintEvent(QPaintEvent *) {
    // Placed again at each paint so that the badge follows a change of size. In a button of 120 by
    // 40 it sits at x = 120 - 10 - 22 = 88 and y = (40 - 22) / 2 = 9.
    if (boxCount_) boxCount_->move(width() - 10 - 22, (height() - 22) / 2);
    {
        QPainter painter(this);
        if (paintedBackground_.isValid()) painter.fillRect(rect(), paintedBackground_);
    }
    // A fully transparent title colour counts as unset, like an invalid one, and the palette's
    // colour is used; otherwise the title would be invisible.
    paintButtonContents(this,
                        paintedTitle_.isValid() && paintedTitle_.alpha() > 0 ? paintedTitle_ : QColor());
}

// ---------------------------------------------------------------- SupportButton

SupportButton::SupportButton(QWidget *parent) : QPushButton(parent) {
    setFlat(true);
    currentColor_ = deselectedColor_.isValid() ? deselectedColor_ : QColor(Qt::transparent);
}

void SupportButton::setSelectedColor(const QColor &color) {
    selectedColor_ = color;
    update();
}

void SupportButton::setDeselectedColor(const QColor &color) {
    deselectedColor_ = color;
    update();
}

void SupportButton::setRoundCorners(bool on) {
    roundCorners_ = on;
    if (on) layer_.cornerRadius = round_; // `round` as set before
}

void SupportButton::paintEvent(QPaintEvent *) {
    layer_.backgroundColor = currentColor_;
    {
        QPainter painter(this);
        paintLayer(painter, rect(), layer_);
    }
    paintButtonContents(this, {});
}

// ---------------------------------------------------------------- CustomTabView

namespace {

// What a screen reader hears of a tab view: a page tab named by its title,
// selected or not, pressed by its action as by a click.
class TabViewAccessible : public QAccessibleWidget {
public:
    explicit TabViewAccessible(CustomTabView *tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}
    QString text(QAccessible::Text which) const override {
        // Without a label tagged 2 the name falls through to the base class.
        if (which == QAccessible::Name)
            if (auto *title = qobject_cast<QLabel *>(tab()->taggedChild(2))) return title->text();
        return QAccessibleWidget::text(which);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = tab()->isSelected();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override {
        // Emitting directly goes past Qt's blocking of input to disabled widgets, hence the check
        // of isEnabled().
        if (name == pressAction() && tab()->isEnabled()) emit tab()->clicked();
    }

private:
    // The cast holds because the constructor accepts nothing but a CustomTabView.
    CustomTabView *tab() const { return static_cast<CustomTabView *>(widget()); }
};

// Qt may ask about any object, so a null result for other types is needed to let it go on to its
// other factories.
QAccessibleInterface *tabViewAccessible(const QString &, QObject *object) {
    auto *tab = qobject_cast<CustomTabView *>(object);
    return tab ? new TabViewAccessible(tab) : nullptr;
}

} // namespace

CustomTabView::CustomTabView(QWidget *parent) : QWidget(parent) {
    // The static initialiser installs the factory with the first tab view and never again, however
    // many are created.
    static const bool described = (QAccessible::installFactory(tabViewAccessible), true);
    Q_UNUSED(described);
    // A plain QWidget takes no focus by default, and keyPressEvent would then get no keys.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void CustomTabView::mousePressEvent(QMouseEvent *event) {
    // Taken here (also over the title) so the release comes back to the tab.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CustomTabView::mouseReleaseEvent(QMouseEvent *event) {
    // Releasing outside the tab does not count, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled()) {
        emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CustomTabView::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    // Holding a key down gives one click, as repeats are ignored. The keypad's Enter carries
    // KeypadModifier, so that flag is masked out, while Shift+Space or Ctrl+Return goes to the
    // base class.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && !event->isAutoRepeat() &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget *CustomTabView::taggedChild(int tag) const {
    // Searches nested children too and returns the first match. The isValid() test matters for tag
    // 0: a widget without the property also converts to 0 and would match.
    for (QWidget *child : findChildren<QWidget *>())
        if (child->property("tag").toInt() == tag && child->property("tag").isValid()) return child;
    return nullptr;
}

void CustomTabView::setIsSelected(bool on) {
    isSelected_ = on;
    updateSelection();
}

// Tag 2 is the title and tag 1 the underline; either may be absent and is then skipped. Children
// added after the last call keep their own look until the selection is set again.
void CustomTabView::updateSelection() {
    if (auto *title = qobject_cast<QLabel *>(taggedChild(2))) {
        QFont f = title->font();
        f.setPointSize(10);
        f.setWeight(QFont::Normal);
        title->setFont(f);
        setThemedStyleSheet(title, isSelected_ ? QStringLiteral("color: @white;")
                                               : QStringLiteral("color: @TabTextColor;"));
    }
    if (QWidget *underline = taggedChild(1)) underline->setVisible(isSelected_);
}

} // namespace vorlan::ui
