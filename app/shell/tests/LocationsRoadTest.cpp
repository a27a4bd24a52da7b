// A user's road through the Locations tab, as root, in the lab: sign in,
// open Locations, type "Ber", pick Berlin, see the dashboard reach Connected
// with Berlin on its location tile, then disconnect. Pictures go to
// screenshots/road-locations-*.png in the build folder.
#include "app/locations/LocationCells.h"
#include "app/locations/LocationListModel.h"
#include "app/shell/tests/RoadSupport.h"

#include <QLineEdit>
#include <QListView>

namespace vorlan::shell::road {
namespace {

class LocationsRoadTest : public RoadTest {};

// The row of that name in the visible list, or an invalid index.
QModelIndex rowNamed(QListView *list, const QString &name) {
    if (!list || !list->model()) return {};
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        if (index.data(locations::LocationListModel::NameRole).toString() == name) return index;
    }
    return {};
}

TEST_F(LocationsRoadTest, SearchPickBerlinAndSeeItConnectedOnTheDashboard) {
    shotPrefix_ = QStringLiteral("locations-");
    MainWindowController *window = signIn();
    ASSERT_NE(window, nullptr);
    const QString connectedTitle = foundation::localized("title_connected");
    const QString disconnectedTitle = foundation::localized("title_disconnected");
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnectedTitle; }, 10s));

    auto *tab = visibleChild<QPushButton>(window, "locationTab");
    ASSERT_NE(tab, nullptr) << "no Locations tab in the sidebar";
    QTest::mouseClick(tab, Qt::LeftButton);
    QLineEdit *search = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (search = visibleChild<QLineEdit>(window, "searchField")) != nullptr; }, 10s))
        << "the Locations screen did not show";
    ASSERT_TRUE(spinUntil([&] { return search->isEnabled(); }, 5s));
    QListView *list = visibleChild<QListView>(window, "tableView");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(spinUntil([&] { return list->model()->rowCount() > 10; }, 30s)) << "the inventory never loaded";
    screenshot(QStringLiteral("list"));

    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("Ber"));
    QModelIndex berlin;
    ASSERT_TRUE(spinUntil([&] { return (berlin = rowNamed(list, QStringLiteral("Berlin"))).isValid(); }, 5s));
    EXPECT_LE(list->model()->rowCount(), 3) << "the search did not narrow the list";
    screenshot(QStringLiteral("search"));

    const QRect rect = list->visualRect(berlin);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, locations::CellLayout::of(rect).title.center());
    // Connecting brings the dashboard forward; the lab's "DE" servers answer.
    ASSERT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == connectedTitle; }, 60s))
        << "the panel shows " << textOf(window, "lblSubTitle").toStdString()
        << "\nstack: " << stack_.notes().toStdString();
    EXPECT_NE(visibleChild(window, "buttonConnect"), nullptr) << "not back on the dashboard";
    EXPECT_TRUE(spinUntil([&] { return textOf(window, "recommendedName").contains(QStringLiteral("Berlin")); }, 5s))
        << "the tile shows " << textOf(window, "recommendedName").toStdString();
    screenshot(QStringLiteral("connected"));

    QWidget *connect = visibleChild(window, "buttonConnect");
    ASSERT_NE(connect, nullptr);
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return textOf(window, "lblSubTitle") == disconnectedTitle; }, 30s));
}

} // namespace
} // namespace vorlan::shell::road

int main(int argc, char **argv) {
    return vorlan::shell::runRoad(argc, argv);
}
