// The Locations screens as widgets over the scripted SDK: the three tabs and
// their header counts, search limits and the empty state, the filter sheet,
// the sort popover, the cities of a country, and a picked row running the
// pre-connect gate before it connects. Pictures in screenshots/.
#include "app/foundation/NotificationNames.h"
#include "app/locations/LocationCells.h"
#include "app/locations/LocationScreens.h"
#include "app/locations/TabbedLocations.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/Buttons.h"
#include "app/ui/ControllerRegistry.h"
#include "app/vpn/KyrelTypes.h"
#include "app/locations/tests/LocationsFixture.h"
#include "app/ui/Palette.h"
#include "app/ui/PopOver.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

namespace vorlan::locations::testing {
namespace {

// Searches the whole tree below `root`, matching type as well as name. Both matter: "btnP2P" is a
// QToolButton on the screen and a QCheckBox in the filter sheet. A missing widget is reported and
// returned as null without stopping the test, so guard the result where it may be absent.
template <typename T> T *child(QWidget *root, const char *name) {
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A tab chosen as the user chooses it: a click on it.
void choose(QWidget *root, const char *tab) {
    if (auto *view = child<ui::CustomTabView>(root, tab)) QTest::mouseClick(view, Qt::LeftButton);
}

// Tagged child 2 of a tab view is its title label. A missing view or label gives an empty string,
// so the caller's comparison fails instead of crashing.
QString tabTitle(QWidget *root, const char *tab) {
    auto *view = child<ui::CustomTabView>(root, tab);
    auto *title = view ? qobject_cast<QLabel *>(view->taggedChild(2)) : nullptr;
    return title ? title->text() : QString();
}

class LocationScreensTest : public LocationsTest {
protected:
    void SetUp() override {
        LocationsTest::SetUp();
        scriptInventory();
    }
    void TearDown() override {
        // The screen goes first, while the fetcher, preferences and tracker behind its models
        // still exist; settle() then runs whatever was still queued.
        screen.reset();
        settle();
        // The palette is shared by the whole process, so a test that turned it dark must not leave
        // it so.
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        LocationsTest::TearDown();
    }

    // The Locations tab shown in a window, its first load done. `prepare`
    // runs on the countries model before the tab shows it.
    void showLocations(std::function<void(CountriesModel &)> prepare = {}) {
        LocationsScreen::Factories f;
        // The screen builds its own models through these factories, which is why `prepare` is
        // hooked in here: it is the one point between building the model and showing it.
        f.countries = [this, prepare] {
            auto model = makeCountriesModel();
            if (prepare) prepare(*model);
            return model;
        };
        f.cities = [this] { return makeCitiesModel(); };
        f.canConnect = [this] {
            // Counts each time the screen asks, refused or not. The model's own canConnect, set in
            // makeCountriesModel(), is not counted.
            ++gateRuns;
            return gateOpen;
        };
        screen = std::make_unique<LocationsScreen>(std::move(f));
        screen->resize(600, 520);
        screen->show();
        // Both conditions are needed: before a load starts `fetching` is already false, and only
        // the content shows that one has finished. settle() runs inside the spin because the
        // scripted answers have to be drained for the load to move on.
        ASSERT_TRUE(vorlan::testing::spinUntil([this] {
            settle();
            return countries()->model()->contentWithCities().has_value() && !countries()->model()->fetching();
        }));
        settle();
    }
    CountriesViewController *countries() const { return screen->countries(); }
    // The countries, cities and tabbed views each name their list "tableView", so `root` decides
    // which one is meant.
    QListView *list(QWidget *root) const { return root->findChild<QListView *>(QStringLiteral("tableView")); }
    // The first row of that name in the order the view shows, or -1. Searching and sorting move
    // rows, so look it up again after either.
    int rowOf(QWidget *root, const QString &name) {
        QAbstractItemModel *model = list(root)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data(LocationListModel::NameRole).toString() == name) return row;
        return -1;
    }
    // A click on a row's title, or on one part of its layout.
    void clickRow(QWidget *root, const QString &name, QRect CellLayout::*part = &CellLayout::title) {
        QListView *view = list(root);
        const int row = rowOf(root, name);
        // Ends only this helper; the calling test goes on without the click.
        ASSERT_GE(row, 0) << name.toStdString();
        const QModelIndex index = view->model()->index(row, 0);
        // visualRect() is relative to the viewport, so a row outside it would put the click where
        // no row is.
        view->scrollTo(index);
        const QRect rect = view->visualRect(index);
        // The parts of a row are rectangles worked out from the row's own rectangle, not child
        // widgets, so the member pointer picks which one is clicked, for example the star or the
        // cities button.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, (CellLayout::of(rect).*part).center());
        QApplication::processEvents();
    }
    void type(QWidget *root, const QString &text) {
        // Replaces the whole text in one step. Qt then emits textChanged but not textEdited, so
        // the field's clean-up has to hang on the former to be seen here.
        child<QLineEdit>(root, "searchField")->setText(text);
        QApplication::processEvents();
    }
    QStringList shown(QWidget *root) const { return shownNames(*list(root)->model()); }
    // The filter lists sent with each event of this name, in the order tracked. An event without
    // the property gives an empty string, the same as a cleared filter.
    std::vector<QString> tracked(const char *event) const {
        std::vector<QString> values;
        for (const auto &t : client->tracked)
            if (t.event == QLatin1String(event)) values.push_back(t.properties.value("selected_filters_list").toString());
        return values;
    }

    std::unique_ptr<LocationsScreen> screen;
    int gateRuns = 0;
};

TEST_F(LocationScreensTest, TheAllTabListsCountriesWithTheirCitiesAndCountsTheCities) {
    showLocations();
    auto *c = countries();
    EXPECT_EQ(c->selectedTab(), CountriesViewController::Tab::All);
    // The three are Berlin, Munich and Kraków. France has no cities and adds nothing to the count.
    EXPECT_EQ(c->headerText(), QStringLiteral("Global Locations (3)"));
    // Six rows: three countries and their three cities.
    EXPECT_EQ(shown(c).size(), 6);
    EXPECT_TRUE(child<QToolButton>(c, "btnSort")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(c, "searchField")->isEnabled());
    // No translation is installed in this test, so the title shows the text key with its count.
    EXPECT_EQ(tabTitle(c, "favoriteTabView"), QStringLiteral("locations.tab.favorites (0)"));
}

// Loads that end without calling the tab back: with pinging on, and when a
// load was already under way as the tab appeared (the tab's own is dropped).
// The tab still shows the full list and counts its cities.
TEST_F(LocationScreensTest, TheHeaderCountsTheCitiesOfLoadsThatDoNotCallBack) {
    const struct {
        const char *name;
        bool ping;
        bool loadUnderWay;
    } cases[] = {{"pinging on", true, false}, {"load under way", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the screen exists, so the tab's first load already runs with it.
        preserved->setEnablePing(c.ping);
        showLocations([&c](CountriesModel &model) {
            // Calling the handler directly starts a load before the tab appears, so the tab's own
            // request finds one under way.
            if (c.loadUnderWay) model.enablePingChangedNotification();
        });
        EXPECT_EQ(countries()->headerText(), QStringLiteral("Global Locations (3)"));
        EXPECT_EQ(shown(countries()).size(), 6) << "countries with their cities";
        // The first case's screen must be gone before the next changes the ping setting, or its
        // model would still be there to react.
        screen.reset();
        settle();
    }
    preserved->setEnablePing(false);
}

TEST_F(LocationScreensTest, FavoriteAndRecentTabsShowTheStoredListsWithSearchAndSortOff) {
    showLocations();
    auto *c = countries();
    const ServerPtr germany = c->model()->countriesContent()->at(0);
    // `servers` is an optional list; reading it like this is fine for Germany, which is scripted
    // with two cities.
    const ServerPtr berlin = germany->servers->at(0);
    // A city and its country: two rows in the tab, but a header count of 1.
    preserved->setFavorites({berlin, germany});
    preserved->setRecents({berlin, germany, c->model()->countriesContent()->at(2)});

    choose(c, "favoriteTabView");
    EXPECT_EQ(c->selectedTab(), CountriesViewController::Tab::Favorite);
    // Only cities count in the favourites' header; recents count every entry.
    EXPECT_EQ(c->headerText(), QStringLiteral("Favorite Locations (1)"));
    EXPECT_EQ(shown(c).size(), 2);
    EXPECT_FALSE(child<QLineEdit>(c, "searchField")->isEnabled());
    EXPECT_FALSE(child<QToolButton>(c, "btnSort")->isEnabled());
    EXPECT_FALSE(child<QToolButton>(c, "btnP2P")->isEnabled());

    choose(c, "recentTabView");
    EXPECT_EQ(c->headerText(), QStringLiteral("Recent Locations (3)"));
    EXPECT_EQ(shown(c).size(), 3);

    choose(c, "allTabView");
    settle();
    EXPECT_EQ(c->headerText(), QStringLiteral("Global Locations (3)"));
    EXPECT_EQ(shown(c).size(), 6);
    EXPECT_TRUE(child<QLineEdit>(c, "searchField")->isEnabled());
}

// The three tabs are the kit's tab views on plates: the chosen one shows its
// plate in the theme colour with a white title, the others a plain plate. The
// keyboard reaches each (Tab) and chooses it (Space or Enter).
TEST_F(LocationScreensTest, TheTabsAreTheKitsTabViewsChosenByMouseOrKeyboard) {
    showLocations();
    screen->activateWindow();
    // Keyboard focus moves only inside an active window; until then QApplication::focusWidget()
    // may be null and the checks below would fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    auto *c = countries();
    const char *const tabs[] = {"allTabView", "favoriteTabView", "recentTabView"};
    const char *const plates[] = {"allBtnView", "favoriteBtnView", "recentBtnView"};
    // The assertion inside returns from this lambda only, so a missing widget ends the check and
    // not the test.
    const auto checkChosen = [&](int chosen) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(tabs[i]);
            auto *tab = child<ui::CustomTabView>(c, tabs[i]);
            auto *plate = child<ui::CustomView>(c, plates[i]);
            ASSERT_TRUE(tab && plate);
            // The tab view lies on its plate, and the plate carries the colour, so both are
            // checked for each tab.
            EXPECT_EQ(tab->parentWidget(), plate);
            EXPECT_EQ(tab->isSelected(), i == chosen);
            EXPECT_EQ(plate->backgroundColor(),
                      ui::themeColor(i == chosen ? QStringLiteral("ThemeColor") : QStringLiteral("ControlBackground")));
            const QString titleColor =
                ui::Palette::css(ui::themeColor(i == chosen ? QStringLiteral("white") : QStringLiteral("TabTextColor")));
            // The label is coloured through its style sheet, so the colour is looked for in that
            // text and not in the widget's palette.
            EXPECT_TRUE(tab->taggedChild(2)->styleSheet().contains(titleColor)) << tab->taggedChild(2)->styleSheet().toStdString();
            // Tagged child 1 is the tab view's own marker, which stays hidden even on the chosen
            // tab.
            EXPECT_FALSE(tab->taggedChild(1)->isVisible()) << "the plate marks the chosen tab";
        }
    };
    checkChosen(0);

