/*
 * Holds the locations of a list as sorted rows for the views, and filters them through a proxy
 * that accepts a given set of servers. Each row keeps its server, its row type and a precomputed
 * name rank, so sorting by name compares integers. Two lookup tables, by server object and by id,
 * must match the row order, so every change of the rows ends in rebuildTables. That also raises a
 * generation number, by which the proxy notices that its row mask is out of date. Role changes are
 * announced by id, moved rows as a layout change, and new contents as a reset.
 */
#include "app/locations/LocationListModel.h"

#include "app/locations/LocationText.h"
#include "app/ui/ValueTransformers.h"

#include <algorithm>
#include <numeric>

namespace vorlan::locations {

using inventory::ServerPtr;

LocationListModel::LocationListModel(QObject *parent) : QAbstractListModel(parent) {
    // Numeric mode puts "Server 2" before "Server 10"; names that differ only in case compare as
    // equal.
    collator_.setNumericMode(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

int LocationListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant LocationListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row &row = rows_[size_t(index.row())];
    // Safe to dereference: setLocations skips null servers and replaceWithSameLocations refuses a
    // list that has one.
    const inventory::Server &server = *row.server;
    switch (role) {
    case Qt::DisplayRole:
        return serverDisplayName(server);
    case Qt::ToolTipRole:
    case NameRole:
        return server.name();
    case ServerRole:
        return QVariant::fromValue(row.server);
    case IdRole:
        return server.id();
    case CodeRole:
        return server.code();
    case TypeRole:
        return int(server.type());
    case LatencyRole:
        return server.latency();
    case FavoriteRole:
        return favoriteIds_.contains(server.id());
    case P2pRole:
        return server.p2p();
    case PriorityRole:
        return server.priority();
    case RowTypeRole:
        return int(row.rowType);
    case CitiesSummaryRole:
        return citiesSummary(server);
    case CityCountRole:
        return server.servers ? int(server.servers->size()) : 0;
    case ConnectedRole:
        // An empty connected id means no connection, so a server whose own id is empty must not
        // match it.
        return !connectedId_.isEmpty() && server.id() == connectedId_;
    case PingTextRole:
        return latencyShown_ ? ui::transformers::pingLabel(QVariant::fromValue(row.server)).toString() : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> LocationListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({{ServerRole, "server"},
                  {IdRole, "id"},
                  {NameRole, "name"},
                  {CodeRole, "code"},
                  {TypeRole, "type"},
                  {LatencyRole, "latency"},
                  {FavoriteRole, "favorite"},
                  {P2pRole, "p2p"},
                  {PriorityRole, "priority"},
                  {RowTypeRole, "rowType"},
                  {CitiesSummaryRole, "citiesSummary"},
                  {CityCountRole, "cityCount"},
                  {ConnectedRole, "connected"},
                  {PingTextRole, "pingText"}});
    return names;
}

void LocationListModel::setLatencyShown(bool shown) {
    if (shown == latencyShown_) return;
    latencyShown_ = shown;
    allLocationsChanged({PingTextRole});
}

void LocationListModel::setLocations(const QList<ServerPtr> &locations, std::optional<RowType> rowType) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(size_t(locations.size()));
    for (const ServerPtr &server : locations) {
        // Null entries are dropped, so there may be fewer rows than locations given.
        if (!server) continue;
        rows_.push_back({server, rowType ? *rowType : rowTypeFor(*server), 0, server->name()});
    }
    // Ranks come before sorting, because lessThan compares names only through them.
    rankNames();
    sortRows();
    endResetModel();
}

// Compares server objects, not ids: a new object with a known id makes the answer false. Null
// entries are skipped and the order does not matter.
bool LocationListModel::holdsExactly(const QList<ServerPtr> &locations) const {
    qsizetype count = 0;
    for (const ServerPtr &server : locations) {
        if (!server) continue;
        if (!rowOf_.contains(server.get())) return false;
        ++count;
    }
    return count == qsizetype(rows_.size());
}

// Puts new server objects into the existing rows without a reset, so selection and scroll position
// can survive. It needs the same ids, each once; a null, unknown or repeated one returns false.
// The checks finish before a row is touched, so after false the model is unchanged. With rows A,
// B, C and the list C, A, B, target is 2, 0, 1. Row types stay as they were.
bool LocationListModel::replaceWithSameLocations(const QList<ServerPtr> &locations) {
    if (locations.size() != qsizetype(rows_.size()) || idRows_.size() != qsizetype(rows_.size()))
        return false;
    std::vector<int> target;
    target.reserve(rows_.size());
    std::vector<char> taken(rows_.size(), 0);
    for (const ServerPtr &server : locations) {
        if (!server) return false;
        const auto found = idRows_.constFind(server->id());
        if (found == idRows_.constEnd() || taken[size_t(*found)]) return false;
        taken[size_t(*found)] = 1;
        target.push_back(*found);
    }
    for (qsizetype i = 0; i < locations.size(); ++i)
        rows_[size_t(target[size_t(i)])].server = locations[i];
    // The object table still has the old servers' pointers as keys, and resort returns without
    // rebuilding when no row moves, so the tables are renewed here.
    rebuildTables();
    allLocationsChanged();
    resort();
    return true;
}

void LocationListModel::setSortOrder(SortOrder order) {
    if (order == order_) return;
    order_ = order;
    resort();
}

void LocationListModel::resort() {
    // Names may have changed since they were ranked.
    bool renamed = false;
    for (Row &row : rows_) {
        if (row.server->name() == row.collationName) continue;
        row.collationName = row.server->name();
        renamed = true;
    }
    if (renamed) rankNames();
    const std::vector<int> order = sortedOrder();
    // The order is a permutation, so being sorted means that no row moves; views are then spared a
    // layout change.
    if (std::is_sorted(order.begin(), order.end())) return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRowOf(rows_.size());
    // Turns "which old row goes here" into "where did the old row go": order 2, 0, 1 gives
    // newRowOf 1, 2, 0.
    for (size_t to = 0; to < order.size(); ++to)
        newRowOf[size_t(order[to])] = int(to);
    // Read after layoutAboutToBeChanged, because views may create persistent indexes in answer to
    // that signal; these must be moved too, or they would point at the wrong location.
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex &index : persistent)
        moved.append(index.isValid() ? createIndex(newRowOf[size_t(index.row())], index.column())
                                     : QModelIndex());
    takeRows(order);
    rebuildTables();
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void LocationListModel::setCollationLocale(const QLocale &locale) {
    if (collator_.locale() == locale) return;
    collator_.setLocale(locale);
    // resort ranks again only when a name has changed, so a new locale has to ask for it here.
    rankNames();
    resort();
}

void LocationListModel::sortRows() {
    if (order_ != SortOrder::Source) takeRows(sortedOrder());
    rebuildTables();
}

std::vector<int> LocationListModel::sortedOrder() const {
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    // The stable sort leaves equal rows in their present order, so sorting again with unchanged
    // values moves nothing. For Source the result is the identity and the rows stay where they
    // are.
    if (order_ != SortOrder::Source)
        std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return lessThan(a, b); });
    return order;
}

