// The side panel of quick locations: its content for what the stores hold,
// reloads on the stores' notifications, how each kind of row connects and
// is recorded, the dialogs for the connect errors, and picking rows in the
// view (headers and empty rows are no picks; the gate comes first).
#include "app/dashboard/LeftLocationsPanel.h"
#include "app/dashboard/StatusMenuModel.h"
#include "app/dashboard/tests/DashboardFakes.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/inventory/InventoryNotifications.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

namespace vorlan::dashboard {
namespace {

using inventory::RowType;
using inventory::Server;
using inventory::ServerPtr;
using inventory::ServerType;

// Builds a server from Latin-1 literals. There is no parameter for an address, so callers that
// need one set ip on the returned pointer. Empty literals are allowed, as the fastest-server and
// shortcut cases show.
ServerPtr location(const char *id, ServerType type, const char *code, const char *name) {
    return Server::make(QString::fromLatin1(id), type, QString::fromLatin1(code), QString::fromLatin1(name));
}

// Keeps pumping this thread's events until done holds or ms have passed. Work that another thread
// queues for the GUI thread only runs while events are processed here, so a plain sleep would
// never see it. The predicate runs many times and should have no side effects.
bool waitFor(const std::function<bool()> &done, int ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asks once more, so a condition that came true in the last pass still counts after the clock
    // has run out.
    return done();
}

// Each test gets a fresh fixture with its own in-memory store, notification center and recording
// fakes. The store, preferences and user all work on the same defaults, so a test changes what the
// panel shows by writing through preferences and then reloading or posting on center.
class LeftPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The standard defaults are shared by the whole process. The old ones are kept here so
        // that TearDown can put them back, or later tests would run on this fixture's store.
        previousStandard = platform::UserDefaults::standard();
        platform::UserDefaults::setStandard(defaults);
        seed();
    }
    // Writes the baseline: a signed-in user, an active extension and a fixed protocol. It is
    // separate from SetUp because the content test wipes the store for each case and calls it
    // again. It also replaces preferences, so collaborators must be collected after it.
    void seed() {
        defaults->setString(QStringLiteral("UserPreferences.vpnUsername"), QStringLiteral("alice"));
        // OpenVPN's extension is active: nothing waits for it.
        defaults->setObject(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus),
                            qint64(1));
        preferences =
            std::make_shared<foundation::PreservedPreferences>(defaults, foundation::User(defaults));
        // With the automatic choice off, UDP is the protocol in force. The connect test expects
        // exactly that value in the fastest server's properties, and the extension test relies on
        // it to make a connect wait.
        preferences->setAutomaticProtocol(false);
        preferences->setSelectedProtocol(foundation::VPNProtocol::UDP);
    }
    void TearDown() override { platform::UserDefaults::setStandard(previousStandard); }

    // Hands out the fixture's own objects, so a test can read the fakes after the model has used
    // them. The center goes in as a raw pointer to a member, so a model must not outlive the
    // fixture; the tests keep theirs as locals.
    LeftPanelViewModel::Collaborators collaborators() {
        LeftPanelViewModel::Collaborators c;
        c.kyrel = kyrel;
        c.preservedPreference = preferences;
        c.appDefaults = defaults;
        c.user = foundation::User(defaults);
        // Returns the key itself, so the expected rows are keys and do not depend on any
        // translation.
        c.localized = [](const char *key) { return QString::fromLatin1(key); };
        c.showProtocolAlert = [this] { ++protocolSheets; };
        c.alerts = alerts;
        c.center = &center;
        return c;
    }
    // Writes the encoded server straight into the defaults under the recommended key, whereas the
    // other sections are filled through preferences.
    void storeRecommended(const ServerPtr &server) {
        foundation::setEncodedServer(*defaults, server,
                                     QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    }
    // "kind:text" per row.
    static QStringList rows(const LeftPanelViewModel &model) {
        QStringList out;
        for (const auto &row : model.content()) {
            if (const auto *h = std::get_if<LeftPanelHeader>(&row))
                out << QStringLiteral("header:") + h->name;
            else if (const auto *e = std::get_if<LeftPanelEmptyRow>(&row))
                out << QStringLiteral("empty:") + e->message;
            else {
                // A row that is neither header nor empty row must be a list item. Should the
                // variant gain another kind, std::get throws and the test fails instead of
                // mislabelling the row.
                const auto &item = std::get<inventory::ListItem>(row);
                // The number is the row type's integer value, so the same server in two sections
                // gives two different strings. Japan as a favourite becomes "item1:Japan".
                out << QStringLiteral("item%1:%2").arg(int(item.rowType)).arg(item.server->name());
            }
        }
        return out;
    }

    // A center of its own keeps posts and observers inside one test.
    platform::NotificationCenter center;
    std::shared_ptr<platform::UserDefaults> previousStandard;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    std::shared_ptr<foundation::PreservedPreferences> preferences;
    // Records each call with its completion and dials nothing; a test runs the completion itself
    // to play the outcome.
    std::shared_ptr<test_support::FakeConnect> kyrel = std::make_shared<test_support::FakeConnect>();
    std::shared_ptr<ui::RecordingAlertPresenter> alerts = std::make_shared<ui::RecordingAlertPresenter>();
    int protocolSheets = 0;
};