    auto *all = child<ui::CustomTabView>(c, "allTabView");
    all->setFocus(Qt::TabFocusReason);
    QTest::keyClick(all, Qt::Key_Tab);
    // Moving the focus alone chooses nothing; it is the Space that follows which switches the tab.
    ASSERT_EQ(QApplication::focusWidget(), child<ui::CustomTabView>(c, "favoriteTabView"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(c->selectedTab(), CountriesViewController::Tab::Favorite);
    checkChosen(1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), child<ui::CustomTabView>(c, "recentTabView"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(c->selectedTab(), CountriesViewController::Tab::Recent);
    checkChosen(2);
    // Qt reports Shift+Tab as Key_Backtab with the shift modifier. Two steps lead from Recent past
    // Favorite back to All.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), all);
    // Key_Enter is the keypad's key and differs from Key_Return used above, so a handler must
    // accept both.
    QTest::keyClick(all, Qt::Key_Enter, Qt::KeypadModifier);
    settle();
    EXPECT_EQ(c->selectedTab(), CountriesViewController::Tab::All);

    // The look follows a switch to dark while a tab is chosen.
    choose(c, "recentTabView");
    // The tabs already exist here, so they must restyle themselves; colours fetched once at
    // construction would leave them light.
    ui::Palette::shared().setAppearance(ui::Appearance::Dark);
    checkChosen(2);
}

TEST_F(LocationScreensTest, EmptyTabsAndRemovingTheLastFavoriteGoBackToAll) {
    showLocations();
    auto *c = countries();
    choose(c, "favoriteTabView");
    // An empty tab can be chosen and stays chosen. Only removing the last favourite while the tab
    // is shown leads back to All.
    EXPECT_EQ(c->headerText(), QStringLiteral("Favorite Locations (0)"));
    EXPECT_EQ(shown(c).size(), 0);
    choose(c, "recentTabView");
    EXPECT_EQ(c->headerText(), QStringLiteral("Recent Locations (0)"));

    const ServerPtr berlin = c->model()->countriesContent()->at(0)->servers->at(0);
    // Added through the fetcher, as a click would do, and not written straight into the
    // preferences; the tab's title has to follow.
    fetcher->addFavorite(berlin, inventory::KyrelDataFetcher::FavoriteVia::Location);
    settle();
    choose(c, "favoriteTabView");
    EXPECT_EQ(shown(c), QStringList{"Berlin"});
    EXPECT_EQ(tabTitle(c, "favoriteTabView"), QStringLiteral("locations.tab.favorites (1)"));
    // The star of the row removes it; with none left the All tab returns.
    clickRow(c, "Berlin", &CellLayout::star);
    settle();
    EXPECT_TRUE(preserved->favorites().isEmpty());
    EXPECT_TRUE(connecting->calls.empty()) << "the star does not pick the row";
    EXPECT_EQ(c->selectedTab(), CountriesViewController::Tab::All);
}

TEST_F(LocationScreensTest, SearchKeepsFiftyCleanCharactersAndSaysWhenNothingMatches) {
    showLocations();
    auto *c = countries();
    auto *field = child<QLineEdit>(c, "searchField");
    auto *label = child<QLabel>(c, "labelLocations");

    type(c, "B-e!r");
    // The hyphen and the exclamation mark are dropped, which leaves "Ber".
    EXPECT_EQ(field->text(), QStringLiteral("Ber"));
    // A match is shown without its parent: Germany does not contain "Ber", so its row goes and
    // Berlin stands alone.
    EXPECT_EQ(shown(c), QStringList{"Berlin"});
    EXPECT_EQ(c->headerText(), QStringLiteral("Global Locations (1)")) << "the header counts what is shown";
    EXPECT_TRUE(label->isHidden());
    EXPECT_FALSE(child<QToolButton>(c, "btnSort")->isEnabled());

    type(c, QString(60, QLatin1Char('x')));
    // Sixty characters go in and the field keeps fifty. None of the scripted names contains that
    // text, so the list empties and the label appears.
    EXPECT_EQ(field->text().size(), 50);
    EXPECT_TRUE(shown(c).isEmpty());
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), QStringLiteral("This Location is not available"));

    // Punctuation only is an empty search: everything back, buttons on.
    type(c, "\"'%*");
    EXPECT_EQ(field->text(), QString());
    EXPECT_TRUE(label->isHidden());
    EXPECT_EQ(shown(c).size(), 6);
    EXPECT_TRUE(child<QToolButton>(c, "btnSort")->isEnabled());
    EXPECT_EQ(c->headerText(), QStringLiteral("Global Locations (3)"));
}

TEST_F(LocationScreensTest, APickedRowRunsTheGateThenConnectsAndCanBePickedAgain) {
    showLocations();
    auto *c = countries();
    gateOpen = false;
    clickRow(c, "Berlin");
    // A refused pick neither connects nor leaves the row selected.
    EXPECT_TRUE(connecting->calls.empty());
    EXPECT_TRUE(list(c)->selectionModel()->selectedIndexes().isEmpty());

    gateOpen = true;
    // Narrowing the list first puts Berlin at another row in the view than in the source model, so
    // the pick must be mapped back to reach the right server.
    type(c, "Ber");
    clickRow(c, "Berlin");
    settle();
    ASSERT_EQ(connecting->calls.size(), 1u);
    EXPECT_EQ(connecting->calls[0].kind, QStringLiteral("city"));
    EXPECT_EQ(connecting->calls[0].server->name(), QStringLiteral("Berlin"));
    // The selection has to be cleared after a pick. If the row stayed selected, a second click
    // would not change the selection, and a pick driven by that change would be lost.
    EXPECT_TRUE(list(c)->selectionModel()->selectedIndexes().isEmpty());
    clickRow(c, "Berlin");
    settle();
    EXPECT_EQ(connecting->calls.size(), 2u);
}

TEST_F(LocationScreensTest, TheFilterSheetHandsBackItsChoiceOnlyOnOkay) {
    showLocations();
    auto *c = countries();
    child<QToolButton>(c, "btnP2P")->click();
    QApplication::processEvents();
    // A QPointer turns null when the sheet is deleted, so the later checks cannot touch a dead
    // widget.
    QPointer<FilterViewController> sheet = c->filterSheet();
    ASSERT_TRUE(sheet);
    auto *box = child<QCheckBox>(sheet, "btnP2P");
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(child<QLabel>(sheet, "lblTitle")->text(), QStringLiteral("filter.by"));
    box->click();
    // The object names do not match the titles: "btnCancel" confirms and "btnProceed" cancels. Go
    // by the title when adding a step here.
    child<QPushButton>(sheet, "btnCancel")->click(); // titled "okay"
    QApplication::processEvents();
    // Entry 0 of the filter values is the P2P filter.
    EXPECT_TRUE(c->model()->filterValue.value(0).status);
    EXPECT_EQ(tracked("app_filter_list"), std::vector<QString>{"p2p"});
    // Poland and France are not marked P2P. Germany is shown without its cities while the filter
    // is on.
    EXPECT_EQ(shown(c), QStringList{"Germany"}); // the P2P countries

    // Reopened: starts on; turning it off and cancelling changes nothing.
    child<QToolButton>(c, "btnP2P")->click();
    QApplication::processEvents();
    // Asked for again after the reopening instead of reusing the earlier pointer.
    sheet = c->filterSheet();
    ASSERT_TRUE(sheet);
    box = child<QCheckBox>(sheet, "btnP2P");
    EXPECT_TRUE(box->isChecked());
    box->click();
    child<QPushButton>(sheet, "btnProceed")->click(); // titled "cancel"
    QApplication::processEvents();
    EXPECT_TRUE(c->model()->filterValue.value(0).status);
    // Still the one event from before: a cancelled sheet reports nothing.
    EXPECT_EQ(tracked("app_filter_list").size(), 1u);

    // Cleared settings while open: the filter is off at once, the sheet stays.
    // The refresh of every sign-in leaves the user's filter alone.
    child<QToolButton>(c, "btnP2P")->click();
    QApplication::processEvents();
    sheet = c->filterSheet();
    ASSERT_TRUE(sheet);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(foundation::notifications::kPreferencesRefreshed));
    QApplication::processEvents();
    EXPECT_TRUE(c->model()->filterValue.value(0).status);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(foundation::notifications::kPreferencesCleared));
    QApplication::processEvents();
    EXPECT_FALSE(c->model()->filterValue.value(0).status);
    // Switching the filter off through cleared settings is tracked as well, as an event with an
    // empty list.
    EXPECT_EQ(tracked("app_filter_list"), (std::vector<QString>{"p2p", ""}));
    EXPECT_TRUE(sheet && sheet->isVisible());
    sheet->close();
}

