// The dashboard's widgets offscreen: each state drawn into the outlets, the
// counters following the broadcasts, the Connect button acting.
#include "app/dashboard/tests/DashboardWidgetFixture.h"
#include "app/dashboard/DashboardFeedbackPanel.h"
#include "app/dashboard/StatusMenuController.h"
#include "app/ui/Buttons.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/ui/StyledViews.h"
#include "testing/TestSupport.h"

#include <QPushButton>
#include <QTest>
#include <thread>

namespace vorlan::dashboard {
namespace {

using S = vpn::KyrelConnectionState;
using namespace std::chrono_literals;
using test_support::DashboardWidgetTest;

// All rows run on one screen in the order of the table, so each state is drawn over the one before
// it: redialing comes straight after connected, and disconnected has to clear what those two have
// shown.
TEST_F(DashboardWidgetTest, PanelDrawsEachState) {
    // state is what the broadcast says and status what the fake SDK answers when asked; a row
    // gives both because the screen can use either. The other fields are the expected look.
    struct Row {
        const char *name;
        S state;
        int status;
        const char *title;
        const char *caption;
        bool timer;
        bool pause;
        const char *animation;
        // The connect button's side in pixels: 200 while connecting, connected or redialing, 100
        // when there is no connection.
        int side;
    };
    const Row rows[] = {
        {"connecting", S::Connecting, 2, "title_connecting", "cancel.connection", false, false,
         "connecting_start", 200},
        {"connected", S::Connected, 3, "title_connected", "disconnect.connection", true, true,
         "connected_start", 200},
        {"redialing keeps the title", S::Redialing, 2, "title_connected", "disconnect.connection", false,
         true, "connected_start", 200},
        {"disconnected", S::Disconnected, 1, "title_disconnected", "quick.connect", false, false,
         "disconnected", 100},
        {"failed", S::UnableToConnect, 1, "title_disconnected", "quick.connect", false, false, "disconnected",
         100},
    };
    storeRecommended();
    DashboardScreen screen(environment());
    screen.resize(750, 500);
    screen.show();
    QApplication::processEvents();
    // The fixture sets no texts, so the labels show the keys themselves and the checks do not
    // depend on a language.
    EXPECT_EQ(text(screen, "lblSubTitle"), QStringLiteral("title_disconnected"));
    EXPECT_EQ(text(screen, "recommendedName"), QStringLiteral("United States"));
    // 65 seconds before the fixed clock, which the timer writes as 00:01:05.
    vpn->started = now.addSecs(-65);
    for (const Row &row : rows) {
        vpn->status = row.status;
        broadcast(row.state, QStringLiteral("7.5"));
        EXPECT_EQ(text(screen, "lblSubTitle"), QString::fromLatin1(row.title)) << row.name;
        EXPECT_EQ(text(screen, "lblConnection"), QString::fromLatin1(row.caption)) << row.name;
        EXPECT_EQ(visible(screen, "connectionTimer"), row.timer) << row.name;
        EXPECT_EQ(visible(screen, "pauseView"), row.pause) << row.name;
        auto *button = screen.findChild<ConnectAnimationButton *>(QStringLiteral("buttonConnect"));
        // The button is used through its pointer below, so the test ends here if it is not found.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->look().animation, QString::fromLatin1(row.animation)) << row.name;
        EXPECT_EQ(button->look().side, row.side) << row.name;
        // Read only in rows that show the timer; the text of a hidden one does not matter.
        if (row.timer) EXPECT_EQ(text(screen, "connectionTimer"), QStringLiteral("00:01:05")) << row.name;
    }
    // The pause broadcast gives the paused look; the button goes back to small.
    vpn->status = 3;
    // The last row left the screen disconnected, so it is connected again first; the pause is then
    // drawn from the big button and its shrinking can be seen.
    broadcast(S::Connected);
    vpn->status = 5;
    // A pause has a notification of its own and does not come as one of the connection states used
    // in the table.
    center.post(QString::fromLatin1(vpn::notifications::kConnectionPaused));
    QApplication::processEvents();
    EXPECT_EQ(text(screen, "lblSubTitle"), QStringLiteral("title_paused"));
    EXPECT_EQ(text(screen, "lblPause"), QStringLiteral("resume.now"));
    EXPECT_FALSE(visible(screen, "connectionTimer"));
    EXPECT_EQ(screen.connectButton()->buttonConnect()->look().side, 100);
}

TEST_F(DashboardWidgetTest, CountersFollowTheBroadcastsFromAnyThread) {
    DashboardScreen screen(environment());
    screen.show();
    vpn->status = 3;
    broadcast(S::Connected);
    // The units step at 1024: 1536 / 1024 gives 1.5 KB, while 500 stays below the step and is
    // shown in bytes.
    traffic(1536, 500);
    EXPECT_EQ(text(screen, "dataIn"), QStringLiteral("1.5"));
    EXPECT_EQ(text(screen, "dataInUnit"), QStringLiteral("KB"));
    EXPECT_EQ(text(screen, "dataOut"), QStringLiteral("500"));
    EXPECT_EQ(text(screen, "dataOutUnit"), QStringLiteral("B"));

    // The SDK reports on its own thread; the labels change on the main thread.
    std::thread sdk([this] {
        // 5242880 is 5 * 1024 * 1024, so it reads 5 MB, and 2048 reads 2 KB. Both numbers and both
        // units differ from the first report, so a label that did not change is noticed.
        center.post(QString::fromLatin1(vpn::notifications::kTransmittedPackets),
                    vpn::DataTransmission{5242880, 2048});
        center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {},
                    {{QStringLiteral("ip"), QStringLiteral("203.0.113.7")}});
    });
    // Joined before the labels are looked at: both posts are then done and the thread no longer
    // uses the fixture.
    sdk.join();
    // The labels change only once the main thread runs its events, so the test spins the loop
    // instead of reading them straight after the join.
    EXPECT_TRUE(vorlan::testing::spinUntil([&] { return text(screen, "dataIn") == QStringLiteral("5"); }));
    EXPECT_EQ(text(screen, "dataInUnit"), QStringLiteral("MB"));
    EXPECT_EQ(text(screen, "dataOut"), QStringLiteral("2"));
    EXPECT_EQ(text(screen, "dataOutUnit"), QStringLiteral("KB"));
    EXPECT_EQ(text(screen, "lblIP"), QStringLiteral("203.0.113.7"));
}

TEST_F(DashboardWidgetTest, ConnectButtonConnectsAndDisconnects) {
    // Connecting needs a target; with no recent location it is this one, a country, hence the
    // operation "country" below.
    storeRecommended();
    DashboardScreen screen(environment());
    screen.show();
    auto *button = screen.findChild<QAbstractButton *>(QStringLiteral("buttonConnect"));
    ASSERT_NE(button, nullptr);
    // This test changes the status and sends no broadcast, so it shows that a click goes by the
    // status at that moment and not by the look last drawn.
    vpn->status = 1;
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(kyrel->calls.size(), 1u);
    EXPECT_EQ(kyrel->calls[0].operation, QStringLiteral("country"));
    vpn->status = 2;
    QTest::mouseClick(button, Qt::LeftButton);
    // The count stays at the one call of the first click; the next line checks that nothing was
    // asked of the SDK either.
    EXPECT_EQ(kyrel->calls.size(), 1u) << "ignored while connecting";
    EXPECT_TRUE(vpn->calls.isEmpty());
    vpn->status = 3;
    // Set by hand, so that the check at the end can tell a click that clears it from a flag that
    // was false all along.
    lastConnected = true;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("disconnect")});
    EXPECT_FALSE(lastConnected);
}

