// The row delegate and the sort popovers as widgets: clicks on a row's star
// and cities button, the popovers' choices, and pictures of a list and the
// popovers in light and dark (screenshots/ in the build folder).
#include "app/api/AppManager.h"
#include "app/locations/LocationCells.h"
#include "app/locations/LocationListModel.h"
#include "app/locations/SortPopovers.h"
#include "platform/NotificationCenter.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QPainter>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <limits>
#include <QToolButton>
#include <QTranslator>
#include <gtest/gtest.h>

namespace vorlan::locations {
namespace {

using inventory::Server;
using inventory::ServerType;

// Stand-in images: a coloured square per flag, drawn stars and marker.
QIcon testImage(const QString &name) {
    QPixmap pixmap(28, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (name == "de" || name == "pl" || name == "fr") {
        const QColor colours[] = {QColor(0, 0, 0), QColor(220, 30, 40), QColor(0, 85, 164)};
        // The nested choice turns the name into an index: "de" gives 0 (black), "pl" 1 (red) and
        // "fr" 2 (blue).
        p.fillRect(pixmap.rect(), colours[name == "de" ? 0 : name == "pl" ? 1 : 2]);
    } else if (name == "Connected_location") {
        p.setBrush(QColor(40, 180, 90));
        p.setPen(Qt::NoPen);
        p.drawEllipse(9, 5, 10, 10);
    } else {
        return QIcon(); // stars fall back to text
    }
    return QIcon(pixmap);
}

// Sets the colour roles listed here and leaves the others at their defaults. Tests give it to a
// single widget, not to the application, so it does not carry over to the next test.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(36, 38, 41));
    p.setColor(QPalette::Base, QColor(30, 32, 35));
    p.setColor(QPalette::AlternateBase, QColor(45, 48, 52));
    p.setColor(QPalette::Text, QColor(235, 235, 235));
    p.setColor(QPalette::WindowText, QColor(235, 235, 235));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    p.setColor(QPalette::Button, QColor(45, 48, 52));
    p.setColor(QPalette::PlaceholderText, QColor(160, 160, 165));
    p.setColor(QPalette::Highlight, QColor(60, 90, 140));
    p.setColor(QPalette::Link, QColor(110, 170, 255));
    return p;
}

// Writes a picture of the widget under the build folder. Pending events run first, so a layout or
// repaint still queued is in the picture; a failed write is reported without ending the test.
void save(QWidget &widget, const QString &name) {
    const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    QApplication::processEvents();
    EXPECT_TRUE(widget.grab().save(dir + QStringLiteral("/locations-") + name + QStringLiteral(".png")));
}

// Runs each test once per language, the parameter being the language code. Members are destroyed
// in reverse order, so the view goes before the delegate and the models it points to; keep it
// declared last.
class CellsTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(
            translator->load(QStringLiteral(":/vorlan/translations/Localizable_%1.qm").arg(GetParam())));
        QCoreApplication::installTranslator(translator.get());
        // Germany gets two cities, Poland one and France none: the click test needs a country with
        // a choice of cities and one without.
        auto germany = Server::make("DE", ServerType::Country, "DE", "Germany");
        germany->servers = QList<inventory::ServerPtr>{Server::make("11", ServerType::City, "DE", "Berlin"),
                                                       Server::make("12", ServerType::City, "DE", "Munich")};
        auto poland = Server::make("PL", ServerType::Country, "PL", "Poland");
        poland->servers = QList<inventory::ServerPtr>{Server::make("21", ServerType::City, "PL", "Kraków")};
        auto france =
            Server::make("FR", ServerType::Country, "FR", "France with a rather long name for a row");
        list = {germany, poland, france};
        items.setLocations(list);
        items.setFavoriteIds({"PL"});
        items.setConnectedId("DE");
        // The tests address rows by their place in the proxy: 0 is Germany, 1 Poland, 2 France, as
        // in the list.
        proxy.setSourceModel(&items);
        proxy.acceptAll();
        delegate.setResources({testImage, {}});
        setUpLocationList(&view, &delegate);
        view.setModel(&proxy);
        // Tall enough for all three rows, since a click or a grab needs its row inside the
        // viewport.
        view.resize(360, 3 * LocationRowDelegate::kRowHeight + 4);
        view.show();
        QApplication::processEvents();
    }
    // AppManager is shared by the whole process, so a sort flag left on would reach the next test.
    void TearDown() override {
        QCoreApplication::removeTranslator(translator.get());
        auto &app = api::AppManager::shared();
        app.isAlphabaticalSortingEnabled = false;
        app.isPopularitySortingEnabled = false;
        app.isPingSortingEnabled = false;
    }
    // Adds the language: "list-light" becomes "list-light-pl" and the file
    // locations-list-light-pl.png. Without it the second language would overwrite the first one's
    // pictures.
    QString named(const char *name) const {
        return QStringLiteral("%1-%2").arg(QLatin1String(name), QLatin1String(GetParam()));
    }
    std::unique_ptr<QTranslator> translator;
    // Finds the middle of one part of a row, the part being named by a pointer to a CellLayout
    // member such as &CellLayout::star. The point is in viewport coordinates, as visualRect gives
    // them, so clicks must go to the viewport and not to the view.
    QPoint centreOf(int row, QRect CellLayout::*part) {
        const QRect rect = view.visualRect(proxy.index(row, 0));
        return (CellLayout::of(rect).*part).center();
    }

    QList<inventory::ServerPtr> list;
    LocationListModel items;
    LocationFilterModel proxy;
    LocationRowDelegate delegate;
    QListView view;
};