TEST_F(LocationScreensTest, TheSortButtonOpensAndClosesThePopoverAndItsChoicesSort) {
    showLocations();
    auto *c = countries();
    auto *sort = child<QToolButton>(c, "btnSort");
    sort->click();
    ASSERT_NE(c->popOver(), nullptr);
    sort->click();
    // The button works as a toggle: a second click closes the popover instead of opening another.
    EXPECT_EQ(c->popOver(), nullptr);
    // A dismissal with no popover open has to pass without effect.
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(ui::kDismissPopOverNotification));
    EXPECT_EQ(c->popOver(), nullptr);

    // The popover hosts the list's own sort view (registered with the screens); its choices sort.
    ui::ControllerRegistry registry;
    // The registry stays in scope until the test ends, because the popover is opened twice below
    // and needs the sort view registered each time.
    registerLocationScreens(registry);
    sort->click();
    ASSERT_NE(c->popOver(), nullptr);
    auto *panel = qobject_cast<SortView *>(c->popOver()->sortView());
    ASSERT_NE(panel, nullptr) << "the popover shows no sort view";
    EXPECT_TRUE(panel->isVisible());
    child<QToolButton>(panel, "btnAlphabetically")->click();
    EXPECT_EQ(c->popOver(), nullptr);
    EXPECT_EQ(c->model()->sortOrder(), SortOrder::Name);
    // By name the six rows read Berlin, France, Germany, Kraków, Munich, Poland; countries and
    // cities are mixed, not grouped.
    EXPECT_EQ(shown(c).first(), QStringLiteral("Berlin")); // countries and cities by name
    sort->click();
    // A choice closes the popover and its sort view with it, so the panel is fetched again instead
    // of using the old pointer.
    panel = qobject_cast<SortView *>(c->popOver()->sortView());
    ASSERT_NE(panel, nullptr);
    child<QToolButton>(panel, "btnPopularity")->click();
    EXPECT_EQ(c->popOver(), nullptr);
    EXPECT_EQ(c->model()->sortOrder(), SortOrder::Rank);
}