TEST_F(DashboardWidgetTest, RegisteredScreenIsTheDashboard) {
    ui::ControllerRegistry registry;
    // The registry gets a function that makes the environment, not an environment, so the screen
    // can be built when it is asked for by name.
    registerDashboardScreens(registry, [this] { return environment(); });
    auto screen = registry.instantiate(QString::fromLatin1(kDashboardStoryboard),
                                       QString::fromLatin1(kDashboardIdentifier));
    // instantiate gives a result that can hold an error, so it is checked before value() is used.
    ASSERT_TRUE(screen.ok());
    EXPECT_EQ(screen.value()->objectName(), QStringLiteral("dashboardScreen"));
    EXPECT_NE(screen.value()->findChild<QWidget *>(QStringLiteral("buttonConnect")), nullptr);
}

TEST_F(DashboardWidgetTest, TheLocationTileAndItsArrowOpenTheLocationsList) {
    storeRecommended();
    DashboardScreen screen(environment());
    screen.resize(750, 500);
    screen.show();
    QApplication::processEvents();
    // Declared before the token, so the counter is still there when the token goes and the
    // observer with it.
    int opened = 0;
    const auto token = countLocationOpenings(opened);
    for (const char *part : {"recommendedView", "recommendedName", "detailArrow"}) {
        auto *widget = screen.findChild<QWidget *>(QString::fromLatin1(part));
        ASSERT_NE(widget, nullptr) << part;
        // Each part is clicked at its own centre. The tile, its label and its arrow have to open
        // the list once each, so three clicks make 3; a part that ignored the click or passed it
        // on twice would change the sum.
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    EXPECT_EQ(opened, 3);
}

// The tile's star stores the tile's location by mouse and by keyboard, and a
// click on it does not also open the locations as a click on the tile does.
TEST_F(DashboardWidgetTest, TheTilesStarStoresItsLocationByMouseAndKeyboard) {
    storeRecommended();
    // Reads through a new object each time, so the checks see the store and not a list kept from
    // before the click.
    const auto stored = [this] { return foundation::PreservedPreferences(defaults, foundation::User(defaults)); };
    DashboardEnvironment e = environment();
    e.adjustDetails = [this, stored, base = e.adjustDetails](ConnectionDetailsEnvironment &details) {
        // Runs before the two assignments below, since the fixture's version sets both functions
        // to ones that do nothing.
        base(details);
        details.addFavorite = [this, stored](const inventory::ServerPtr &server, FavoriteVia) {
            // The new location is added to the list read back from the store, and the notification
            // follows only after it is saved, so the star redraws from the new list.
            stored().setFavorites(stored().favorites() << server);
            center.post(QString::fromLatin1(inventory::notifications::kFavoritesUpdated));
        };
        details.removeFavorite = [this, stored](const inventory::ServerPtr &) {
            // Emptying the list is enough here, as the test stores only one location.
            stored().setFavorites({});
            center.post(QString::fromLatin1(inventory::notifications::kFavoritesUpdated));
        };
    };
    DashboardScreen screen(e);
    screen.resize(750, 500);
    screen.show();
    QApplication::processEvents();
    int opened = 0;
    const auto token = countLocationOpenings(opened);
    auto *star = screen.findChild<QPushButton *>(QStringLiteral("recommendedFavorite"));
    ASSERT_NE(star, nullptr);
    ASSERT_TRUE(star->isVisible());
    // The tooltip names what the next click will do, so it is the visible sign of the star's
    // state: "add" now, "remove" once the location is stored.
    EXPECT_EQ(star->toolTip(), QStringLiteral("connected.location.favorite.add"));

    QTest::mouseClick(star, Qt::LeftButton);
    ASSERT_EQ(stored().favorites().size(), 1);
    // "us" is the id given by storeRecommended(), so the star has stored the tile's own location.
    EXPECT_EQ(stored().favorites().first()->id(), QStringLiteral("us"));
    EXPECT_EQ(star->toolTip(), QStringLiteral("connected.location.favorite.remove"));
    // The star lies on the tile, whose click opens the locations; a count of 0 shows that the
    // click stayed with the star.
    EXPECT_EQ(opened, 0);

    // Without this flag the star could be focused from code, as below, but a user could not reach
    // it with the Tab key.
    EXPECT_NE(star->focusPolicy() & Qt::TabFocus, 0);
    star->setFocus();
    // Space presses a focused Qt button, and as the location is already stored this second press
    // takes it away again.
    QTest::keyClick(star, Qt::Key_Space);
    EXPECT_TRUE(stored().favorites().isEmpty());
    EXPECT_EQ(star->toolTip(), QStringLiteral("connected.location.favorite.add"));
}

// The tray popover's content by the SDK status: the state, the location (the
// connection's while busy, else the recommended one) and the toggle, which acts
// by mouse and by keyboard; broadcasts redraw it.
TEST_F(DashboardWidgetTest, ThePopoverShowsStateLocationAndItsToggleActs) {
    storeRecommended();
    storeLastConnection(inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                                QStringLiteral("DE"), QStringLiteral("Berlin")));
    // The text function gives each key back. The captions are expected in capitals, BEST.SERVER
    // for example, because the popover turns the looked-up text into upper case.
    StatusMenuController popover(makeStatusMenuModel(environment()), [](const char *key) { return QString::fromLatin1(key); });
    popover.show();
    // A row holds a status, the texts it must give and the one call a click on the toggle must
    // make. In the paused row the toggle is disabled, so its empty acts means that a click does
    // nothing.
    const struct {
        int status;
        const char *state, *caption, *location, *toggle;
        bool enabled;
        const char *acts; // the SDK call, or "connect" for the facade's smart connect
    } rows[] = {
        {1, "title_disconnected", "BEST.SERVER", "United States", "status.menu.connect", true, "connect"},
        {2, "title_connecting", "CONNECTION.DETAILS", "DE - Berlin", "cancel.connection", true, "cancel"},
        {3, "title_connected", "CONNECTION.DETAILS", "DE - Berlin", "status.menu.disconnect", true, "disconnect"},
        {5, "title_paused", "CONNECTION.DETAILS", "DE - Berlin", "status.menu.disconnect", false, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        vpn->status = row.status;
        // Both call lists are emptied for each row, so the checks below see only what this row's
        // click has done.
        vpn->calls.clear();
        kyrel->calls.clear();
        // The rows change the status without a broadcast, so the popover is redrawn by hand; the
        // broadcast is tested at the end.
        popover.render();
        EXPECT_EQ(text(popover, "lblStatus"), QString::fromLatin1(row.state));
        EXPECT_EQ(text(popover, "lblLocationCaption"), QString::fromLatin1(row.caption));
        EXPECT_EQ(text(popover, "lblLocation"), QString::fromLatin1(row.location));
        auto *toggle = popover.toggleButton();
        EXPECT_EQ(toggle->text(), QString::fromLatin1(row.toggle));
        EXPECT_EQ(toggle->isEnabled(), row.enabled);
        QTest::mouseClick(toggle, Qt::LeftButton);
        const QString acts = QString::fromLatin1(row.acts);
        // Connecting goes through the facade, while cancel and disconnect go straight to the SDK.
        // Each row looks at both lists, so a click that used the wrong one, or both, fails.
        EXPECT_EQ(kyrel->calls.size(), acts == QStringLiteral("connect") ? 1u : 0u);
        // The two conditions are joined before the choice is made: the paused and the connect row
        // expect an empty list, the others a list with exactly their call.
        EXPECT_EQ(vpn->calls, acts.isEmpty() || acts == QStringLiteral("connect") ? QStringList{} : QStringList{acts});
    }
    // The keyboard: Space on the focused toggle.
    vpn->status = 1;
    kyrel->calls.clear();
    popover.render();
    // Key events are meant for the focused widget, so the toggle takes the focus before Space is
    // sent.
    popover.toggleButton()->setFocus();
    QTest::keyClick(popover.toggleButton(), Qt::Key_Space);
    ASSERT_EQ(kyrel->calls.size(), 1u);
    // The connect call carries the place it was asked from, which sets the popover apart from the
    // dashboard's own controls.
    EXPECT_EQ(kyrel->calls[0].context.selectedInterfaceScreen, QStringLiteral("Topbar"));
    // A broadcast redraws it with the SDK's status.
    vpn->status = 3;
    broadcast(S::Connected);
    // render() is not called here: the text can change only through the broadcast, and the wait
    // allows for a delivery that comes later.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return text(popover, "lblStatus") == QStringLiteral("title_connected"); }));
}

TEST_F(DashboardWidgetTest, PauseMenuAndConnectControlAct) {
    storeRecommended();
    DashboardScreen screen(environment());
    screen.resize(750, 500);
    screen.show();
    vpn->status = 3;
    // The pause control shows only while connected, so the screen is brought to that state before
    // it is looked up and clicked.
    broadcast(S::Connected);
    auto *pauseView = screen.findChild<QWidget *>(QStringLiteral("pauseView"));
    ASSERT_TRUE(pauseView && pauseView->isVisible());
    QTest::mouseClick(pauseView, Qt::LeftButton);
    ASSERT_TRUE(visible(screen, "pauseMenu"));
    auto *third = screen.findChild<QAbstractButton *>(QStringLiteral("pauseOption3"));
    ASSERT_TRUE(third && third->isVisible());
    EXPECT_FALSE(third->text().isEmpty());
    third->click();
    // The number passed on is that of the option chosen, as in its object name, and not a count of
    // minutes.
    EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("pause 3")});
    // The completion of the pause has not been called at this point, so the menu has closed on the
    // click itself.
    EXPECT_FALSE(visible(screen, "pauseMenu")) << "closed without waiting for the SDK";

    // The connect-area control: disconnect while connected, cancel while connecting.
    vpn->calls.clear();
    auto *connectView = screen.findChild<QWidget *>(QStringLiteral("connectView"));
    // The same control is clicked twice in two states, and the call it makes has to follow the
    // state: first disconnect, then cancel.
    QTest::mouseClick(connectView, Qt::LeftButton);
    EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("disconnect")});
    vpn->calls.clear();
    vpn->status = 2;
    // The broadcast brings the control from its connected to its connecting meaning before the
    // second click.
    broadcast(S::Connecting);
    QTest::mouseClick(connectView, Qt::LeftButton);
    EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("cancel")}) << "no firewall question bound: plain cancel";
}