// Expected strings in the form rows() produces, with the localization key as the text.
const QString kRecent = QStringLiteral("header:left.panel.recent.section.title");
const QString kFavorites = QStringLiteral("header:left.panel.favorite.section.title");
const QString kNoRecents = QStringLiteral("empty:empty.recents");
const QString kNoFavorites = QStringLiteral("empty:empty.favorites");

TEST_F(LeftPanelTest, ContentShowsEachSectionTheStoresHold) {
    struct Case {
        const char *name;
        // Which stores are filled before the model is built.
        bool dedicated, recommended, recents, favorites;
        QStringList expected;
    };
    // The prefixes are computed from the enum, while the notification test spells "item1" out, so
    // renumbering the row types would break only that one.
    const QString item0 = QStringLiteral("item%1:").arg(int(RowType::Recent));
    const QString item1 = QStringLiteral("item%1:").arg(int(RowType::Favorite));
    const QString item4 = QStringLiteral("item%1:").arg(int(RowType::FastestServer));
    const QString item6 = QStringLiteral("item%1:").arg(int(RowType::DedicatedIp));
    // Dedicated and recommended sections vanish together with their headers when nothing is
    // stored, whereas recents and favourites keep the header and show an empty row. The last case
    // fixes the order: dedicated, recommended, recents, favourites, with the servers inside a
    // section in stored order.
    const std::vector<Case> cases{
        {"nothing stored", false, false, false, false, {kRecent, kNoRecents, kFavorites, kNoFavorites}},
        {"favourites only",
         false,
         false,
         false,
         true,
         {kRecent, kNoRecents, kFavorites, item1 + QStringLiteral("Berlin"),
          item1 + QStringLiteral("Japan")}},
        {"everything",
         true,
         true,
         true,
         true,
         {QStringLiteral("header:left.panel.dedicatedIp.section.title"), item6 + QStringLiteral("Germany"),
          QStringLiteral("header:left.panel.recommended.server.section.title"),
          item4 + QStringLiteral("Netherlands"), kRecent, item0 + QStringLiteral("France"),
          item0 + QStringLiteral("Berlin"), kFavorites, item1 + QStringLiteral("Berlin"),
          item1 + QStringLiteral("Japan")}},
    };
    // Each case starts from a wiped store. The order matters: wipe, seed the baseline, fill the
    // case's stores, and only then build the model, which takes the preferences that seed() has
    // just made.
    for (const Case &c : cases) {
        for (const QString &key : defaults->keys())
            defaults->remove(key);
        seed();
        if (c.dedicated) {
            auto dedicated = location("de-dip", ServerType::DedicatedIp, "DE", "Germany");
            dedicated->ip = QStringLiteral("198.51.100.20");
            preferences->setDedicatedServer(dedicated);
        }
        if (c.recommended) storeRecommended(location("nl", ServerType::Country, "NL", "Netherlands"));
        if (c.recents)
            preferences->setRecents({location("fr", ServerType::Country, "FR", "France"),
                                     location("de-ber", ServerType::City, "DE", "Berlin")});
        if (c.favorites)
            preferences->setFavorites({location("de-ber", ServerType::City, "DE", "Berlin"),
                                       location("jp", ServerType::Country, "JP", "Japan")});
        LeftPanelViewModel model(collaborators());
        // Building the model reads no rows; its owner has to ask for the first reload.
        EXPECT_TRUE(model.content().empty()) << "nothing before the first reload";
        model.reloadContent();
        EXPECT_EQ(rows(model), c.expected) << c.name;
    }
}

