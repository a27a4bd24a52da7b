// Renders the dashboard disconnected, connecting and connected to PNG files
// in the build folder (screenshots/), driven by broadcasts over fakes.
#include "app/dashboard/tests/DashboardWidgetFixture.h"
#include "app/dashboard/DashboardFeedbackPanel.h"
#include "app/dashboard/KillSwitchCountdown.h"
#include "app/dashboard/StatusMenuController.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/ui/Alert.h"
#include "app/ui/Palette.h"
#include "app/ui/WidgetAlertPresenter.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimerEvent>
#include <QPointer>
#include <QTest>
#include <QLayout>

namespace vorlan::dashboard {
namespace {

using S = vpn::KyrelConnectionState;

// One object of this class is built for each test, so the fakes start clean, but the palette and
// the language are shared by the whole process. A test that changes either has to put it back: the
// look is reset in TearDown, the language at the end of each test that applies one.
class DashboardScreenshots : public test_support::DashboardWidgetTest {
protected:
    // gtest runs this even when an ASSERT has ended the test early, so a dark look does not leak
    // into the next test.
    void TearDown() override {
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        test_support::DashboardWidgetTest::TearDown();
    }
    // The file name is put together from the picture's name and the current look: "paused-pl" in
    // the dark look becomes dashboard-paused-pl-dark.png. An existing file of that name is
    // replaced, so callers that run once per language must put the language into the name
    // themselves.
    void save(QWidget &widget, const QString &name) {
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        // mkpath also succeeds when the folder is already there, so each call may ask for it.
        QDir().mkpath(dir);
        const QString look = ui::Palette::shared().isDark() ? QStringLiteral("-dark") : QString();
        const QString path = dir + QStringLiteral("/dashboard-") + name + look + QStringLiteral(".png");
        // Work already queued, such as a pending layout, has to run before the grab, or the
        // picture shows the widget as it was before the last change.
        QApplication::processEvents();
        // An EXPECT, so that one file that cannot be written fails the test without stopping the
        // pictures after it.
        EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    }
    // The open pause menu's first period chosen and the pause confirmed: no
    // page of the lower area under the paused controls.
    void pauseFromTheMenu(DashboardScreen &screen) {
        // The click only asks for the pause. The fake keeps the completion in pending, and the
        // lines below play the SDK's part: they answer the request, change the status and post the
        // notification.
        screen.findChild<QAbstractButton *>(QStringLiteral("pauseOption1"))->click();
        ASSERT_FALSE(vpn->pending.empty());
        // The newest request is the one just clicked; an empty optional is the answer that
        // confirms it.
        vpn->pending.back()(std::nullopt);
        // The status is changed before the post, so that whatever is redrawn by the notification
        // already reads 5, the paused status.
        vpn->status = 5;
        center.post(QString::fromLatin1(vpn::notifications::kConnectionPaused));
        QApplication::processEvents();
        EXPECT_FALSE(visible(screen, "connectionBottom")) << "a page under the paused controls";
    }
    // The helpers return void because gtest's ASSERT macros can only be used in such functions. A
    // failed ASSERT leaves the helper alone, and the calling loop goes on with its next language
    // or look.
    void shoot();
    void shootKillSwitchDialog(const QString &language);
    void shootLowerAreaAndDetails(const QString &language);
    void shootFeedback(const QString &language);
};

TEST_F(DashboardScreenshots, DisconnectedConnectingConnected) {
    shoot();
}

TEST_F(DashboardScreenshots, DisconnectedConnectingConnectedInTheDarkLook) {
    // Set before the screen is built, so it is created in the dark look. The pictures have the
    // same names as in the test above and are kept apart by the suffix save() adds.
    ui::Palette::shared().setAppearance(ui::Appearance::Dark);
    shoot();
}

TEST_F(DashboardScreenshots, LowerAreaPagesAndDetailsInEnglishAndPolish) {
    // Two languages in two looks make four rounds, each with a new screen. The helper puts the
    // language into the file names and save() the look, so no round overwrites another.
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        for (auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
            ui::Palette::shared().setAppearance(look);
            shootLowerAreaAndDetails(language);
        }
    }
    // The next test in this process would otherwise start in Polish. A failed ASSERT in the helper
    // does not skip this line, as it returns from the helper only.
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

// The recommended tile with its star (before and after it is pressed) and the
// tray popover's content disconnected and connected, English and Polish,
// light and dark.
TEST_F(DashboardScreenshots, TheTilesStarAndThePopoverInEnglishAndPolish) {
    // Builds a new PreservedPreferences over the shared defaults at each call, so a check reads
    // what is in the store now and not an object made before the click.
    const auto stored = [this] { return foundation::PreservedPreferences(defaults, foundation::User(defaults)); };
    // Stored once for all rounds, as nothing in the loop changes it. The popover names this
    // connection in its connected picture, while the disconnected one shows the recommended
    // location.
    storeLastConnection(inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                                QStringLiteral("DE"), QStringLiteral("Berlin")));
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        for (auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
            ui::Palette::shared().setAppearance(look);
            i18n::LanguageManager::shared().apply(language);
            storeRecommended();
            recents.clear();
            // The round before left its favourite in the same defaults; without this the star
            // would start pressed and the "before" picture would be wrong.
            stored().setFavorites({});
            // The round before ended with status 3 for the connected popover.
            vpn->status = 1;
            auto env = environment();
            env.localized = [](const char *key) { return foundation::localized(key); };
            // base copies the fixture's function before the assignment replaces it. Calling
            // env.adjustDetails from inside the new function instead would not reach the fixture's
            // version.
            env.adjustDetails = [this, stored, base = env.adjustDetails](ConnectionDetailsEnvironment &details) {
                // The base has to run first: it sets an addFavorite that does nothing, which would
                // otherwise overwrite the one below.
                base(details);
                details.addFavorite = [this, stored](const inventory::ServerPtr &server, FavoriteVia) {
                    stored().setFavorites({server});
                    // Posted after the list is stored, so that a listener reading the favourites
                    // on this notification finds the new one.
                    center.post(QString::fromLatin1(inventory::notifications::kFavoritesUpdated));
                };
            };
            DashboardScreen screen(env);
            screen.resize(750, 500);
            screen.show();
            QApplication::processEvents();
            ASSERT_TRUE(visibleOnceSettled(screen, "dashboardFirst"));
            auto *star = screen.findChild<QPushButton *>(QStringLiteral("recommendedFavorite"));
            ASSERT_TRUE(star && star->isVisible());
            save(screen, QStringLiteral("tile-star-") + language);
            star->click();
            // Makes sure the click has reached the store before the starred picture is taken.
            ASSERT_EQ(stored().favorites().size(), 1);
            save(screen, QStringLiteral("tile-starred-") + language);

            // The popover's model is made from the same environment as the screen, so both show
            // the state of the same fakes.
            StatusMenuController popover(makeStatusMenuModel(env), env.localized);
            popover.show();
            save(popover, QStringLiteral("popover-disconnected-") + language);
            vpn->status = 3;
            // The status was changed without a broadcast, so the popover is told to redraw by
            // hand.
            popover.render();
            save(popover, QStringLiteral("popover-connected-") + language);
        }
    }
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

TEST_F(DashboardScreenshots, KillSwitchCountdownDialog) {
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        shootKillSwitchDialog(language);
        ui::Palette::shared().setAppearance(ui::Appearance::Dark);
        shootKillSwitchDialog(language);
    }
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

TEST_F(DashboardScreenshots, FeedbackButtonPanelAndGreeting) {
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        for (auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
            ui::Palette::shared().setAppearance(look);
            // The look is already set here, because the helper builds its screen at once and takes
            // the texts and colours that hold at that moment.
            shootFeedback(language);
        }
    }
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

// The desired-outcome question that opens by itself, the thank-you after a
// thumbs-up, the button alone on the next connection and its rating question.
void DashboardScreenshots::shootFeedback(const QString &language) {
    i18n::LanguageManager::shared().apply(language);
    // Each round uses the same two connection ids, so an id left here by an earlier round would
    // match this round's connection, and the feedback could count as given.
    defaults->remove(QString::fromLatin1(foundation::AppPreferenceKeys::kLastFeedbackConnectionId));
    // The name is stored before the User of the next line is made from the same defaults.
    defaults->setString(QString::fromLatin1(foundation::UserKeys::kVpnUsername), QStringLiteral("alice"));
    // With the outcome not yet achieved, the first question is the one about the desired outcome.
    // The later connection of this round shows the rating question instead.
    foundation::PreservedPreferences(defaults, foundation::User(defaults)).setDesiredOutcomeAchieved(false);
    storeRecommended();
    vpn->status = 1; // the screen is made disconnected, not in the last round's connection
    auto env = environment();
    env.localized = [](const char *key) { return foundation::localized(key); };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();
    const QString suffix = QStringLiteral("-") + language;

    // Each round connects as the app does: the request, Connecting, Connected.
    defaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                        QStringLiteral("787000000.5"));
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested),
                inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                        QStringLiteral("DE"), QStringLiteral("Berlin")));
    // Here and below the fake's status is set before the broadcast, as the redraw may read both.
    vpn->status = 2;
    broadcast(S::Connecting, QStringLiteral("787000000.5"));
    vpn->status = 3;
    // 12 minutes and 3 seconds are 723 seconds before the fixture's fixed noon, so the start is
    // 11:47:57 and the timer shows the same duration on each run.
    vpn->started = now.addSecs(-(12 * 60 + 3));
    broadcast(S::Connected, QStringLiteral("787000000.5"));
    auto *feedback = screen.feedback();
    // The panel has opened without a click on the button, which is what the first picture shows.
    ASSERT_TRUE(feedback && feedback->showingController());
    save(screen, QStringLiteral("feedback-question-outcome") + suffix);

    feedback->showingController()->thumbsUp()->click();
    save(screen, QStringLiteral("feedback-greeting") + suffix);
    // The lock after feedback ends: the panel closes, the button hides.
    QTimerEvent lockEnds(feedback->feedbackLock()->timerId());
    // The event carries the id of the lock's own timer, so the lock takes it as its timer firing
    // and the test need not wait in real time. sendEvent delivers it before returning, so the next
    // line can check the result at once.
    QCoreApplication::sendEvent(feedback->feedbackLock(), &lockEnds);
    ASSERT_FALSE(feedback->isVisible());

    // A different id makes this a new connection for the feedback, without a disconnect in
    // between; the status is still 3.
    defaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                        QStringLiteral("787000100.5"));
    broadcast(S::Connected, QStringLiteral("787000100.5"));
    // On this second connection the button shows but no panel opens by itself, so the test has to
    // click it to reach the rating question.
    ASSERT_TRUE(feedback->isVisible() && !feedback->showingController());
    save(screen, QStringLiteral("feedback-button") + suffix);
    feedback->feedbackButton()->click();
    ASSERT_TRUE(feedback->showingController());
    save(screen, QStringLiteral("feedback-question-rating") + suffix);
}