// The details slide up into their container through the detail segue and
// slide out of it again; the container keeps its room until they have gone.
TEST_F(DashboardWidgetTest, WhileConnectedTheTileOpensAndClosesTheDetails) {
    using vorlan::testing::spinUntil;
    storeRecommended();
    DashboardScreen screen(environment());
    screen.resize(750, 500);
    screen.show();
    auto *tile = screen.findChild<QWidget *>(QStringLiteral("recommendedView"));
    auto *container = screen.panel()->detailsContainer();
    // The details belong to the panel for as long as it lives, so this pointer stays good through
    // closing and opening again.
    QWidget *details = screen.panel()->connectionDetails();
    ASSERT_TRUE(tile && container && details);
    EXPECT_EQ(container->objectName(), QStringLiteral("detailsContainer"));
    // The panel's areas are the kit's styled views; the tile is rounded and bordered.
    auto *gradient = qobject_cast<ui::CustomGradientView *>(tile);
    // The cast gives null for any other class, so this checks the type before the layer is read.
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(gradient->layer().cornerRadius, 12);
    EXPECT_EQ(gradient->layer().borderWidth, 1);
    EXPECT_EQ(gradient->gradientLayerCount(), 1);
    for (const char *area : {"ConnectBackgroundView", "connectView", "pauseView", "pauseMenu"})
        EXPECT_NE(screen.findChild<ui::CustomView *>(QString::fromLatin1(area)), nullptr) << area;
    vpn->status = 3;
    broadcast(S::Connected, QStringLiteral("7.5"));
    // Connecting alone does not open the details; it takes the click below.
    EXPECT_FALSE(container->isVisible());
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    EXPECT_TRUE(container->isVisible());
    EXPECT_EQ(details->parentWidget(), container);
    EXPECT_TRUE(details->isVisible());
    // y is counted in the container's coordinates. Read straight after the click, it has to be in
    // the lower half or beyond, which shows that the details start low and slide up instead of
    // appearing in place.
    EXPECT_GE(details->y(), container->height() / 2) << "starts below the edge";
    ASSERT_TRUE(spinUntil([&] { return details->geometry() == container->rect(); }, 3s)) << "never slid into place";
    EXPECT_FALSE(screen.connectButton()->isVisible()) << "the details take the button's room";
    // The same state and id again, as a repeated report would bring them; a redraw must not be
    // taken for a new connection that closes the details.
    broadcast(S::Connected, QStringLiteral("7.5"));
    EXPECT_TRUE(container->isVisible()) << "a repeated broadcast leaves the details open";
    EXPECT_TRUE(details->isVisible());

    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    // Checked without running the animation to its end; if the container hid at once, the details
    // would vanish instead of sliding out.
    EXPECT_TRUE(container->isVisible()) << "the room stays while they slide out";
    ASSERT_TRUE(spinUntil([&] { return !container->isVisible(); }, 3s));
    EXPECT_FALSE(details->isVisible());
    // Closing hides the details and does not delete or move them, so the next click can show the
    // same widget again.
    EXPECT_EQ(details->parentWidget(), container) << "still the panel's";
    EXPECT_TRUE(screen.connectButton()->isVisible());

    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    // Opened fully once more, so that the disconnect below closes details at rest and not ones
    // still moving.
    ASSERT_TRUE(spinUntil([&] { return details->geometry() == container->rect(); }, 3s));
    vpn->status = 1;
    broadcast(S::Disconnected);
    EXPECT_TRUE(spinUntil([&] { return !container->isVisible(); }, 3s)) << "a disconnect closes them";
    EXPECT_FALSE(details->isVisible());
}