TEST_F(LocationScreensTest, TheCitiesOfACountrySearchConnectAndGoBack) {
    showLocations();
    // The stack holds the countries page and the cities page; the checks below tell the two apart
    // by its current widget.
    auto *stack = screen->findChild<QStackedWidget *>();
    clickRow(countries(), "Germany", &CellLayout::cities);
    EXPECT_TRUE(connecting->calls.empty()) << "the cities button does not pick the row";
    auto *cities = screen->cities();
    ASSERT_EQ(stack->currentWidget(), cities);
    EXPECT_EQ(child<QLabel>(cities, "lblServerName")->text(), QStringLiteral("Germany"));
    // Only Germany's own cities are listed, Berlin and Munich; the Polish one is left out.
    EXPECT_EQ(shown(cities).size(), 2);
    EXPECT_TRUE(shown(cities).contains("Berlin"));

    type(cities, "Paris");
    // "lblCity" is the notice for a search without matches and is hidden again once the search is
    // cleared.
    EXPECT_FALSE(child<QLabel>(cities, "lblCity")->isHidden());
    EXPECT_TRUE(shown(cities).isEmpty());
    type(cities, "");
    EXPECT_TRUE(child<QLabel>(cities, "lblCity")->isHidden());
    EXPECT_EQ(shown(cities).size(), 2);

    child<QToolButton>(cities, "btnSortPing")->click();
    EXPECT_EQ(cities->model()->sortOrder(), SortOrder::CityPing);
    child<QToolButton>(cities, "btnSortName")->click();
    EXPECT_EQ(cities->model()->sortOrder(), SortOrder::Name);
    EXPECT_EQ(shown(cities), (QStringList{"Berlin", "Munich"}));

    gateOpen = false;
    clickRow(cities, "Berlin");
    child<QToolButton>(cities, "btnConnect")->click();
    // One run for the row and one for the connect button. Both ask the gate, and with it shut
    // neither gets through.
    EXPECT_EQ(gateRuns, 2);
    EXPECT_TRUE(connecting->calls.empty());
    gateOpen = true;
    clickRow(cities, "Berlin");
    child<QToolButton>(cities, "btnConnect")->click();
    settle();
    ASSERT_EQ(connecting->calls.size(), 2u);
    EXPECT_EQ(connecting->calls[0].kind, QStringLiteral("city"));
    EXPECT_EQ(connecting->calls[0].server->name(), QStringLiteral("Berlin"));
    // The connect button picks the country as a whole, so the second call is of kind "country"
    // although the first, from the row, was a city.
    EXPECT_EQ(connecting->calls[1].kind, QStringLiteral("country"));
    // Looks through everything tracked, so the check does not depend on which other events were
    // sent or in what order.
    EXPECT_TRUE(std::any_of(client->tracked.begin(), client->tracked.end(), [](const auto &t) {
        return t.event == QLatin1String("app_cities_viewed") &&
               t.properties.value("country").toString() == QLatin1String("Germany");
    }));

    child<QToolButton>(cities, "btnBack")->click();
    EXPECT_EQ(stack->currentWidget(), countries());
}

