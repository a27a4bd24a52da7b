// The item model and its filter proxy on their own: what each kind of change
// signals, under Qt's model tester.
#include "app/locations/LocationListModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace vorlan::locations {
namespace {

using inventory::Server;
using inventory::ServerPtr;
using inventory::ServerType;

// Builds a country whose id doubles as its code. Without a latency argument it counts as
// unmeasured.
ServerPtr location(const QString &id, const QString &name, qint64 priority = 0,
                   qint64 latency = Server::kNoLatency) {
    auto s = Server::make(id, ServerType::Country, id, name);
    s->setPriority(priority);
    s->setLatency(latency);
    return s;
}

// Reads the rows top to bottom through the model interface, so it gives the visible order of the
// source model or of the proxy alike.
QStringList names(const QAbstractItemModel &model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row, 0).data(LocationListModel::NameRole).toString();
    return out;
}

class ListModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixed, so that the name order does not depend on the locale of the machine running the
        // tests.
        items.setCollationLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        proxy.setSourceModel(&items);
        // The casts give the braced list one element type. In Fatal mode a tester aborts the run
        // as soon as a model's signals and its rows disagree.
        for (QAbstractItemModel *m :
             {static_cast<QAbstractItemModel *>(&items), static_cast<QAbstractItemModel *>(&proxy)})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                m, QAbstractItemModelTester::FailureReportingMode::Fatal));
        // The values contain ties on purpose: b and c share priority 5 and latency 20, so their
        // order has to come from the name.
        list = {location("a", "Zürich 10", 1, 50), location("b", "zurich 9", 5, 20),
                location("c", "Austria", 5, 20), location("d", "Brazil", 3, 5)};
        // Filled after the testers are attached, so this first reset is checked too.
        items.setLocations(list);
        proxy.acceptAll();
    }
    LocationListModel items;
    LocationFilterModel proxy;
    // Declared after the models and therefore destroyed before them, so a tester does not outlive
    // the model it watches.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    // Keeps the order a, b, c, d however the model sorts, so list[3] is Brazil throughout.
    QList<ServerPtr> list;
};

// Numbers in names compare by value: 9 comes before 10, so "zurich 9" precedes "Zürich 10". Rank
// runs 5, 5, 3, 1 and Ping 5, 20, 20, 50; in both, Austria comes before "zurich 9" by name
// although it was given later.
TEST_F(ListModelTest, EachOrderSortsByItsKeysWithNumericCollationOfNames) {
    const struct {
        SortOrder order;
        QStringList expected;
    } cases[] = {
        {SortOrder::Name, {"Austria", "Brazil", "zurich 9", "Zürich 10"}},
        {SortOrder::Rank, {"Austria", "zurich 9", "Brazil", "Zürich 10"}},
        {SortOrder::Ping, {"Brazil", "Austria", "zurich 9", "Zürich 10"}},
        {SortOrder::CityPing, {"Brazil", "Austria", "zurich 9", "Zürich 10"}},
    };
    for (const auto &c : cases) {
        items.setSortOrder(c.order);
        EXPECT_EQ(names(proxy), c.expected) << int(c.order);
    }
}

TEST_F(ListModelTest, ARenamedLocationMovesToItsNewPlaceByName) {
    items.setSortOrder(SortOrder::Name);
    // The objects are shared with the model, so its rows already hold the new names; the call
    // below is what puts them in order.
    list[2]->setName(QStringLiteral("Örebro")); // was Austria
    list[1]->setName(QStringLiteral("Brazil")); // was zurich 9: now equal to d's name
    ASSERT_TRUE(items.replaceWithSameLocations(list));
    EXPECT_EQ(names(proxy), (QStringList{"Brazil", "Brazil", "Örebro", "Zürich 10"}));
    // d stood at row 1, above b, before the renaming and stays above it, although b comes first in
    // the list passed in.
    EXPECT_EQ(items.index(0).data(LocationListModel::IdRole).toString(), "d") << "equal names keep their order";
    items.setCollationLocale(QLocale(QLocale::Swedish, QLocale::Sweden)); // Ö after Z
    EXPECT_EQ(names(proxy), (QStringList{"Brazil", "Brazil", "Zürich 10", "Örebro"}));
}

TEST_F(ListModelTest, FilteringResortingAndMarksNeverResetAndSelectionFollowsItsRow) {
    items.setSortOrder(SortOrder::Name);
    QSignalSpy resets(&items, &QAbstractItemModel::modelReset);
    QSignalSpy proxyResets(&proxy, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&items, &QAbstractItemModel::dataChanged);
    // A persistent index is updated by the model when rows move, as a view's selection is. Brazil
    // starts at row 1.
    const QPersistentModelIndex selected(items.index(items.rowOf(list[3].get())));

    // The selection names Zürich first, but the proxy keeps the order of its source.
    proxy.setAccepted(QList<ServerPtr>{list[0], list[3]});
    EXPECT_EQ(names(proxy), (QStringList{"Brazil", "Zürich 10"}));
    proxy.acceptAll();

    items.setFavoriteIds({"d"});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), selected.row());
    EXPECT_TRUE(selected.data(LocationListModel::FavoriteRole).toBool());

    list[3]->setLatency(999);
    // The sort is what moves the row: with latencies 20, 20, 50 and 999, Brazil goes from row 1 to
    // row 3.
    items.setSortOrder(SortOrder::Ping);
    EXPECT_EQ(selected.data(LocationListModel::IdRole).toString(), "d") << "the selection moved with its row";
    EXPECT_EQ(selected.row(), 3);

    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(proxyResets.size(), 0);
}

TEST_F(ListModelTest, ChangesOfSeveralIdsSignalOnlyTheirRows) {
    items.setSortOrder(SortOrder::Name);
    QSignalSpy changed(&items, &QAbstractItemModel::dataChanged);
    // By name, c and d are rows 0 and 1, which one range covers; the id without a row is ignored.
    items.locationsChanged({"c", "d", "missing"}, {LocationListModel::LatencyRole});
    ASSERT_EQ(changed.size(), 1) << "neighbouring rows go in one signal";
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 1);
    items.setConnectedId("a");
    EXPECT_TRUE(items.index(items.rowOf(list[0].get())).data(LocationListModel::ConnectedRole).toBool());
    EXPECT_FALSE(items.index(items.rowOf(list[1].get())).data(LocationListModel::ConnectedRole).toBool());
}

TEST_F(ListModelTest, AnAbsentSelectionShowsNoRowAndANewListIsOneReset) {
    // No value means there is no selection at all, which hides the rows; acceptAll() is the call
    // that shows them all.
    proxy.setAccepted(std::nullopt);
    EXPECT_EQ(proxy.rowCount(), 0);
    QSignalSpy resets(&items, &QAbstractItemModel::modelReset);
    items.setLocations({list[0]});
    EXPECT_EQ(resets.size(), 1);
    EXPECT_TRUE(items.holdsExactly({list[0]}));
    // One location held against four given: the lists must agree as a whole, and an overlap is not
    // enough.
    EXPECT_FALSE(items.holdsExactly(list));
}

} // namespace
} // namespace vorlan::locations