// The feedback button in the coloured area's corner: its panel opens at the
// first connect, the open details close it, the pause menu stays above it and
// a thumbs-down asks the environment's rating sheet on the screen's window.
TEST_F(DashboardWidgetTest, TheFeedbackButtonSitsInTheConnectedAreasCorner) {
    storeRecommended();
    QWidget *sheetWindow = nullptr;
    // The sheet's completion is kept here, so the test decides when the sheet ends. Both variables
    // are declared before the screen that may use them.
    std::function<void(int)> sheetEnded;
    auto e = environment();
    // Takes the place of the real sheet: it opens nothing, and only notes the window it was asked
    // for and the function to call at the end.
    e.presentConnectionRating = [&](QWidget *window, std::function<void(int)> ended) {
        sheetWindow = window;
        sheetEnded = std::move(ended);
    };
    DashboardScreen screen(e);
    screen.resize(750, 500);
    screen.show();
    auto *feedback = screen.feedback();
    ASSERT_TRUE(feedback);
    EXPECT_FALSE(feedback->isVisible()) << "no button while disconnected";

    // The stored id is the same as the one in the broadcast below, and it is the id expected as
    // the last feedback once the sheet has ended.
    defaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                        QStringLiteral("7.5"));
    vpn->status = 3;
    broadcast(S::Connected, QStringLiteral("7.5"));
    ASSERT_TRUE(feedback->isVisible());
    auto *card = screen.findChild<QWidget *>(QStringLiteral("ConnectBackgroundView"));
    // The card and the button have different parents, so both are mapped to the screen's
    // coordinates before they are compared.
    const QRect cardRect(card->mapTo(&screen, QPoint(0, 0)), card->size());
    const QRect buttonRect(feedback->mapTo(&screen, QPoint(0, 0)), feedback->size());
    EXPECT_TRUE(cardRect.contains(buttonRect)) << "inside the coloured area";
    // Right of the card's centre, and with the next line below it: together they put the button in
    // the lower right quarter.
    EXPECT_GT(buttonRect.left(), cardRect.center().x());
    EXPECT_GT(buttonRect.top(), cardRect.center().y());
    auto *panel = feedback->showingController();
    ASSERT_TRUE(panel && panel->isVisible()) << "the first connection asks by itself";
    EXPECT_TRUE(screen.rect().contains(QRect(panel->mapTo(&screen, QPoint(0, 0)), panel->size())));
    // It leaves the connection's address and traffic readable, also when
    // they arrive after it opened (a long IPv6 address too).
    for (const QString &address : {QStringLiteral("198.51.100.7"), QStringLiteral("2001:db8:85a3::8a2e:370:7334")}) {
        SCOPED_TRACE(address.toStdString());
        center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {}, QVariantMap{{QStringLiteral("ip"), address}});
        // 40000000 bytes in and 5600000 out, about 38.1 MB and 5.3 MB, give longer numbers than a
        // small count would.
        traffic(8 * 5'000'000, 8 * 700'000);
        // New texts change the widths of the labels, so the layout gets a moment to settle before
        // anything is measured.
        QTest::qWait(50);
        // Measured again for each address, as the panel may have moved when the texts changed.
        const QRect panelRect(panel->mapTo(&screen, QPoint(0, 0)), panel->size());
        for (const char *name : {"lblIP", "dataIn", "dataOutUnit"}) {
            auto *label = screen.findChild<QLabel *>(QString::fromLatin1(name));
            ASSERT_TRUE(label && label->isVisible()) << name;
            // A label can be much wider than its text. Only the part with letters must stay free,
            // so the width of the text is used and not that of the label.
            const int width = label->fontMetrics().horizontalAdvance(label->text());
            QRect textRect(label->mapTo(&screen, QPoint(0, 0)), label->size());
            // A centred text lies around the middle of its label: with a label from 0 to 99 and a
            // text 40 wide, the centre is 49 and the text starts at 29. Other labels are taken as
            // starting at their left edge.
            if (label->alignment() & Qt::AlignHCenter)
                textRect = QRect(textRect.center().x() - width / 2, textRect.top(), width, textRect.height());
            else
                textRect.setWidth(width);
            EXPECT_FALSE(panelRect.intersects(textRect)) << name << " under the rating panel";
        }
        EXPECT_TRUE(screen.rect().contains(panelRect));
    }

    // The pause menu opens over the button.
    const QObjectList &stack = screen.panel()->children();
    // Qt draws the children of a widget in the order of this list, later ones on top, so a higher
    // index means that the menu covers the button.
    EXPECT_GT(stack.indexOf(screen.findChild<QWidget *>(QStringLiteral("pauseMenu"))), stack.indexOf(feedback));

    panel->thumbsDown()->click();
    // The screen has no parent here, so its window is the screen itself.
    EXPECT_EQ(sheetWindow, screen.window());
    ASSERT_TRUE(sheetEnded);
    // Ends the sheet as a user would; after that the connection's id has to be stored as the last
    // one with feedback.
    sheetEnded(1);
    EXPECT_EQ(defaults->stringForKey(
                  QString::fromLatin1(foundation::AppPreferenceKeys::kLastFeedbackConnectionId)),
              QStringLiteral("7.5"));

    // A new connection: the panel again, then the details close it.
    defaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                        QStringLiteral("8.5"));
    // The id differs from the one just answered, so the panel opens again, which the details then
    // have to close.
    broadcast(S::Connected, QStringLiteral("8.5"));
    ASSERT_TRUE(feedback->showingController());
    auto *tile = screen.findChild<QWidget *>(QStringLiteral("recommendedView"));
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    ASSERT_TRUE(screen.panel()->detailsContainer()->isVisible());
    // Only the panel goes: showingController() gives null again while the button itself remains,
    // as the next check shows.
    EXPECT_FALSE(feedback->showingController());
    EXPECT_TRUE(feedback->isVisible()) << "the button stays";
}

