/*
 * Paints the status icons and logos in code as a shield with a mark on it. The icon's name selects
 * fill and mark, and shield() does the drawing with every measure a fraction of the size. Colours
 * are read from the palette during the call, so a finished picture keeps them and has to be made
 * again after a theme change.
 */
#include "app/shell/StatusIcons.h"

#include "app/ui/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace vorlan::shell {

namespace {

// Runs clockwise from the top centre: right shoulder at 18% of the height, a curve to the bottom
// tip, then its mirror image up the left side. Closing the path draws the last edge back to the
// top.
QPainterPath shieldPath(const QRectF &r) {
    QPainterPath path;
    path.moveTo(r.center().x(), r.top());
    path.lineTo(r.right(), r.top() + r.height() * 0.18);
    path.cubicTo(r.right(), r.top() + r.height() * 0.62, r.center().x() + r.width() * 0.2,
                 r.bottom() - r.height() * 0.08, r.center().x(), r.bottom());
    path.cubicTo(r.center().x() - r.width() * 0.2, r.bottom() - r.height() * 0.08, r.left(),
                 r.top() + r.height() * 0.62, r.left(), r.top() + r.height() * 0.18);
    path.closeSubpath();
    return path;
}

QColor named(const char *name) {
    return ui::themeColor(QString::fromLatin1(name));
}

enum class Mark { check, dots, dash, pause };

QPixmap shield(int size, const QColor &fill, Mark kind, const QColor &mark = named("white")) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves 12% free at the sides and 6% above and below: at size 64 the shield spans x 7.68 to
    // 56.32 and y 3.84 to 60.16.
    const QRectF r(size * 0.12, size * 0.06, size * 0.76, size * 0.88);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(shieldPath(r));
    p.setPen(QPen(mark, size * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (kind == Mark::check) {
        QPainterPath tick;
        tick.moveTo(size * 0.34, size * 0.50);
        tick.lineTo(size * 0.46, size * 0.63);
        tick.lineTo(size * 0.67, size * 0.38);
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else if (kind == Mark::pause) {
        p.drawLine(QPointF(size * 0.42, size * 0.36), QPointF(size * 0.42, size * 0.60));
        p.drawLine(QPointF(size * 0.58, size * 0.36), QPointF(size * 0.58, size * 0.60));
    } else if (kind == Mark::dots) {
        // The dots are filled without the pen, whose half width of 0.045 would nearly double their
        // radius of 0.05. Their centres fall at 0.36, 0.50 and 0.64, the span of the dash.
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(size * (0.36 + i * 0.14), size * 0.48), size * 0.05, size * 0.05);
    } else {
        p.drawLine(QPointF(size * 0.36, size * 0.48), QPointF(size * 0.64, size * 0.48));
    }
    return pixmap;
}

} // namespace

QIcon statusIcon(const QString &name) {
    QIcon icon;
    // Each size is drawn on its own, so small icons are not scaled from a large one. An unknown
    // name gets the disconnected look.
    for (int size : {16, 22, 32, 64}) {
        if (name == QLatin1String(kIconConnected))
            icon.addPixmap(shield(size, named("StatusConnected"), Mark::check));
        else if (name == QLatin1String(kIconConnecting))
            icon.addPixmap(shield(size, named("StatusConnecting"), Mark::dots));
        else if (name == QLatin1String(kIconPaused))
            icon.addPixmap(shield(size, named("StatusConnecting"), Mark::pause));
        else
            icon.addPixmap(shield(size, named("StatusDisconnected"), Mark::dash));
    }
    return icon;
}

QPixmap logoPixmap(int size) {
    return shield(size, named("ThemeColor"), Mark::check);
}

QPixmap lightLogoPixmap(int size) {
    return shield(size, named("white"), Mark::check, named("ThemeColor"));
}

} // namespace vorlan::shell
