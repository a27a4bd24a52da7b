// The update screen, the About pane and the manual update check, offscreen,
// over a download client the test drives.
#include "app/foundation/PreservedPreferences.h"
#include "app/settings/AboutViewController.h"
#include "app/settings/PreferencesWindow.h"
#include "app/settings/SpaceTextView.h"
#include "app/settings/UpdateCheck.h"
#include "app/settings/UpdateViewController.h"
#include "app/settings/tests/FakeDownloads.h"
#include "app/ui/PreConnectGate.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <limits>

namespace vorlan::settings {
namespace {

using test_support::FakeDownloads;

// The English texts, so that placeholders are filled as users see them.
class English : public ::testing::Environment {
public:
    // Runs once, before the first test of the whole program. A fatal failure here keeps the tests
    // from running, since their expected texts are the English ones.
    void SetUp() override {
        ASSERT_TRUE(translator.load(QStringLiteral(":/vorlan/translations/Localizable_en.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    void TearDown() override { QCoreApplication::removeTranslator(&translator); }
    QTranslator translator;
};
// gtest takes ownership of the environment, so nothing deletes it here. The variable only gives
// the call a place to run during static initialisation, before main() starts the tests.
const auto *const english = ::testing::AddGlobalTestEnvironment(new English);

class UpdateScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UserDefaults::setStandard(defaults);
        UpdateScreenEnvironment env;
        env.model.networking = &downloads;
        env.model.vpnStatus = [] { return 1; };
        // Title and message are kept as one string, so a test can count the alerts and search
        // their text together.
        env.model.showInfo = [this](const QString &title, const QString &message) {
            alerts << title + " | " + message;
        };
        env.model.track = [](analytics::AnalyticsEvent, const QVariantMap &) {};
        env.model.currentVersion = [] { return QStringLiteral("1.0.0"); };
        env.model.preferences = preferences;
        env.model.install = [](const QString &) -> Status { return Ok{}; };
        env.model.relaunch = [] {};
        env.model.quit = [] {};
        env.openUrl = [this](const QUrl &url) { opened << url.toString(); };
        screen = std::make_unique<UpdateViewController>(env);
        screen->setProperty("availableVersion", QStringLiteral("2.4.1"));
        screen->setProperty("downloadUrl",
                            QStringLiteral("https://downloads.example.test/vorlan-vpn_2.4.1_amd64.deb"));
        screen->resize(750, 500);
        screen->show();
    }
    // Finds a widget by object name and type. findChild() gives null when either does not match,
    // so a widget renamed in the screen has to be renamed here as well.
    template <class T> T *child(const char *name) {
        return screen->findChild<T *>(QString::fromLatin1(name));
    }
    // Asks whether the widget would be visible if the screen were, so the answer depends on the
    // widget and the parents between them, not on the screen itself being on display.
    bool shown(const char *name) { return child<QWidget>(name)->isVisibleTo(screen.get()); }

    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    // The initialiser reads `defaults`, and members are built in the order they are declared, so
    // the store has to stay above this line.
    std::shared_ptr<foundation::PreservedPreferences> preferences =
        std::make_shared<foundation::PreservedPreferences>(defaults);
    FakeDownloads downloads;
    QStringList alerts, opened;
    // Declared last and so destroyed first, while the download client and the lists its callbacks
    // write to still exist.
    std::unique_ptr<UpdateViewController> screen;
};

// One continuous story: each step starts from the state the one before it left, and `alerts` is
// never cleared, so its count covers the whole run.
TEST_F(UpdateScreenTest, TheScreenFollowsTheOfferAndTheDownload) {
    // 2.4.1 comes from the property set in SetUp and 1.0.0 from the currentVersion callback, both
    // filled into the English text.
    EXPECT_EQ(child<QLabel>("lblVersion")->text(),
              QStringLiteral("Version 2.4.1 is ready to install. You have version 1.0.0."));
    EXPECT_FALSE(shown("lblForced"));
    EXPECT_FALSE(shown("progressView"));
    EXPECT_TRUE(child<QPushButton>("btnRemindMeLater")->isEnabled());

    // A required update says so, and can still be put off.
    screen->setProperty("forceUpdate", true);
    EXPECT_TRUE(shown("lblForced"));
    EXPECT_EQ(child<QLabel>("lblTitle")->text(), QStringLiteral("This update of VORLAN VPN is required"));
    EXPECT_TRUE(shown("btnRemindMeLater"));

    // Cancel with nothing running only clears the install flag.
    preferences->setIsInstallNow(true);
    screen->model().cancelDownload();
    EXPECT_FALSE(preferences->isInstallNow());
    EXPECT_TRUE(downloads.cancelled.isEmpty());

    QTest::mouseClick(child<QPushButton>("btnInstallNow"), Qt::LeftButton);
    // Fatal, because the progress calls below need a download that has really started.
    ASSERT_EQ(downloads.urls.size(), 1);
    // The label has three stages: this text until the first report, then ∞ while the time left is
    // infinite, then a time in words.
    EXPECT_EQ(child<QLabel>("lblTimeRemaining")->text(), QStringLiteral("Calculating…"));
    downloads.progress({0, 100}, std::numeric_limits<double>::infinity()); // nothing received yet
    EXPECT_EQ(child<QLabel>("lblTimeRemaining")->text(), QStringLiteral("∞"));
    EXPECT_TRUE(shown("progressView"));
    EXPECT_FALSE(child<QPushButton>("btnInstallNow")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("btnCancel")->isEnabled());
    // 65 seconds are one minute and 5 seconds, and 42 of 100 parts put the bar at 42.
    downloads.progress({42, 100}, 65);
    EXPECT_EQ(child<QProgressBar>("progressBar")->value(), 42);
    EXPECT_EQ(child<QLabel>("lblTimeRemaining")->text(), QStringLiteral("1 minute, 5 seconds remaining"));

    // Cancel: back to the offer, nothing said (the user asked for it).
    QTest::mouseClick(child<QPushButton>("btnCancel"), Qt::LeftButton);
    EXPECT_EQ(downloads.cancelled.size(), 1);
    EXPECT_FALSE(shown("progressView"));
    EXPECT_TRUE(child<QPushButton>("btnInstallNow")->isEnabled());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    EXPECT_FALSE(preferences->isInstallNow());

    // A download that fails by itself is reported.
    QTest::mouseClick(child<QPushButton>("btnInstallNow"), Qt::LeftButton);
    // The fake keeps the completion it was given, and the test ends the download by calling it
    // with an error.
    downloads.completion(Error{QStringLiteral("NSURLErrorDomain"), -1001, QStringLiteral("timed out")});
    // Exactly one over the whole test: the failure is told once, and the earlier cancel added
    // nothing.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("timed out"))) << alerts[0].toStdString();
    EXPECT_FALSE(shown("progressView"));
}

// Posts the same notification twice. The first time only the stored flag is set, the second time a
// download runs, so the difference in outcome has to come from the download and not from the flag.
TEST_F(UpdateScreenTest, ANetworkLossSpeaksOnlyOfADownloadThatIsRunning) {
    const QVariantMap lost{{QStringLiteral("reachable"), false}};
    // A flag left over (an earlier run, a refusal) with nothing downloading.
    preferences->setIsInstallNow(true);
    platform::NotificationCenter::defaultCenter().post(api::kReachabilityNotification, lost);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();

    QTest::mouseClick(child<QPushButton>("btnInstallNow"), Qt::LeftButton);
    // The checks follow with no event loop in between, so the screen has to cancel, report and
    // clear the flag while post() is still running.
    platform::NotificationCenter::defaultCenter().post(api::kReachabilityNotification, lost);
    EXPECT_EQ(downloads.cancelled.size(), 1);
    ASSERT_EQ(alerts.size(), 1); // "no.internet" / "download.interrupted", and not a failure besides
    EXPECT_FALSE(shown("progressView"));
    EXPECT_FALSE(preferences->isInstallNow());
}

TEST_F(UpdateScreenTest, ReleaseNotesOpenOnlyAsAWebPageAndShowingTheOfferEndsAManualCheck) {
    struct Case {
        const char *note;
        bool opens;
    } cases[] = {
        {"https://www.example.test/release-notes/2.4.1", true},
        {" https://www.example.test/notes\n", true},
        {"file:///etc/passwd", false},
        {"dalvex://login", false},
        {"http://www.example.test/notes", false},
        {"", false},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so the count below is 0 or 1 for this note alone.
        opened.clear();
        screen->setProperty("releaseNote", QString::fromUtf8(c.note));
        screen->openReleaseNotes();
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.note;
    }

    preferences->setManuallyCheckForUpdate(true);
    // show() does nothing on a widget that is already visible, and SetUp has shown the screen. It
    // has to be hidden first for the showing that clears the flag.
    screen->hide();
    screen->show();
    EXPECT_FALSE(preferences->manuallyCheckForUpdate());
}

// The reply callback is held in `pending` instead of being answered at once, so the test can look
// at the state between the question and the answer.
TEST(ManualUpdateCheckTest, AManualCheckAsksForTheOfferAndAFailureSaysSo) {
    auto defaults = platform::UserDefaults::inMemory();
    auto preferences = std::make_shared<foundation::PreservedPreferences>(defaults);
    auto alerts = std::make_shared<ui::RecordingAlertPresenter>();
    // 3 is the connected status, in which the check is refused, and 1 lets it run. The callback
    // reads this variable by reference, so changing it later affects the same check object.
    int status = 3, requests = 0;
    std::function<void(ManualUpdateCheck::Reply)> pending;
    ManualUpdateCheck check;
    check.vpnStatus = [&] { return status; };
    check.alerts = alerts;
    check.request = [&](std::function<void(ManualUpdateCheck::Reply)> done) {
        ++requests;
        pending = std::move(done);
    };
    check.preferences = preferences;

    check.run(); // connected: refused before anything starts
    EXPECT_EQ(requests, 0);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(alerts->requests.size(), 1u);
    EXPECT_EQ(alerts->requests[0].request.identifier, QStringLiteral("disconnectBeforeUpdate"));
    EXPECT_FALSE(preferences->manuallyCheckForUpdate());

    status = 1;
    check.run();
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(alerts->requests.back().request.identifier, QStringLiteral("updateSearch"));
    // With automatic checks off, the offer must still be shown for this check.
    EXPECT_TRUE(preferences->manuallyCheckForUpdate());
    // Plays a failed answer after run() has returned, as a real request would give it.
    pending(Error{QStringLiteral("NSURLErrorDomain"), -1009, QStringLiteral("offline")});
    // The searching alert is taken away, and the failure alert is the latest request, so the user
    // is not left with a search that has ended.
    EXPECT_EQ(alerts->dismissCount, 1);
    EXPECT_EQ(alerts->requests.back().request.identifier, QStringLiteral("updateCheckFailed"));
    // A failed check brings no offer that could end it, so the flag has to be cleared here as
    // well.
    EXPECT_FALSE(preferences->manuallyCheckForUpdate());
}

TEST(AboutPaneTest, VersionReadMoreCheckAndBack) {
    QStringList opened;
    int checks = 0;
    AboutEnvironment env;
    env.version = [] { return QStringLiteral("3.1.0"); };
    env.openUrl = [&](const QUrl &url) { opened << url.toString(); };
    env.checkForUpdate = [&] { ++checks; };
    AboutViewController about(env);
    const QString version = about.findChild<QLabel *>(QStringLiteral("versionLabel"))->text();
    EXPECT_EQ(version, QStringLiteral("Version 3.1.0")); // no build number

    QTest::mouseClick(about.findChild<QPushButton *>(QStringLiteral("btnReadMore")), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    // The address is compared in parts, so the order of the query items does not matter.
    const QUrl page(opened[0]);
    EXPECT_EQ(page.scheme(), QStringLiteral("https"));
    EXPECT_EQ(page.path(), QStringLiteral("/Home/PageDetail"));
    const QUrlQuery query(page);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("ItemId")), QStringLiteral("395"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("linkId")), QStringLiteral("1042"));

    QTest::mouseClick(about.findChild<QPushButton *>(QStringLiteral("btnCheckForUpdate")), Qt::LeftButton);
    EXPECT_EQ(checks, 1);

    std::vector<int> tabs;
    // Takes the place of the real tab switch, so the request of the Back button can be recorded
    // without a main window.
    ui::BaseViewController::setShowControllerPoster([&](int tab) { tabs.push_back(tab); });
    QTest::mouseClick(about.findChild<QPushButton *>(QStringLiteral("btnBack")), Qt::LeftButton);
    // The poster is static and holds a reference to the local `tabs`, so it has to be removed
    // before this test returns.
    ui::BaseViewController::setShowControllerPoster({});
    // Compares the whole list: Back asks for the dashboard once and for no other tab.
    EXPECT_EQ(tabs, std::vector<int>{ui::BaseViewController::kDashboardTab});
}

TEST(SpaceTextViewTest, LineSpacingAppliesOnlyWhenSetAndKeepsTheTextAsText) {
    SpaceTextView fresh;
    fresh.setText(QStringLiteral("two\nlines"));
    // The getter reports 15 before a spacing has been set, but the text is not yet wrapped in a
    // styled paragraph.
    EXPECT_DOUBLE_EQ(fresh.spaceBetweenLines(), 15.0);
    EXPECT_NE(fresh.textFormat(), Qt::RichText); // the toolkit's spacing until set

    // `shown` is the text after escaping and line breaks: "a\nb" becomes a<br/>b, and the tags in
    // the third case become &lt;b&gt;, so they are read as letters and not as bold. A null text
    // still gives an empty paragraph.
    struct Case {
        QString text;
        QString shown; // inside the styled paragraph
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QStringLiteral("<b>not bold</b> & more"), QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; more")},
        {QStringLiteral("a\nb"), QStringLiteral("a<br/>b")},
    };
    for (const Case &c : cases) {
        SpaceTextView view;
        view.setText(c.text);
        view.setSpaceBetweenLines(20);
        EXPECT_EQ(view.textFormat(), Qt::RichText);
        EXPECT_EQ(view.text(), QStringLiteral("<p style=\"margin:0; line-height:20px\">") + c.shown +
                                   QStringLiteral("</p>"));
        // text() now holds the markup, and plainText() gives back what was set. A new spacing has
        // to start from that original, or the old paragraph would be escaped and shown as text.
        EXPECT_EQ(view.plainText(), c.text);
        view.setSpaceBetweenLines(24); // set again: still the original text
        EXPECT_EQ(view.plainText(), c.text);
    }
}

TEST(AboutPaneTest, ThePreferencesShowTheAboutPane) {
    // This test has no fixture to register the screens, so it does so before building the two
    // views that show them.
    registerSettingsScreens(ui::ControllerRegistry::shared());
    Preferences1ViewController container;
    container.showPaneAt(4);
    // qobject_cast gives null for any other class, so this checks the type of the pane at index 4
    // as well as that there is one.
    EXPECT_NE(qobject_cast<AboutViewController *>(container.detailViewController()), nullptr);
    PreferencesViewController window;
    bool found = false;
    // Searches the tabs by type, so the test holds wherever the About pane stands in the window.
    for (int i = 0; i < window.count(); ++i)
        found = found || qobject_cast<AboutViewController *>(window.widget(i));
    EXPECT_TRUE(found);
}

} // namespace
} // namespace vorlan::settings