TEST_F(LocationScreensTest, TheConnectedMarkFollowsTheSdkStatusAndTheLastConnection) {
    showLocations();
    auto *c = countries();
    // The record a pick of Berlin makes is what the app stores as the last connection.
    clickRow(c, "Berlin");
    settle();
    ASSERT_EQ(connecting->calls.size(), 1u);
    // The connecting fake only records, so the test itself stores the record under the key the app
    // reads.
    foundation::setEncodedLastConnection(*defaults, connecting->calls[0].record,
                                         QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
    // Reads the record back before the marks are checked, so a problem with its encoding shows up
    // here and not as a missing mark.
    ASSERT_TRUE(foundation::AppPreferences(defaults).lastConnection().has_value());
    // Finds the row anew each time. A name that is not listed gives an invalid index, which reads
    // as false.
    const auto markOn = [&](const QString &name) {
        return list(c)->model()->index(rowOf(c, name), 0).data(LocationListModel::ConnectedRole).toBool();
    };
    const auto broadcast = [](vpn::KyrelConnectionState state) {
        vpn::ConnectionInfo info;
        info.state = state;
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(vpn::notifications::kVPNState), info);
    };
    // Of these, only 3 counts as connected. It stands in the middle so that the mark must first be
    // absent, then appear, then go away again.
    for (const int status : {2, 3, 0}) {
        auto env = ui::AlertEnvironment::current();
        env.vpnStatus = [status] { return status; };
        // The status is switched before the broadcast, so a listener that asks for it on the post
        // gets the new value.
        ui::AlertEnvironment::setCurrent(env);
        broadcast(status == 3 ? vpn::KyrelConnectionState::Connected : vpn::KyrelConnectionState::Disconnected);
        EXPECT_EQ(markOn("Berlin"), status == 3) << status;
        // Munich shares Berlin's country but not its mark: the mark belongs to the city that was
        // picked.
        EXPECT_FALSE(markOn("Munich")) << status;
    }
}