// The order must name each row exactly once: rows are moved out, so a repeated index would pick up
// an emptied row. The tables are stale afterwards until the caller rebuilds them.
void LocationListModel::takeRows(const std::vector<int> &order) {
    std::vector<Row> rows;
    rows.reserve(rows_.size());
    for (int from : order)
        rows.push_back(std::move(rows_[size_t(from)]));
    rows_ = std::move(rows);
}

void LocationListModel::rankNames() {
    std::vector<QCollatorSortKey> keys;
    keys.reserve(rows_.size());
    for (const Row &row : rows_)
        keys.push_back(collator_.sortKey(row.collationName));
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&keys](int a, int b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
    int rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        // The rank grows only when the name is really greater, so equal names share one: two equal
        // names and a later one get 0, 0, 1. Sort orders that end with the name then see a true
        // tie.
        if (i > 0 && keys[size_t(order[i - 1])].compare(keys[size_t(order[i])]) < 0) ++rank;
        rows_[size_t(order[i])].nameRank = rank;
    }
}

void LocationListModel::rebuildTables() {
    // Tells LocationFilterModel that row numbers may have changed; it compares this number before
    // it trusts its mask.
    ++layoutGeneration_;
    rowOf_.clear();
    idRows_.clear();
    rowOf_.reserve(qsizetype(rows_.size()));
    idRows_.reserve(qsizetype(rows_.size()));
    for (size_t i = 0; i < rows_.size(); ++i) {
        rowOf_.insert(rows_[i].server.get(), int(i));
        idRows_.insert(rows_[i].server->id(), int(i));
    }
}