TEST_F(LeftPanelTest, StoreNotificationsReloadTheContentAndThePingFlag) {
    LeftPanelViewModel model(collaborators());
    model.reloadContent();
    // Attached after the first reload, so the count covers only reloads caused by the posts below.
    QSignalSpy reloads(&model, &LeftPanelViewModel::contentChanged);

    // The store is written before the post, because the model reads its rows from the stores when
    // the notification arrives.
    preferences->setFavorites({location("jp", ServerType::Country, "JP", "Japan")});
    center.post(QString::fromLatin1(inventory::notifications::kFavoritesUpdated),
                inventory::notifications::FavoritesUpdate{true, nullptr, {}});
    // Skips the recents header and its empty row. No events are pumped in between, so a post from
    // the GUI thread has to reload before it returns.
    EXPECT_EQ(rows(model).mid(2), (QStringList{kFavorites, QStringLiteral("item1:Japan")}));

    for (const char *name : {foundation::notifications::kRecentsUpdated, "VPNAccountDidChangeNotification",
                             foundation::notifications::kRecommendedServerUpdated,
                             foundation::notifications::kDedicatedIpUpdated})
        center.post(QString::fromLatin1(name));
    // One reload for the favourites and one for each of the four names in the loop, 1 + 4 = 5. A
    // higher count would mean that some post reloads twice.
    EXPECT_EQ(reloads.size(), 5);

    QSignalSpy ping(&model, &LeftPanelViewModel::enablePingChanged);
    EXPECT_FALSE(model.enablePing());
    preferences->setEnablePing(true);
    center.post(QStringLiteral("EnablePingChangedNotification"));
    EXPECT_TRUE(model.enablePing());
    EXPECT_EQ(reloads.size(), 5) << "the ping flag alone does not rebuild the rows";
    // A refresh of the preferences covers both: the flag is read again and the rows are rebuilt,
    // taking reloads from 5 to 6. The flag has then changed twice, on and off, which is the count
    // of 2 for ping.
    preferences->setEnablePing(false);
    center.post(QString::fromLatin1(foundation::notifications::kPreferencesRefreshed));
    EXPECT_FALSE(model.enablePing());
    EXPECT_EQ(reloads.size(), 6);
    EXPECT_EQ(ping.size(), 2);

    // From another thread the rows are published on the GUI thread.
    QThread *gui = QThread::currentThread();
    QThread *publishedOn = nullptr;
    // A direct connection runs the lambda in whichever thread emits the signal, so it records the
    // emitting thread. An automatic connection would move the call to the model's thread and hide
    // an emission from the wrong one.
    QObject::connect(
        &model, &LeftPanelViewModel::contentChanged, &model, [&] { publishedOn = QThread::currentThread(); },
        Qt::DirectConnection);
    // The GUI thread is blocked in join() while the post runs, so a post that waited for the GUI
    // thread would hang here. The reload has to be queued and is delivered by the event loop
    // afterwards.
    std::thread([this] {
        center.post(QString::fromLatin1(foundation::notifications::kRecentsUpdated));
    }).join();
    // Six reloads so far plus the one from the thread. It is an assertion because publishedOn is
    // still null if the signal never came.
    ASSERT_TRUE(waitFor([&] { return reloads.size() == 7; }));
    EXPECT_EQ(publishedOn, gui);
}