void DashboardScreenshots::shoot() {
    storeRecommended();
    auto env = environment();
    // Readable texts for a look by eye.
    env.localized = [](const char *key) {
        // Static, so the table is built at the first call and then shared by the light and the
        // dark run.
        static const QHash<QString, QString> kTexts{
            {QStringLiteral("title_disconnected"), QStringLiteral("You are not protected")},
            {QStringLiteral("title_connecting"), QStringLiteral("Connecting…")},
            {QStringLiteral("title_connected"), QStringLiteral("You are protected")},
            {QStringLiteral("quick.connect"), QStringLiteral("Quick connect")},
            {QStringLiteral("cancel.connection"), QStringLiteral("Cancel")},
            {QStringLiteral("disconnect.connection"), QStringLiteral("Disconnect")},
            {QStringLiteral("best.server"), QStringLiteral("Best location")},
            {QStringLiteral("connection.details"), QStringLiteral("Connected to")},
            {QStringLiteral("pause"), QStringLiteral("Pause")},
            {QStringLiteral("resume.now"), QStringLiteral("Resume now")},
            {QStringLiteral("title_paused"), QStringLiteral("Connection paused")},
            {QStringLiteral("paused.until"), QStringLiteral("Resumes at %@")},
            {QStringLiteral("pause.option.5"), QStringLiteral("Pause for 5 minutes")},
            {QStringLiteral("pause.option.15"), QStringLiteral("Pause for 15 minutes")},
            {QStringLiteral("pause.option.30"), QStringLiteral("Pause for 30 minutes")},
            {QStringLiteral("pause.option.60"), QStringLiteral("Pause for 1 hour")},
            {QStringLiteral("connection.feedback.text.desired.outcome"),
             QStringLiteral("Did this connection do what you needed?")},
        };
        // A key missing from the table is shown as it stands, so a text without an entry can be
        // recognised in the picture.
        return kTexts.value(QString::fromLatin1(key), QString::fromLatin1(key));
    };
    env.fetchCountries = [](std::function<void(QList<inventory::ServerPtr>)> done) {
        auto country = [](const char *code, const char *name) {
            return inventory::Server::make(QString::fromLatin1(code), inventory::ServerType::Country,
                                           QString::fromLatin1(code), QString::fromLatin1(name));
        };
        // Answers before returning, so the country cards need no network and no wait. The code
        // serves as the id as well.
        done({country("US", "United States"), country("NL", "Netherlands"), country("CH", "Switzerland")});
    };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();
    // Each picture once the lower area has settled: a page caught sliding
    // showed cut at the bottom.
    ASSERT_TRUE(visibleOnceSettled(screen, "dashboardFirst"));
    save(screen, QStringLiteral("disconnected"));
    screen.findChild<QAbstractButton *>(QStringLiteral("secondCountryBtn"))->click();
    save(screen, QStringLiteral("card-chosen"));

    defaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                        QStringLiteral("787000000.5"));
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested),
                inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                        QStringLiteral("DE"), QStringLiteral("Berlin")));
    vpn->status = 2;
    broadcast(S::Connecting, QStringLiteral("787000000.5"));
    // The cancel page comes in through a transition after the broadcast, so it has to settle
    // before the picture.
    ASSERT_TRUE(visibleOnceSettled(screen, "dashboardCancel"));
    save(screen, QStringLiteral("connecting"));

    vpn->status = 3;
    // The sum is 7509 seconds, a connection of 02:05:09 that fills the hours, minutes and seconds
    // of the timer.
    vpn->started = now.addSecs(-(2 * 3600 + 5 * 60 + 9));
    broadcast(S::Connected, QStringLiteral("787000000.5"));
    center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {},
                {{QStringLiteral("ip"), QStringLiteral("203.0.113.7")}});
    // 5242880 * 37 / 10 is 19398656 bytes, which is 18.5 MB in units of 1024; 1536 bytes are 1.5
    // KB. Multiplying before dividing keeps the integer result exact.
    traffic(5242880ull * 37 / 10, 1536);
    // The lower area hides only after its page has gone, some time after the broadcast; a picture
    // taken earlier would show both.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return !visible(screen, "connectionBottom"); }));
    save(screen, QStringLiteral("connected"));

    // The menu has to be open before pauseFromTheMenu, which picks one of its options.
    screen.panel()->presenter().togglePauseMenu();
    save(screen, QStringLiteral("pause-menu"));
    pauseFromTheMenu(screen);
    save(screen, QStringLiteral("paused"));
}