// Lower latency comes first, but higher priority does. Under Ping, two servers at 30 with
// priorities 1 and 5 are placed with the 5 first, and the name rank decides only if the priorities
// match too. CityPing leaves priority out.
bool LocationListModel::lessThan(int a, int b) const {
    const inventory::Server &x = *rows_[size_t(a)].server;
    const inventory::Server &y = *rows_[size_t(b)].server;
    const auto byName = [&] { return rows_[size_t(a)].nameRank < rows_[size_t(b)].nameRank; };
    switch (order_) {
    case SortOrder::Ping:
        if (x.latency() != y.latency()) return x.latency() < y.latency();
        [[fallthrough]];
    case SortOrder::Rank:
        if (x.priority() != y.priority()) return x.priority() > y.priority();
        return byName();
    case SortOrder::CityPing:
        if (x.latency() != y.latency()) return x.latency() < y.latency();
        return byName();
    case SortOrder::Name:
        return byName();
    case SortOrder::Source:
        return false;
    }
    return false;
}

void LocationListModel::locationsChanged(const QSet<QString> &ids, const QList<int> &roles) {
    if (rows_.empty()) return;
    std::vector<int> rows;
    for (const QString &id : ids)
        for (int row : idRows_.values(id))
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    // One signal per run of neighbouring rows.
    for (size_t i = 0; i < rows.size();) {
        size_t j = i;
        // Rows 2, 3, 4 and 7 give two signals, 2 to 4 and 7 alone. The comparison also takes in a
        // repeated row number.
        while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1)
            ++j;
        emit dataChanged(index(rows[i]), index(rows[j]), roles);
        i = j + 1;
    }
}

void LocationListModel::allLocationsChanged(const QList<int> &roles) {
    if (rows_.empty()) return;
    emit dataChanged(index(0), index(int(rows_.size()) - 1), roles);
}

void LocationListModel::setFavoriteIds(QSet<QString> ids) {
    // Only ids whose state flips are announced: from A, B to B, C the union A, B, C loses the
    // shared B and leaves A and C. The intersection works on a copy because intersect changes its
    // set in place.
    QSet<QString> changed = ids;
    changed.unite(favoriteIds_);
    changed.subtract(QSet<QString>(ids).intersect(favoriteIds_));
    favoriteIds_ = std::move(ids);
    locationsChanged(changed, {FavoriteRole});
}

void LocationListModel::setConnectedId(const QString &id) {
    if (id == connectedId_) return;
    // Both the old and the new location need repainting, one to lose the marker and one to gain
    // it.
    const QSet<QString> changed{id, connectedId_};
    connectedId_ = id;
    locationsChanged(changed, {ConnectedRole});
}

ServerPtr LocationListModel::locationAt(int row) const {
    return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)].server : nullptr;
}

RowType LocationListModel::rowTypeAt(int row) const {
    return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)].rowType : RowType::NotSet;
}

LocationFilterModel::LocationFilterModel(QObject *parent) : QSortFilterProxyModel(parent) {
    // Acceptance depends on the list handed in, not on role data, so latency or favourite updates
    // need not run the filter again.
    setDynamicSortFilter(false);
}

void LocationFilterModel::setSourceModel(QAbstractItemModel *model) {
    // Set before the base class switches models, since views may ask for rows as soon as it
    // resets. Another kind of model leaves this null, and then rows pass only under acceptAll.
    locations_ = qobject_cast<LocationListModel *>(model);
    QSortFilterProxyModel::setSourceModel(model);
}

void LocationFilterModel::setAccepted(const std::optional<QList<ServerPtr>> &accepted) {
    all_ = false;
    // Kept as the list (shared, no copy); the row mask is made from it now and
    // again whenever the source's rows move.
    accepted_ = accepted.value_or(QList<ServerPtr>{});
    // A generation the source will not reach in practice, so the next filter call has to rebuild
    // the mask. No list and an empty list both accept nothing.
    maskGeneration_ = ~quint64(0);
    invalidateFilter();
}

void LocationFilterModel::acceptAll() {
    all_ = true;
    accepted_.clear();
    invalidateFilter();
}

bool LocationFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const {
    if (all_) return true;
    if (!locations_) return false;
    // The mask is made on first need and then serves all rows of the same generation, so filtering
    // costs one array lookup per row.
    if (maskGeneration_ != locations_->layoutGeneration()) rebuildMask();
    return sourceRow >= 0 && size_t(sourceRow) < mask_.size() && mask_[size_t(sourceRow)];
}

void LocationFilterModel::rebuildMask() const {
    mask_.assign(size_t(locations_->rowCount()), 0);
    for (const ServerPtr &server : accepted_) {
        // Servers are matched by object, as in the source's table; null entries mark no row.
        const int row = server ? locations_->rowOf(server.get()) : -1;
        if (row >= 0) mask_[size_t(row)] = 1;
    }
    maskGeneration_ = locations_->layoutGeneration();
}

} // namespace vorlan::locations
