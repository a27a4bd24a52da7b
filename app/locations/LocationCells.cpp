/*
 * Draws the rows of a location list and turns clicks on their icons into signals. paint(),
 * editorEvent() and helpEvent() each compute the same CellLayout from the row rectangle, so what
 * is drawn, clicked and explained by a tooltip lines up without stored geometry. Row data comes
 * from LocationListModel roles, and images from named transformers first, then from CellResources.
 * setUpLocationList() prepares the view and relies on sizeHint() giving one height for every row.
 */
#include "app/locations/LocationCells.h"

#include "app/foundation/Localized.h"
#include "app/locations/LocationListModel.h"
#include "app/ui/ValueTransformer.h"

#include <algorithm>
#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace vorlan::locations {

namespace {
constexpr int kMargin = 12;
constexpr int kIcon = 20;
constexpr int kPingWidth = 52; // "-----" and "9999ms" in the list font

// The row's images go through the named transformers the lists' bindings
// use; an unregistered one (or no image) leaves the cell's own.
QIcon transformedIcon(const char *name, const QVariant &input) {
    const auto transformer =
        ui::ValueTransformerRegistry::shared().valueTransformer(QString::fromLatin1(name));
    // A null icon is the signal to the callers that they should try their own image.
    if (!transformer) return {};
    const QVariant out = (*transformer)(input);
    if (out.canConvert<QIcon>()) return out.value<QIcon>();
    if (out.canConvert<QPixmap>()) return QIcon(out.value<QPixmap>());
    return {};
}
} // namespace

// Works inwards from both edges, and the text gets what is left. For a 320 by 44 row at the
// origin, mid is 21, the flag starts at x 12 and ends at 39, the star starts at 287, the cities
// arrow at 259 and the connected mark at 241. Text then runs from 49 to 233, and the ping column,
// starting at 181, overlaps it until makeRoomForPing() is called.
CellLayout CellLayout::of(const QRect &row) {
    CellLayout l;
    const int mid = row.center().y();
    l.flag = QRect(row.left() + kMargin, mid - kIcon / 2, kIcon + 8, kIcon);
    l.star = QRect(row.right() - kMargin - kIcon, mid - kIcon / 2, kIcon, kIcon);
    l.cities = QRect(l.star.left() - 8 - kIcon, mid - kIcon / 2, kIcon, kIcon);
    l.connected = QRect(l.cities.left() - 8 - 10, mid - 5, 10, 10);
    const int textLeft = l.flag.right() + 10;
    const int textRight = l.connected.left() - 8;
    l.title = QRect(textLeft, row.top() + 4, textRight - textLeft, row.height() / 2 - 2);
    l.subtitle = QRect(textLeft, mid + 1, textRight - textLeft, row.height() / 2 - 6);
    l.ping = QRect(textRight - kPingWidth, row.top(), kPingWidth, row.height());
    return l;
}

// In the 320-wide example the text's right edge moves from 232 to 175, six pixels short of the
// ping column. The max() keeps a very narrow row from getting a rectangle of negative width.
void CellLayout::makeRoomForPing() {
    const int right = ping.left() - 6;
    title.setRight(std::max(title.left(), right));
    subtitle.setRight(std::max(subtitle.left(), right));
}

LocationRowDelegate::LocationRowDelegate(CellResources resources, QObject *parent)
    : QStyledItemDelegate(parent), resources_(std::move(resources)) {}

QIcon LocationRowDelegate::image(const QString &name) const {
    return resources_.image ? resources_.image(name) : QIcon();
}

QColor LocationRowDelegate::colour(CellColour role, const QPalette &palette) const {
    if (resources_.colour) {
        const QColor c = resources_.colour(role);
        // An invalid colour from the resources means "no opinion", and the palette decides.
        if (c.isValid()) return c;
    }
    switch (role) {
    case CellColour::Text:
        return palette.color(QPalette::Text);
    case CellColour::SecondaryText:
        return palette.color(QPalette::PlaceholderText);
    case CellColour::Background:
        return palette.color(QPalette::Base);
    case CellColour::HoveredBackground:
        return palette.color(QPalette::AlternateBase);
    case CellColour::SelectedBackground:
        return palette.color(QPalette::Highlight);
    case CellColour::Accent:
        return palette.color(QPalette::Link);
    }
    return palette.color(QPalette::Text);
}

// Returns a reference into the cache, so use it before asking for another flag. A code without an
// image is cached as a null pixmap and is not looked up again.
const QPixmap &LocationRowDelegate::flagPixmap(const QString &code, QSize size, qreal ratio) const {
    // A flag is an SVG rendering: made once per country, not per row and paint.
    const QString key = QStringLiteral("%1/%2x%3@%4").arg(code).arg(size.width()).arg(size.height()).arg(ratio);
    auto found = flags_.find(key);
    if (found != flags_.end()) return *found;
    QIcon icon = transformedIcon("FlagIdImageValueTransformer", code);
    if (icon.isNull() && !code.isEmpty()) icon = image(code);
    QPixmap pixmap;
    if (!icon.isNull()) {
        pixmap = QPixmap(size * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        // The painter ends with this block, before the pixmap is copied into the cache.
        QPainter painter(&pixmap);
        icon.paint(&painter, QRect(QPoint(0, 0), size));
    }
    return *flags_.insert(key, pixmap);
}

QSize LocationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    // The width falls back to 320 while the view has no usable rectangle; the height does not
    // depend on the index.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 320, kRowHeight);
}

void LocationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
    painter->save();
    const QPalette &palette = option.palette;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    painter->fillRect(option.rect, colour(selected  ? CellColour::SelectedBackground
                                          : hovered ? CellColour::HoveredBackground
                                                    : CellColour::Background,
                                          palette));
    CellLayout l = CellLayout::of(option.rect);
    const QString ping = index.data(LocationListModel::PingTextRole).toString();
    if (!ping.isEmpty()) {
        // Must run before the title and summary are elided, since they are cut to the narrowed
        // width. Rows without a ping text keep the full width.
        l.makeRoomForPing();
        painter->setPen(colour(CellColour::SecondaryText, palette));
        painter->drawText(l.ping, Qt::AlignRight | Qt::AlignVCenter, ping);
    }

    const QPixmap &flag = flagPixmap(index.data(LocationListModel::CodeRole).toString().toLower(), l.flag.size(),
                                     painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
    if (!flag.isNull()) painter->drawPixmap(l.flag.topLeft(), flag);

    QFont titleFont = option.font;
    painter->setFont(titleFont);
    painter->setPen(colour(CellColour::Text, palette));
    const QString summary = index.data(LocationListModel::CitiesSummaryRole).toString();
    const QRect titleRect =
        summary.isEmpty() ? QRect(l.title.left(), option.rect.top(), l.title.width(), option.rect.height())
                          : l.title;
    const QString title = painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                            Qt::ElideRight, titleRect.width());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!summary.isEmpty()) {
        QFont small = option.font;
        small.setPointSizeF(option.font.pointSizeF() * 0.85);
        painter->setFont(small);
        painter->setPen(colour(CellColour::SecondaryText, palette));
        painter->drawText(l.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(summary, Qt::ElideRight, l.subtitle.width()));
    }

    if (index.data(LocationListModel::ConnectedRole).toBool()) {
        const QIcon marker = image(QStringLiteral("Connected_location"));
        if (!marker.isNull()) marker.paint(painter, l.connected);
    }

    painter->setFont(option.font);
    // The same limit of two cities is used in editorEvent() and helpEvent(). Change all three
    // together, or an arrow would show that does nothing, or the reverse.
    if (index.data(LocationListModel::CityCountRole).toInt() >= 2) {
        painter->setPen(colour(CellColour::SecondaryText, palette));
        painter->drawText(l.cities, Qt::AlignCenter, QStringLiteral("\u203A"));
    }

    const bool favorite = index.data(LocationListModel::FavoriteRole).toBool();
    QIcon star = transformedIcon("FavoriteImageValueTransformer", favorite);
    // Falls back in steps: the transformer, then the resource image, then a star character drawn
    // as text.
    if (star.isNull())
        star = image(favorite ? QStringLiteral("LocationsFavoriteFilled")
                              : QStringLiteral("LocationsFavoriteUnfilled"));
    if (!star.isNull()) {
        star.paint(painter, l.star);
    } else {
        painter->setPen(colour(favorite ? CellColour::Accent : CellColour::SecondaryText, palette));
        painter->drawText(l.star, Qt::AlignCenter,
                          favorite ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
    }
    painter->restore();
}

bool LocationRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                      const QStyleOptionViewItem &option, const QModelIndex &index) {
    // The flag is cleared at each press and set on a release over an icon, so between clicks it
    // tells whether the last one was used up here. Returning true does not by itself stop the
    // view's own clicked() signal.
    if (event->type() == QEvent::MouseButtonPress) consumedClick_ = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            const CellLayout l = CellLayout::of(option.rect);
            const QPoint at = mouse->position().toPoint();
            // The four extra pixels make the 20-pixel icons easier to hit. The icons stand 8
            // pixels apart, so the two enlarged areas meet without overlapping; a larger margin
            // would let the star take clicks meant for the arrow.
            if (l.star.adjusted(-4, -4, 4, 4).contains(at)) {
                consumedClick_ = true;
                emit favoriteClicked(index);
                return true;
            }
            if (index.data(LocationListModel::CityCountRole).toInt() >= 2 &&
                l.cities.adjusted(-4, -4, 4, 4).contains(at)) {
                consumedClick_ = true;
                emit showCitiesClicked(index);
                return true;
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool LocationRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                    const QStyleOptionViewItem &option, const QModelIndex &index) {
    if (event && event->type() == QEvent::ToolTip) {
        const CellLayout l = CellLayout::of(option.rect);
        QString tip;
        // Tooltips use the icon's plain rectangle, without the extra click margin.
        if (l.star.contains(event->pos()))
            tip = foundation::localized(index.data(LocationListModel::FavoriteRole).toBool()
                                            ? "locations.favorite.remove"
                                            : "locations.favorite.add");
        else if (l.cities.contains(event->pos()) && index.data(LocationListModel::CityCountRole).toInt() >= 2)
            tip = foundation::localized("locations.show.cities");
        if (!tip.isEmpty()) {
            QToolTip::showText(event->globalPos(), tip, view);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// The view does not take ownership of the delegate, so the caller must keep it alive as long as
// the view uses it.
void setUpLocationList(QListView *view, LocationRowDelegate *delegate) {
    // Lets the view measure one row and reuse the size, which holds only while all rows share a
    // height.
    view->setUniformItemSizes(true);
    view->setItemDelegate(delegate);
    view->setMouseTracking(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are laid out 200 at a time with event handling in between, so 500 rows take three
    // batches and the window stays responsive.
    view->setLayoutMode(QListView::Batched);
    view->setBatchSize(200);
}

} // namespace vorlan::locations
