/*
 * Shows a frameless popup beside the tray icon and works out where it fits on the screen. A toggle
 * either hides the window or sizes, places and shows it, after which showEvent gives the keyboard
 * focus to a control.
 */
#include "app/shell/StatusPopover.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace vorlan::shell {

namespace {
constexpr int kGap = 6; // between the icon and the window
} // namespace

StatusPopover::StatusPopover(std::unique_ptr<QWidget> content) : QWidget(nullptr, Qt::Popup) {
    setObjectName(QStringLiteral("statusPopover"));
    // The click on the icon that closes it must not reach the icon and open
    // it again.
    setAttribute(Qt::WA_NoMouseReplay);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ownership passes from the smart pointer to the layout's parent, this widget, in the next
    // step.
    content_ = content.release();
    if (content_) layout->addWidget(content_);
}

// A 24 by 24 icon at (1000, 0) on a free area of 1920 by 1080 has its centre at (1011, 11). A
// window of 300 by 200 then goes to x = 1011 - 150 = 861 and y = 23 + 1 + 6 = 30.
QRect StatusPopover::placement(const QRect &icon, const QSize &size, const QRect &available) {
    const QPoint centre = icon.center();
    const bool below = centre.y() < available.center().y();
    int x = centre.x() - size.width() / 2;
    int y = below ? icon.bottom() + 1 + kGap : icon.top() - kGap - size.height();
    // QRect's right edge is inclusive, hence the + 1. The inner qMax keeps the upper bound from
    // falling below the lower one when the window is wider than the area; it then starts at the
    // left edge.
    x = qBound(available.left(), x, qMax(available.left(), available.right() + 1 - size.width()));
    y = qBound(available.top(), y, qMax(available.top(), available.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

void StatusPopover::toggleBeside(const QRect &icon) {
    if (isVisible()) {
        hide();
        return;
    }
    showBeside(icon);
}

void StatusPopover::showBeside(const QRect &icon) {
    QScreen *screen = QGuiApplication::screenAt(icon.center());
    // The point may lie on no screen, for instance in a gap between two.
    if (!screen) screen = QGuiApplication::primaryScreen();
    adjustSize();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size());
    setGeometry(placement(icon, sizeHint(), available));
    show();
    raise();
    activateWindow();
}

void StatusPopover::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The keyboard starts on the first control (the toggle).
    for (QWidget *child : findChildren<QWidget *>())
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && child->isVisibleTo(this)) {
            child->setFocus(Qt::PopupFocusReason);
            break;
        }
}

} // namespace vorlan::shell