// The real texts: the recommended page, the recent tile, the cancel page and
// the connected panel with its details open (a stand-in fills the container).
void DashboardScreenshots::shootLowerAreaAndDetails(const QString &language) {
    i18n::LanguageManager::shared().apply(language);
    storeRecommended();
    // An earlier round leaves a recent location behind, and with one the screen would open on the
    // recent page instead of the recommended one.
    recents.clear();
    // The round before ended paused, with status 5.
    vpn->status = 1;
    auto env = environment();
    env.localized = [](const char *key) { return foundation::localized(key); };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();
    QApplication::processEvents();
    ASSERT_TRUE(visibleOnceSettled(screen, "dashboardFirst"));
    save(screen, QStringLiteral("page-recommended-") + language);

    recents = {inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City, QStringLiteral("DE"),
                                       QStringLiteral("Berlin"))};
    // The environment reads recents when asked, but the screen must be told to ask again; hence
    // the list is filled first and the notification posted after it.
    center.post(QString::fromLatin1(foundation::notifications::kPreferencesRefreshed));
    QApplication::processEvents();
    ASSERT_TRUE(visibleOnceSettled(screen, "dashboardRecent"));
    save(screen, QStringLiteral("page-recent-") + language);

    defaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                        QStringLiteral("787000000.5"));
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), recents.first());
    vpn->status = 2;
    broadcast(S::Connecting, QStringLiteral("787000000.5"));
    ASSERT_TRUE(visibleOnceSettled(screen, "dashboardCancel"));
    save(screen, QStringLiteral("page-cancel-") + language);

    vpn->status = 3;
    vpn->started = now.addSecs(-(12 * 60 + 3));
    broadcast(S::Connected, QStringLiteral("787000000.5"));
    center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {},
                {{QStringLiteral("ip"), QStringLiteral("203.0.113.7")}});
    vorlan::testing::spinUntil([&] { return !visible(screen, "connectionBottom"); }); // the cancel page has gone
    save(screen, QStringLiteral("details-closed-") + language);
    auto *tile = screen.findChild<QWidget *>(QStringLiteral("recommendedView"));
    // While connected, a click on the tile opens the details; while disconnected the same click
    // would open the list of locations.
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    ASSERT_TRUE(screen.panel()->detailsContainer()->isVisible());
    // The details slide in, so the container is visible well before they fill it. Their geometry
    // is in the container's coordinates, so it equals the container's rect once they are in place.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] {
        return screen.panel()->connectionDetails()->geometry() == screen.panel()->detailsContainer()->rect();
    }));
    save(screen, QStringLiteral("details-open-") + language);
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    vorlan::testing::spinUntil([&] { return !screen.panel()->detailsContainer()->isVisible(); });
    // Checked after the container has hidden again, when any growth left behind by the details
    // would show.
    EXPECT_EQ(screen.size(), QSize(750, 500)) << "opening and closing the details must not grow the window";

    screen.panel()->presenter().togglePauseMenu();
    pauseFromTheMenu(screen);
    save(screen, QStringLiteral("paused-") + language);
}

