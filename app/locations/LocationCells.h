#pragma once
// The rows of the location lists, drawn by one delegate over the list model's
// roles (no widget per row, one row height for all). Images and colours come
// through CellResources, so the application's palette and image provider can
// be plugged in; without them the delegate uses the widget's palette and
// text stars.
#include "app/locations/ListItem.h"

#include <QColor>
#include <QIcon>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <functional>
#include <utility>

class QListView;

namespace vorlan::locations {

enum class CellColour { Text, SecondaryText, Background, HoveredBackground, SelectedBackground, Accent };

struct CellResources {
    // An image by name: a flag by lower-case country code, "LocationsFavoriteFilled",
    // "LocationsFavoriteUnfilled", "Connected_location", "sortRadioSelected",
    // "sortRadioUnselected". A null icon when there is none.
    std::function<QIcon(const QString &name)> image;
    // A colour by role; an invalid colour: the widget palette's.
    std::function<QColor(CellColour role)> colour;
};

// What a row is made of, laid out in a row's rectangle.
struct CellLayout {
    QRect flag;
    QRect title;
    QRect subtitle;
    QRect connected;
    QRect cities; // the show-cities button (country rows with two or more cities)
    QRect star;
    QRect ping; // the latency figure, before the connected marker
    static CellLayout of(const QRect &row);
    // The title and the line under it end before the latency figure.
    void makeRoomForPing();
};

class LocationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;

    explicit LocationRowDelegate(CellResources resources = {}, QObject *parent = nullptr);
    void setResources(CellResources resources) {
        resources_ = std::move(resources);
        flags_.clear();
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    QColor colour(CellColour role, const QPalette &palette) const;
    // True once after a release the star or the cities button took: the
    // view still reports that click, and it must not pick the row.
    bool takeConsumedClick() { return std::exchange(consumedClick_, false); }

signals:
    void favoriteClicked(const QModelIndex &index);
    void showCitiesClicked(const QModelIndex &index);

private:
    QIcon image(const QString &name) const;
    const QPixmap &flagPixmap(const QString &code, QSize size, qreal ratio) const;
    CellResources resources_;
    mutable QHash<QString, QPixmap> flags_; // by code, size and pixel ratio
    bool consumedClick_ = false;
};

// A list view set up for thousands of rows: uniform row heights, the row
// delegate, mouse tracking for the hover look.
void setUpLocationList(QListView *view, LocationRowDelegate *delegate);

} // namespace vorlan::locations
