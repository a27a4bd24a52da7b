#pragma once
// The rows of a location list: one item model of plain rows with named roles,
// kept in the list's sort order, and a filter proxy on top that shows the rows
// a search accepts.
//
// What changes the model how:
// - a new source list (a load, a tab switch): one reset;
// - a search keystroke or a filter: only the proxy's accepted set changes
//   (rows leave and come back; the source model is untouched, so selection
//   and scroll survive);
// - a favourite, a ping batch: dataChanged on the rows they touch (an id →
//   row table); rows do not move under the pointer while pings arrive;
// - a new order (sort choice, end of a ping pass, language change): one
//   layout change, persistent indexes follow their rows.
// Names sort by a collation key made once per row (numeric, locale-aware).
#include "app/locations/ListItem.h"
#include "app/locations/SortOrder.h"

#include <QAbstractListModel>
#include <QCollator>
#include <QHash>
#include <QSet>
#include <QSortFilterProxyModel>
#include <optional>
#include <vector>

namespace vorlan::locations {

class LocationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ServerRole = Qt::UserRole + 1, // inventory::ServerPtr
        IdRole,
        NameRole,
        CodeRole,
        TypeRole, // int, ServerType
        LatencyRole,
        FavoriteRole, // the stored favourites hold the location
        P2pRole,
        PriorityRole,
        RowTypeRole, // int, RowType
        CitiesSummaryRole,
        CityCountRole,
        ConnectedRole,
        // The measured latency as the rows show it ("42ms", "-----" when it
        // could not be measured); empty while latency is not shown.
        PingTextRole,
    };

    explicit LocationListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // One reset. `rowType` for every row; none: by each location's type.
    void setLocations(const QList<inventory::ServerPtr> &locations, std::optional<RowType> rowType = {});
    // A new copy of the same locations (a refetch, each id once): the rows take
    // the new objects, dataChanged on all, then the order is applied again.
    // False (nothing changed) when the ids differ.
    bool replaceWithSameLocations(const QList<inventory::ServerPtr> &locations);
    // True when the rows hold exactly these locations (same objects).
    bool holdsExactly(const QList<inventory::ServerPtr> &locations) const;
    bool holds(const inventory::Server *server) const { return rowOf_.contains(server); }

    // A layout change when the order changes.
    void setSortOrder(SortOrder order);
    SortOrder sortOrder() const { return order_; }
    // Re-sorts by the current order (after latencies or names changed).
    void resort();
    void setCollationLocale(const QLocale &locale);

    // dataChanged for the rows of these ids (every row of an id).
    void locationsChanged(const QSet<QString> &ids, const QList<int> &roles = {});
    // dataChanged over every row.
    void allLocationsChanged(const QList<int> &roles = {});

    // The favourites star is decided from this set (the stored favourites).
    void setFavoriteIds(QSet<QString> ids);
    const QSet<QString> &favoriteIds() const { return favoriteIds_; }
    // The id of the connected location (none: no row shows connected).
    void setConnectedId(const QString &id);
    // Whether the rows show their latency (the user's ping setting).
    void setLatencyShown(bool shown);
    bool latencyShown() const { return latencyShown_; }

    inventory::ServerPtr locationAt(int row) const;
    const inventory::Server *serverAt(int row) const {
        return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)].server.get() : nullptr;
    }
    RowType rowTypeAt(int row) const;
    int rowOf(const inventory::Server *server) const { return rowOf_.value(server, -1); }
    QList<int> rowsOfId(const QString &id) const { return idRows_.values(id); }
    // Changes whenever rows are added, removed or move.
    quint64 layoutGeneration() const { return layoutGeneration_; }

private:
    struct Row {
        inventory::ServerPtr server;
        RowType rowType;
        int nameRank = 0;      // place in name order; equal names share one
        QString collationName; // the name the rank was made from
    };
    // Ranks the rows by name. A collation key per row, kept, cost more than
    // the row itself; the rank is all sorting needs of it.
    void rankNames();
    void sortRows();
    // Row numbers in the current order (the present order for Source).
    std::vector<int> sortedOrder() const;
    // Rows become those at `order`'s numbers, in that order.
    void takeRows(const std::vector<int> &order);
    void rebuildTables();
    bool lessThan(int rowA, int rowB) const; // by the current order

    std::vector<Row> rows_;
    bool latencyShown_ = false;
    QHash<const inventory::Server *, int> rowOf_;
    QMultiHash<QString, int> idRows_;
    QSet<QString> favoriteIds_;
    QString connectedId_;
    SortOrder order_ = SortOrder::Source;
    QCollator collator_;
    quint64 layoutGeneration_ = 0;
};

// Shows the source rows a search accepted; no sorting of its own (the source
// is kept in order).
class LocationFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit LocationFilterModel(QObject *parent = nullptr);
    void setSourceModel(QAbstractItemModel *model) override;
    // The accepted locations (must be rows of the source); none: no row.
    void setAccepted(const std::optional<QList<inventory::ServerPtr>> &accepted);
    // Every row is accepted.
    void acceptAll();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void rebuildMask() const;

    LocationListModel *locations_ = nullptr; // the source, when it is one
    bool all_ = false;
    QList<inventory::ServerPtr> accepted_;
    // accepted_ by source row, made again when the source's rows moved.
    mutable std::vector<char> mask_;
    mutable quint64 maskGeneration_ = ~quint64(0);
};

} // namespace vorlan::locations
