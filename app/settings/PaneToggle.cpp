/*
 * Paints a checkable push button as a sliding switch, whose state the code sets through render.
 */
#include "app/settings/PaneToggle.h"

#include "app/ui/Palette.h"

#include <QPainter>

namespace vorlan::settings {

PaneToggle::PaneToggle(QWidget *parent) : QPushButton(parent) {
    setCheckable(true);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // A mouse click does not take the focus, so the ring in paintEvent is for a switch reached
    // with Tab.
    setFocusPolicy(Qt::TabFocus);
    render(false);
}

void PaneToggle::render(bool on) {
    // Signals are not blocked here: toggled still fires when the state changes.
    setChecked(on);
    setProperty("imageName", on ? QStringLiteral("toggle_switch_on") : QStringLiteral("toggle_switch_off"));
    update();
}

void PaneToggle::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    QColor track = ui::themeColor(on ? QStringLiteral("ThemeColor") : QStringLiteral("ControlBorderColor"));
    if (!isEnabled()) track = ui::themeColor(QStringLiteral("DisabledText"));
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    const qreal knob = bounds.height() - 4;
    // At 40 by 22 the bounds run from 1 to 39 and the knob is 16 wide, so it starts at 39 - 2 - 16
    // = 21 when on and at 3 when off.
    const qreal x = on ? bounds.right() - 2 - knob : bounds.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, bounds.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::themeColor(QStringLiteral("ThemeHalo")), 2));
        painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    }
}

} // namespace vorlan::settings