TEST_F(LeftPanelTest, EachRowConnectsByItsKindAndIsRecordedAsItsRow) {
    // This is the location the fastest-server row has to resolve to. It is stored as a city but
    // must be dialled with the fastest-server type.
    storeRecommended(location("de-ber", ServerType::City, "DE", "Berlin"));
    auto dedicated = location("de-dip", ServerType::DedicatedIp, "DE", "Germany");
    dedicated->ip = QStringLiteral("198.51.100.20");
    // The stored dedicated server carries no hosts: the signed-in user's are dialled.
    account::DedicatedIPDetail detail{
        QStringLiteral("198.51.100.20"),
        QStringLiteral("DE"),
        {{QStringLiteral("dip.example"), QStringLiteral("UDP"), QString(), QStringLiteral("1194")}}};
    foundation::User(defaults).setDedicatedIPDetail(detail);

    struct Case {
        // The expected values come from two sources: the server's type decides the operation and
        // connectVia, the row type decides selectedInterface. The same kind of server is therefore
        // recorded differently when picked from another section.
        ServerPtr server;
        RowType rowType;
        QString operation; // empty: nothing dialled
        QString connectVia, selectedInterface;
    };
    // The order matters, since calls are looked up by index after the loop: the dedicated server
    // is call 2 and the fastest server call 3. The shortcut dials nothing, so Japan becomes call
    // 4.
    const std::vector<Case> cases{
        {location("fr", ServerType::Country, "FR", "France"), RowType::Favorite, QStringLiteral("country"),
         QStringLiteral("Country"), QStringLiteral("Favorite")},
        {location("de-ber", ServerType::City, "DE", "Berlin"), RowType::Recent, QStringLiteral("city"),
         QStringLiteral("City"), QStringLiteral("Recent")},
        {dedicated, RowType::DedicatedIp, QStringLiteral("dedicated"), QStringLiteral("DedicatedIp"),
         QStringLiteral("DedicatedIp")},
        {location("", ServerType::FastestServer, "", ""), RowType::FastestServer, QStringLiteral("smart"),
         QStringLiteral("SmartConnect"), QStringLiteral("Recommended")},
        {location("sc1", ServerType::Shortcut, "", "Streaming"), RowType::Favorite, QString(),
         QStringLiteral("Shortcut"), QStringLiteral("Favorite")},
        {location("jp", ServerType::Country, "JP", "Japan"), RowType::Country, QStringLiteral("country"),
         QStringLiteral("Country"), QStringLiteral("Recent")},
    };
    LeftPanelViewModel model(collaborators());
    std::vector<ServerPtr> requested;
    auto token = center.addObserver(QString::fromLatin1(vpn::notifications::kConnectionRequested),
                                    [&](const platform::Notification &n) {
                                        // A payload of another type is recorded as null, which the
                                        // assertion on posted then reports.
                                        const auto *server = n.objectAs<ServerPtr>();
                                        requested.push_back(server ? *server : nullptr);
                                    });
    for (const Case &c : cases) {
        const size_t before = kyrel->calls.size();
        model.connect({c.server, c.rowType});
        // The pointer difference is the case's index, so the first case expects one request and
        // the third expects three. It needs c to be a reference into cases, not a copy.
        ASSERT_EQ(requested.size(), size_t(&c - cases.data()) + 1) << "every pick posts its request";
        const ServerPtr posted = requested.back();
        ASSERT_TRUE(posted);
        // A shortcut still posts its request, but no call may follow.
        if (c.operation.isEmpty()) {
            EXPECT_EQ(kyrel->calls.size(), before) << c.server->name().toStdString();
            continue;
        }
        ASSERT_EQ(kyrel->calls.size(), before + 1) << c.server->name().toStdString();
        const auto &call = kyrel->calls.back();
        EXPECT_EQ(call.operation, c.operation);
        EXPECT_TRUE(call.rejectWhenBusy);
        EXPECT_EQ(call.context.connectVia, c.connectVia);
        EXPECT_EQ(call.context.selectedInterface, c.selectedInterface);
        EXPECT_EQ(call.context.selectedInterfaceScreen, QStringLiteral("Location"));
        EXPECT_EQ(call.context.connectionInitiatedBy, QStringLiteral("User"));
        EXPECT_EQ(call.context.nasIdentifier, QString());
        // The context must carry the server that the request notification announced.
        EXPECT_EQ(call.context.server, posted);
    }
    // The fastest server is the recommended location's, dialled with the user's protocol.
    const auto &smart = kyrel->calls[3];
    // The picked row had empty id, code and name; these come from the stored Berlin, and only the
    // type stays that of the fastest server.
    EXPECT_EQ(smart.server->type(), ServerType::FastestServer);
    EXPECT_EQ(smart.server->id(), QStringLiteral("de-ber"));
    EXPECT_EQ(smart.server->code(), QStringLiteral("DE"));
    EXPECT_EQ(smart.server->name(), QStringLiteral("Berlin"));
    ASSERT_TRUE(smart.properties);
    ASSERT_TRUE(smart.properties->protocol());
    EXPECT_EQ(smart.properties->protocol()->protocol, std::optional<QString>(QStringLiteral("UDP")));
    EXPECT_EQ(smart.properties->smartConnectTags(), StatusMenuModel::smartConnectTags());
    // The stored server had no hosts, so this single host can only have come from the user's
    // dedicated IP detail.
    const auto &dial = kyrel->calls[2];
    ASSERT_EQ(dial.hosts.size(), 1);
    EXPECT_EQ(dial.hosts[0].dns, QStringLiteral("dip.example"));
}