// ---------------------------------------------------------------- tabbed screen

class TabbedLocationsTest : public LocationScreensTest {
protected:
    void showTabbed() {
        // The model goes straight into the widget, without a LocationsScreen. The gate here is
        // therefore the model's own canConnect, which follows `gateOpen` but leaves `gateRuns` at
        // 0.
        tabbed = std::make_unique<CountriesViewController1>(makeCountriesModel());
        tabbed->resize(600, 420);
        tabbed->show();
        ASSERT_TRUE(vorlan::testing::spinUntil([this] {
            settle();
            return !tabbed->rows()->locations().isEmpty();
        }));
    }
    void setSdkStatus(int status) {
        // Changes only the status and keeps the rest of the environment. It posts nothing, so it
        // suits checks made at click time, not marks that wait for a broadcast.
        auto env = ui::AlertEnvironment::current();
        env.vpnStatus = [status] { return status; };
        ui::AlertEnvironment::setCurrent(env);
    }
    void TearDown() override {
        // Destroyed before the base class settles and takes the fixture apart, since its model
        // uses the fixture's fetcher and preferences.
        tabbed.reset();
        LocationScreensTest::TearDown();
    }
    // Takes a flat row: 0 is the header and 1 the first location, so row(r) shows locations()[r -
    // 1].
    QModelIndex row(int r) const { return tabbed->rows()->index(r, 0); }
    // Unlike clickRow() it goes by flat row and does not scroll, so the row has to be visible
    // already.
    void click(int r) {
        auto *view = list(tabbed.get());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, CellLayout::of(view->visualRect(row(r))).title.center());
        QApplication::processEvents();
    }
    std::unique_ptr<CountriesViewController1> tabbed;
};