// One screen is taken through disconnected, connecting, connected and disconnected again. Each
// step waits for the page of its state and then uses it, so the checks depend on the order.
TEST_F(DashboardWidgetTest, TheLowerAreaShowsThePageOfTheStateAndEachPageActs) {
    storeRecommended();
    DashboardScreen screen(environment());
    screen.resize(750, 500);
    screen.show();
    QApplication::processEvents();
    const char *const pages[] = {"dashboardFirst", "dashboardRecent", "dashboardCancel"};
    auto shownNow = [&] {
        QStringList names;
        for (const char *page : pages)
            if (visible(screen, page)) names << QString::fromLatin1(page);
        // The names are joined, so two pages showing at once give a text that matches no single
        // name, and no page gives an empty one.
        return names.join(QLatin1Char(' '));
    };
    // Pages come through the bottom segue: the one for the state once the transitions end.
    auto shown = [&] {
        auto *bottom = screen.bottom();
        vorlan::testing::spinUntil(
            [&] {
                QWidget *page = bottom->presentedPage();
                // No page can mean that the old one has gone and the next has not come yet. It
                // counts as settled only if the presenter wants none; otherwise the wait goes on
                // until the page is there and visible.
                return !bottom->findChild<QWidget *>(QStringLiteral("transitionSnapshot")) &&
                       (page ? page->isVisible() : bottom->presenter().page() == BottomPage::None);
            },
            3s);
        // Returned even if the three seconds ran out, so a failure names the pages that were
        // showing.
        return shownNow();
    };
    EXPECT_EQ(shown(), QStringLiteral("dashboardFirst"));
    auto *firstPage = screen.findChild<QWidget *>(QStringLiteral("dashboardFirst"));
    EXPECT_EQ(firstPage->parentWidget(), screen.bottom());
    // The page's geometry is in its parent's coordinates, as is the parent's own rect, so the two
    // bottom edges can be compared directly.
    EXPECT_EQ(firstPage->geometry().bottom(), screen.bottom()->rect().bottom()) << "at the area's foot";
    EXPECT_EQ(firstPage->width(), screen.bottom()->width());
    EXPECT_EQ(text(screen, "lblName"), QStringLiteral("United States"));
    auto *first = screen.findChild<QWidget *>(QStringLiteral("dashboardFirst"));
    QTest::mouseClick(first, Qt::LeftButton, {}, first->rect().center());
    ASSERT_EQ(kyrel->calls.size(), 1u);
    // The page itself is the button: a click on it connects to the location it names.
    EXPECT_EQ(kyrel->calls.back().server->name(), QStringLiteral("United States"));

    vpn->status = 2;
    broadcast(S::Connecting, QStringLiteral("7.5"));
    // Two steps: the shown page goes first (its picture shrinking), then the next one comes.
    EXPECT_EQ(screen.bottom()->presentedPage(), nullptr);
    // The picture of the old page is still there right after the broadcast, which is the first of
    // the two steps; shown() below waits for the second.
    EXPECT_NE(screen.bottom()->findChild<QWidget *>(QStringLiteral("transitionSnapshot")), nullptr);
    EXPECT_EQ(shown(), QStringLiteral("dashboardCancel"));
    auto *cancel = screen.findChild<QAbstractButton *>(QStringLiteral("cancelButton"));
    ASSERT_TRUE(cancel);
    cancel->click();
    // The list holds only the cancel, so connecting from the first page went through the facade
    // and left nothing here.
    EXPECT_EQ(vpn->calls, QStringList{QStringLiteral("cancel")});

    vpn->status = 3;
    broadcast(S::Connected, QStringLiteral("7.5"));
    // Read straight after the broadcast, while the page is still leaving; the area itself hides
    // only when that has ended, as checked below.
    EXPECT_TRUE(visible(screen, "connectionBottom")) << "the room stays while the page goes";
    EXPECT_EQ(shown(), QString());
    EXPECT_FALSE(visible(screen, "connectionBottom"));

    // Filled before the broadcast, because the environment's hook reads this list when the screen
    // asks for it. With a recent location the same disconnected state leads to another page than
    // at the start.
    recents = {inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City, QStringLiteral("DE"),
                                       QStringLiteral("Berlin"))};
    vpn->status = 1;
    broadcast(S::Disconnected);
    EXPECT_EQ(shown(), QStringLiteral("dashboardRecent"));
    // A city is named with its country code before it.
    EXPECT_EQ(text(screen, "lblRecentName"), QStringLiteral("DE - Berlin"));
    auto *recent = screen.findChild<QWidget *>(QStringLiteral("dashboardRecent"));
    QTest::mouseClick(recent, Qt::LeftButton, {}, recent->rect().center());
    // The second call in all: the first came from the recommended page and the list was not
    // cleared since.
    ASSERT_EQ(kyrel->calls.size(), 2u);
    EXPECT_EQ(kyrel->calls.back().operation, QStringLiteral("city"));
    // The call also carries which part of the screen it came from, and its operation is "city"
    // because the recent location is one.
    EXPECT_EQ(kyrel->calls.back().context.selectedInterface, QStringLiteral("Recent"));
}

} // namespace
} // namespace vorlan::dashboard