TEST_F(LeftPanelTest, AProtocolWaitingForItsExtensionShowsTheSheetInstead) {
    // Overrides the 1 that seed() wrote. The chosen protocol is UDP, so the connect now has an
    // extension to wait for.
    defaults->setObject(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus),
                        qint64(0));
    LeftPanelViewModel model(collaborators());
    int posts = 0;
    auto token = center.addObserver(QString::fromLatin1(vpn::notifications::kConnectionRequested),
                                    [&](const platform::Notification &) { ++posts; });
    model.connect({location("fr", ServerType::Country, "FR", "France"), RowType::Favorite});
    EXPECT_EQ(protocolSheets, 1);
    // The check runs before anything is announced: neither a request nor a call may get out while
    // the sheet is shown.
    EXPECT_EQ(posts, 0);
    EXPECT_TRUE(kyrel->calls.empty());
}

TEST_F(LeftPanelTest, ConnectErrorsBecomeTheirDialogsOnTheGuiThread) {
    // Error codes and the identifier of the alert each must raise; null means that the code passes
    // without a dialog.
    const std::vector<std::pair<int, const char *>> cases{
        {998, "showSubscriptionRequired"},
        {701, "showAccountExpiredWithReason"},
        {533, "showAccountDisabled"},
        {1111, "showDedicatedProtocolNotSupported"},
        {-1001, "showChangeLocation"},
        {-1002, "showSameLocation"},
        {999, nullptr},
        {-1000, nullptr},
    };
    LeftPanelViewModel model(collaborators());
    for (const auto &[code, dialog] : cases) {
        alerts->requests.clear();
        model.connect({location("fr", ServerType::Country, "FR", "France"), RowType::Favorite});
        // Copied out of the recorded call, so the thread runs its own copy.
        auto completion = kyrel->calls.back().completion;
        // The completion runs off the GUI thread on purpose. The explicit capture of code is
        // needed because C++17 does not let a lambda capture a structured binding implicitly.
        std::thread([&, code = code] {
            completion(Error{QStringLiteral("Connection"), code, QString()});
        }).join();
        // The thread has been joined, so whatever it queued is already waiting and one pass over
        // the events would bring up an unwanted dialog.
        if (!dialog) {
            QApplication::processEvents();
            EXPECT_TRUE(alerts->requests.empty()) << code;
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !alerts->requests.empty(); })) << code;
        EXPECT_EQ(alerts->requests.back().request.identifier, QString::fromLatin1(dialog)) << code;
    }
    // Success shows nothing.
    alerts->requests.clear();
    // An empty optional means no error.
    kyrel->calls.back().completion(std::nullopt);
    QApplication::processEvents();
    EXPECT_TRUE(alerts->requests.empty());
}