TEST_F(TabbedLocationsTest, SectionsMapFlatRowsToTheHeaderLocationsAndEmptyRow) {
    // Section 1 starts with the header at row 0, followed by the locations or, when there are
    // none, a single empty row. With three locations, flat row 3 is section 1, row 3. Past the end
    // the answer is 0, 0: flat row 4 of three, or flat row 2 of none.
    const struct {
        int flat, count, section, row;
    } cases[] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {2, 0, 0, 0}, {0, 3, 1, 0}, {3, 3, 1, 3}, {4, 3, 0, 0}};
    for (const auto &c : cases) {
        const SectionRow at = sectionAndRow(c.flat, c.count);
        EXPECT_EQ(at.section, c.section) << c.flat << " of " << c.count;
        EXPECT_EQ(at.row, c.row) << c.flat << " of " << c.count;
    }
}

TEST_F(TabbedLocationsTest, TheLocationsTabListsEveryCityOrTheCountryItselfUnderACountedHeader) {
    showTabbed();
    SectionedLocationsModel *rows = tabbed->rows();
    // One header and four locations: Berlin, Munich, Kraków, and France itself because it has no
    // cities.
    EXPECT_EQ(rows->rowCount(), 5);
    EXPECT_EQ(row(0).data().toString(), QStringLiteral("Global Locations (4)"));
    QStringList names;
    for (int r = 1; r < 5; ++r)
        names << row(r).data(LocationListModel::NameRole).toString();
    // Sorted here only to compare the set of names; the order on screen is by popularity and is
    // checked next.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Berlin", "France", "Kraków", "Munich"}));
    // Starts at flat row 2 so that each location has one before it: r = 2 compares locations 0 and
    // 1, and r = 4 compares 2 and 3.
    for (int r = 2; r < 5; ++r)
        EXPECT_GE(rows->locations()[r - 2]->priority(), rows->locations()[r - 1]->priority()) << "popularity order";

    // The header picks nothing; a city connects unless the SDK is connecting.
    click(0);
    setSdkStatus(2);
    click(1);
    // Covers both clicks above: the one on the header, and the one on a city while the status is
    // 2.
    EXPECT_TRUE(connecting->calls.empty());
    setSdkStatus(0);
    click(1);
    settle();
    ASSERT_EQ(connecting->calls.size(), 1u);
    // Flat row 1 is location 0, since the header takes row 0.
    EXPECT_EQ(connecting->calls[0].server, rows->locations().value(0));
    gateOpen = false;
    click(1);
    settle();
    EXPECT_EQ(connecting->calls.size(), 1u) << "the gate refused";
}

TEST_F(TabbedLocationsTest, EmptyTabsShowTheEmptyRowAndSearchNarrows) {
    showTabbed();
    child<QToolButton>(tabbed.get(), "segmentFavorite")->click();
    EXPECT_EQ(tabbed->selectedTab(), CountriesViewController1::Tab::favorites);
    // The header plus the empty row; the latter takes the place of the locations and is not
    // counted in the header.
    EXPECT_EQ(tabbed->rows()->rowCount(), 2);
    EXPECT_EQ(row(0).data().toString(), QStringLiteral("Global Locations (0)"));
    EXPECT_EQ(row(1).data(SectionedLocationsModel::KindRole).toInt(), SectionedLocationsModel::EmptyRow);
    EXPECT_EQ(row(1).data().toString(), QStringLiteral("empty.locations"));
    // The empty row has no location behind it, so clicking it must not start a connect.
    click(1);
    EXPECT_TRUE(connecting->calls.empty());

    child<QToolButton>(tabbed.get(), "segmentLocations")->click();
    settle();
    type(tabbed.get(), "Ber-!");
    EXPECT_EQ(child<QLineEdit>(tabbed.get(), "searchField")->text(), QStringLiteral("Ber"));
    ASSERT_EQ(tabbed->rows()->locations().size(), 1);
    EXPECT_EQ(tabbed->rows()->locations()[0]->name(), QStringLiteral("Berlin"));
    type(tabbed.get(), "!!");
    // "!!" is cleaned down to nothing, which counts as no search, and the four locations come
    // back.
    EXPECT_FALSE(tabbed->searching());
    EXPECT_EQ(tabbed->rows()->locations().size(), 4);
}