void DashboardScreenshots::shootKillSwitchDialog(const QString &language) {
    i18n::LanguageManager::shared().apply(language);
    QWidget window;
    window.resize(750, 500);
    window.show();
    // The countdown gets the fixture's fakes and its fixed clock, so its count moves only as far
    // as the ticks below take it.
    AutoDialModel::Collaborators dial{vpn, defaults, [] { return true; }, [this] { return now; },
                                      [](const char *key) { return foundation::localized(key); }};
    auto *countdown = new AutoDialView(dial);
    // Three ticks by hand show a count under way without waiting for them.
    for (int i = 0; i < 3; ++i) countdown->model().tick();
    ui::Alert(std::make_shared<ui::WidgetAlertPresenter>())
        .showKillSwitchUnableToConnect(
            countdown,
            [guard = QPointer<AutoDialView>(countdown)] {
                // The dialog may have destroyed the view by the time this runs; the QPointer is
                // then null and nothing is stopped.
                if (guard) guard->model().stop();
            },
            nullptr);
    QApplication::processEvents();
    QMessageBox *box = nullptr;
    // The alert does not hand its box back, so it is looked up among the application's visible
    // top-level windows.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()) box = b;
    ASSERT_TRUE(box);
    save(*box, QStringLiteral("kill-switch-countdown-") + language);
    // Taken before the dialog closes, because closing it may delete the view and the plain pointer
    // could then not be used.
    QPointer<AutoDialView> guard(countdown);
    box->reject();
    // Both endings are accepted: the view is gone together with the dialog, or it is still there
    // and no longer counting.
    EXPECT_TRUE(!guard || !guard->model().counting()) << "closing the dialog stops the count";
    QApplication::processEvents();
}

} // namespace
} // namespace vorlan::dashboard