TEST_P(CellsTest, RowsAreOneHeightAndTheirButtonsReportTheirRow) {
    EXPECT_TRUE(view.uniformItemSizes());
    EXPECT_EQ(view.visualRect(proxy.index(1, 0)).height(), LocationRowDelegate::kRowHeight);
    QSignalSpy stars(&delegate, &LocationRowDelegate::favoriteClicked);
    QSignalSpy cities(&delegate, &LocationRowDelegate::showCitiesClicked);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(1, &CellLayout::star));
    ASSERT_EQ(stars.size(), 1);
    EXPECT_EQ(stars[0][0].value<QModelIndex>().data(LocationListModel::IdRole).toString(), "PL");
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(0, &CellLayout::cities));
    ASSERT_EQ(cities.size(), 1);
    EXPECT_EQ(cities[0][0].value<QModelIndex>().data(LocationListModel::IdRole).toString(), "DE");
    // One city: no cities button.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centreOf(1, &CellLayout::cities));
    EXPECT_EQ(cities.size(), 1);
}

// With latency shown each row draws its figure ("-----" where none was
// measured) at the row's end, and the name gives it room.
TEST_P(CellsTest, WithLatencyShownEachRowSaysItsFigure) {
    // Set on the servers directly, behind the model's back, which is why allLocationsChanged() has
    // to follow.
    list[0]->setLatency(25);
    list[2]->setLatency(std::numeric_limits<qint64>::max()); // did not answer
    items.allLocationsChanged();
    const QRect row = view.visualRect(proxy.index(0, 0));
    const QRect ping = CellLayout::of(row).ping;
    auto shownAt = [&](const QRect &area) { return view.viewport()->grab(area).toImage(); };
    // Taken after the latencies are set but before they are shown, so a difference later comes
    // from the figure being drawn.
    const QImage before = shownAt(ping);
    items.setLatencyShown(true);
    QApplication::processEvents();
    // Germany has 25; Poland was given no latency and France holds the largest qint64, and both of
    // these read as dashes.
    const struct {
        int row;
        const char *text;
    } rows[] = {{0, "25ms"}, {1, "-----"}, {2, "-----"}};
    for (const auto &r : rows)
        EXPECT_EQ(proxy.index(r.row, 0).data(LocationListModel::PingTextRole).toString(), QString::fromLatin1(r.text))
            << r.row;
    EXPECT_NE(shownAt(ping), before) << "no figure drawn";
    CellLayout l = CellLayout::of(row);
    l.makeRoomForPing();
    EXPECT_LE(l.title.right(), ping.left()) << "the name runs under the figure";
    EXPECT_LE(ping.right(), l.connected.left());
    save(view, named("list-latency"));
    view.setPalette(darkPalette());
    save(view, named("list-latency-dark"));
    items.setLatencyShown(false);
    // With latency off the model gives an empty text, so the figure is gone from the data and not
    // just from the picture.
    EXPECT_TRUE(proxy.index(0, 0).data(LocationListModel::PingTextRole).toString().isEmpty());
}

// Compares no pixels: it fails if a picture cannot be saved, and the pictures are there to be
// looked at.
TEST_P(CellsTest, PicturesInLightAndDark) {
    save(view, named("list-light"));
    view.setPalette(darkPalette());
    save(view, named("list-dark"));
}

// Notes the choices in order. The popover is given a plain pointer to it, so it has to be declared
// before the popover and outlive it.
struct RecordingSortDelegate : SortViewControllerDelegate {
    void sortSelected(SortOption option) override { chosen.push_back(option); }
    std::vector<SortOption> chosen;
};

TEST_P(CellsTest, TheSortPopoverShowsTheFlagsAndReportsAChoice) {
    auto &app = api::AppManager::shared();
    app.isPopularitySortingEnabled = true;
    app.isPingSortingEnabled = true;
    RecordingSortDelegate recorder;
    SortViewController popover;
    popover.delegate = &recorder;
    popover.show();
    auto *popularity = popover.findChild<QRadioButton *>("btnPopularity");
    auto *alphabetically = popover.findChild<QRadioButton *>("btnAlphabetically");
    auto *ping = popover.findChild<QRadioButton *>("btnPing");
    ASSERT_TRUE(popularity && alphabetically && ping);
    EXPECT_TRUE(popularity->isChecked());
    EXPECT_FALSE(alphabetically->isChecked());
    EXPECT_TRUE(ping->isChecked()) << "two flags on: both show as chosen";
    save(popover, named("sort-popover-light"));
    alphabetically->click();
    ASSERT_EQ(recorder.chosen.size(), 1u);
    EXPECT_EQ(recorder.chosen[0], SortOption::Alphabetical);
    EXPECT_FALSE(popover.isVisible());
    popover.closePopover(); // closing again is harmless
}

TEST_P(CellsTest, TheSortPanelPostsByTag) {
    QStringList posted;
    // No name is given to the observer, so it hears posts of different names, and the list keeps
    // their order.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        {}, [&posted](const platform::Notification &n) { posted << n.name; });
    SortView panel;
    panel.setPalette(darkPalette());
    api::AppManager::shared().isAlphabaticalSortingEnabled = true;
    api::AppManager::shared().isPopularitySortingEnabled = false;
    panel.show();
    save(panel, named("sort-panel-dark"));
    panel.findChild<QToolButton *>("btnPopularity")->click();
    panel.findChild<QToolButton *>("btnAlphabetically")->click();
    // A tag passed by hand: 5 is expected to post "sortAlphabetically", the third entry below, as
    // the click before it did.
    panel.btnSorting(5);
    panel.dismissPopOver();
    EXPECT_EQ(posted,
              (QStringList{"sortPopularity", "sortAlphabetically", "sortAlphabetically", "dismissPopOver"}));
}

INSTANTIATE_TEST_SUITE_P(Languages, CellsTest, ::testing::Values("en", "pl"));

} // namespace
} // namespace vorlan::locations