TEST_F(LeftPanelTest, OnlyLocationsArePickedAndTheGateComesFirst) {
    preferences->setFavorites({location("jp", ServerType::Country, "JP", "Japan")});
    // The gate captures this by reference, so changing it later changes the answer without
    // rebuilding the panel.
    bool gateAllows = false;
    int gateRuns = 0;
    LeftPanelViewController panel(collaborators(), {[&] {
                                      ++gateRuns;
                                      return gateAllows;
                                  }});
    // Watches the model through every later change and aborts the test as soon as it breaks the
    // rules of Qt's item models.
    QAbstractItemModelTester tester(panel.tableView()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    panel.resize(240, 400);
    panel.show();
    // Clicks are aimed at row rectangles, which need a view that has been laid out on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QListView *table = panel.tableView();
    // Recents header, empty recents, favourites header, Japan.
    ASSERT_EQ(table->model()->rowCount(), 4);
    EXPECT_EQ(table->model()->flags(table->model()->index(0, 0)) & Qt::ItemIsSelectable, Qt::NoItemFlags);
    EXPECT_EQ(table->model()->flags(table->model()->index(1, 0)) & Qt::ItemIsSelectable, Qt::NoItemFlags);

    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // list itself. The events are processed afterwards so that anything the click queued has run
    // before the checks.
    auto click = [&](int row) {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(row, 0)).center());
        QApplication::processEvents();
    };
    // Neither the header nor the empty row may even ask the gate.
    click(0);
    click(1);
    EXPECT_EQ(gateRuns, 0);
    EXPECT_TRUE(kyrel->calls.empty());

    click(3); // the gate refuses: deselected, nothing dialled
    EXPECT_EQ(gateRuns, 1);
    EXPECT_TRUE(table->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_TRUE(kyrel->calls.empty());

    gateAllows = true;
    // The refused click left nothing selected, so the row is made current again before Return
    // picks it. The keyboard has to take the same path as the mouse.
    table->setCurrentIndex(table->model()->index(3, 0));
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_EQ(kyrel->calls.size(), 1u);
    EXPECT_EQ(kyrel->calls[0].server->id(), QStringLiteral("jp"));
    // An accepted pick clears the selection too, just like a refused one.
    EXPECT_TRUE(table->selectionModel()->selectedIndexes().isEmpty());

    // The latency shows while pings are on and the location has been measured.
    const QModelIndex japan = table->model()->index(3, 0);
    EXPECT_EQ(japan.data(LeftPanelListModel::LatencyRole).toString(), QString());
    panel.model().reloadContent();
    // Set after the reload, on the server the row itself holds. The ping notification that follows
    // does not rebuild the rows, so this object is still the one being shown.
    std::get<inventory::ListItem>(panel.model().content()[3]).server->setLatency(42);
    preferences->setEnablePing(true);
    center.post(QStringLiteral("EnablePingChangedNotification"));
    // A fresh index is taken because a model index should not be kept once the model may have been
    // reset.
    EXPECT_EQ(table->model()->index(3, 0).data(LeftPanelListModel::LatencyRole).toString(),
              QStringLiteral("42ms"));
    EXPECT_EQ(table->model()->index(3, 0).data(LeftPanelListModel::ImageNameRole).toString(),
              QStringLiteral("jp"));
}

} // namespace
} // namespace vorlan::dashboard