TEST_F(TabbedLocationsTest, TheFilterKeepsOnlyP2PRowsAndOffRestoresTheContent) {
    showTabbed();
    child<QToolButton>(tabbed.get(), "btnP2P")->click();
    QApplication::processEvents();
    ASSERT_TRUE(tabbed->filterSheet());
    child<QCheckBox>(tabbed->filterSheet(), "btnP2P")->click();
    // "btnCancel" is the sheet's okay button, so this confirms the choice.
    child<QPushButton>(tabbed->filterSheet(), "btnCancel")->click();
    QApplication::processEvents();
    EXPECT_EQ(tracked("app_filter_list"), std::vector<QString>{"p2p"});
    for (const auto &server : tabbed->rows()->locations())
        EXPECT_TRUE(server->p2p()) << server->name().toStdString();
    // Called directly, as if the sheet had handed back "off". The change is tracked as a second
    // event with an empty list.
    tabbed->filterApplied(false);
    EXPECT_EQ(tracked("app_filter_list"), (std::vector<QString>{"p2p", ""}));
    // Three and not the four of the first load: here the countries themselves are listed, without
    // being replaced by their cities.
    EXPECT_EQ(tabbed->rows()->locations().size(), 3); // the model's countries, by popularity
    tabbed->sortSelected(SortOption::Alphabetical);
    // Sorts the rows now shown, France, Germany and Poland, so France comes first.
    EXPECT_EQ(tabbed->rows()->locations().first()->name(), QStringLiteral("France"));
}

// ---------------------------------------------------------------- pictures

class LocationScreenshots : public LocationScreensTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        // Installed before the base builds anything, so texts looked up while the screens are made
        // already come out in the chosen language.
        translator = std::make_unique<QTranslator>();
        ASSERT_TRUE(translator->load(QStringLiteral(":/vorlan/translations/Localizable_%1.qm").arg(GetParam())));
        QCoreApplication::installTranslator(translator.get());
        LocationScreensTest::SetUp();
    }
    void TearDown() override {
        LocationScreensTest::TearDown();
        // Taken out only after the base has destroyed the screen. Left installed, it would change
        // the texts other tests compare against, such as those that expect a bare key.
        QCoreApplication::removeTranslator(translator.get());
    }
    void save(QWidget &widget, const char *name) {
        // The name carries picture, look and language, so runs do not overwrite each other: the
        // dark Polish list is saved as locations-screen-list-dark-pl.png.
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        // Lets pending layout and repaint work finish, so the picture does not show a half-updated
        // widget.
        QApplication::processEvents();
        const QString look = ui::Palette::shared().isDark() ? QStringLiteral("dark") : QStringLiteral("light");
        EXPECT_TRUE(widget.grab().save(QStringLiteral("%1/locations-screen-%2-%3-%4.png")
                                           .arg(dir, QLatin1String(name), look, QLatin1String(GetParam()))));
    }
    std::unique_ptr<QTranslator> translator;
};

TEST_P(LocationScreenshots, ListSearchCitiesAndFilterSheetInBothLooks) {
    for (const auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
        ui::Palette::shared().setAppearance(look);
        showLocations();
        auto *c = countries();
        // The preferences last through both passes of the loop, so the favourite stored for the
        // light pictures is still there for the dark ones and is not added again.
        if (preserved->favorites().isEmpty())
            fetcher->addFavorite(c->model()->countriesContent()->at(1),
                                 inventory::KyrelDataFetcher::FavoriteVia::Location);
        settle();
        save(*screen, "list");
        type(c, "Ber");
        save(*screen, "search");
        type(c, "Atlantis");
        save(*screen, "search-none");
        // The search is cleared because Germany has to be listed again for the click that opens
        // its cities.
        type(c, "");
        child<QToolButton>(c, "btnP2P")->click();
        QApplication::processEvents();
        ASSERT_TRUE(c->filterSheet());
        save(*c->filterSheet(), "filter");
        // Closed without okay, so no filter is applied to the list used next.
        c->filterSheet()->close();
        clickRow(c, "Germany", &CellLayout::cities);
        save(*screen, "cities");
        // The first screen is dropped before the tabbed one is built, so only one of them reacts
        // to notifications at a time.
        screen.reset();
        auto tabbedScreen = std::make_unique<CountriesViewController1>(makeCountriesModel());
        tabbedScreen->resize(600, 420);
        tabbedScreen->show();
        ASSERT_TRUE(vorlan::testing::spinUntil([&] {
            settle();
            return !tabbedScreen->rows()->locations().isEmpty();
        }));
        save(*tabbedScreen, "tabbed");
        tabbedScreen.reset();
        settle();
    }
}

// Runs the test once per language. With two looks and six pictures each, that makes 24 files.
INSTANTIATE_TEST_SUITE_P(Languages, LocationScreenshots, ::testing::Values("en", "pl"));

} // namespace
} // namespace vorlan::locations::testing
