// The web pages under a real X server (Xvfb) with Qt WebEngine against the
// local help site on loopback: the Support tab's FAQ pane loads the site's
// page with the application parameters, a clicked link to another site goes
// to the browser, the web sign-in sheet hands the redirect to its owner; and
// pictures of the tab, the ticket form and a troubleshooting screen in
// English and Polish, light and dark (build/screenshots/support-*.png).
#include "app/foundation/Localized.h"
#include "app/inventory/model/Server.h"
#include "app/support/AddonDialog.h"
#include "app/support/HostedPage.h"
#include "app/support/OAuthWebViewController.h"
#include "app/support/SupportViewController.h"
#include "app/support/TroubleshootViewController.h"
#include "app/ui/Palette.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "testing/TestSupport.h"
#include "testing/VirtualDisplay.h"
#include "testing/helpsite/HelpSite.h"

#include <QApplication>
#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QFile>
#include <QPointer>
#include <gtest/gtest.h>
#include <QScreen>
#include <csignal>
#include <xcb/xcb.h>

namespace vorlan::support {
namespace {

// Runs the support pages in a real web engine against a local site and judges them from outside:
// by page titles, the requests the site received, the addresses handed to `opened`, the process
// list and the pixels on the screen. WebPagesTest sets up the stores, the certificate, the site
// and the host names. HostedPagesTest adds the mode in which another program shows the FAQ, and
// SupportScreenshots adds language and appearance; both run the base SetUp first and stop if it
// skipped. Pages load and processes end in their own time, so a step waits for a visible condition
// before the next one relies on it. A non-empty skipReason makes the tests skip.
QString skipReason;
using vorlan::testing::spinUntil;

class WebPagesTest : public ::testing::Test {
protected:
    // The order matters: the site needs the certificate to start, and its port is known only after
    // that, so `host` and the two variables come later. GTEST_SKIP and a failed ASSERT leave only
    // this method, so a derived SetUp has to ask for itself whether to go on.
    void SetUp() override {
        if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
        // The page in this process; HostedPagesTest shows it through its program.
        SupportViewController1::setPagesOutOfProcess(false);
        // Both stores are process-wide and held in memory, so the tests neither read nor change
        // the user's own settings and passwords.
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        ASSERT_TRUE(dir.isValid());
        pki = vorlan::testing::makeTestPki(dir.path().toStdString());
        ASSERT_TRUE(pki.has_value());
        ASSERT_TRUE(site.start(*pki));
        // As the shell does for a local stack: its authority beside the system's.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The list is built anew from the system's certificates each time, so the authorities of
        // earlier tests do not pile up in it.
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() +
                              QSslCertificate::fromData(QByteArray::fromStdString(pki->caPem)));
        QSslConfiguration::setDefaultConfiguration(ssl);
        host = QStringLiteral("127.0.0.1:%1").arg(site.port());
        // Both host names lead to the same local site, so pages of either kind are answered there.
        qputenv("VORLAN_PRODUCT_WEB_HOST", host.toLatin1());
        qputenv("VORLAN_OPERATOR_WEB_HOST", host.toLatin1());
        tickets.alerts = std::make_shared<ui::RecordingAlertPresenter>();
        tickets.openURL = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
    }
    // googletest also runs this after a skipped or failed SetUp, so the site may not have been
    // started. The variables and shared stores are process-wide and would otherwise reach the next
    // test.
    void TearDown() override {
        site.stop();
        qunsetenv("VORLAN_PRODUCT_WEB_HOST");
        qunsetenv("VORLAN_OPERATOR_WEB_HOST");
        platform::KeychainBackend::setShared(nullptr);
        platform::UserDefaults::setStandard(nullptr);
    }
    // The Support tab shown at its usual size, on its FAQ pane.
    std::unique_ptr<SupportViewController1> shownTab() {
        // The tab keeps callbacks that point into the fixture, so it must be gone before the
        // fixture is. As a local of the test body it is.
        auto tab = std::make_unique<SupportViewController1>(tickets, opener());
        tab->resize(720, 500);
        tab->show();
        return tab;
    }
    // Whether the help site was asked for the FAQ with the application parameters.
    bool faqRequestedWithTheme(const char *theme) {
        bool found = false;
        // Looks for requests that begin with "/?" and carry the theme: "/?theme=light" counts,
        // "/signin" does not. rfind with position 0 tests only the beginning. The list goes back
        // to the start of the site, so a match can come from an earlier load.
        for (const std::string &request : site.requests())
            found |= request.rfind("/?", 0) == 0 && request.find(std::string("theme=") + theme) != std::string::npos;
        return found;
    }
    // A release delay short enough for a test, the usual one back after it.
    struct ShortReleaseDelay {
        // Members are initialised before the constructor's body runs, so `usual` already holds the
        // old delay when the 500 ms are set, although it is declared further down.
        ShortReleaseDelay() { SupportViewController1::setWebViewReleaseDelay(std::chrono::milliseconds(500)); }
        ~ShortReleaseDelay() { SupportViewController1::setWebViewReleaseDelay(usual); }
        std::chrono::milliseconds usual = SupportViewController1::webViewReleaseDelay();
    };
    // Writes to the same list as tickets.openURL, so a test sees an address whichever of the two
    // it was handed to.
    UrlOpener opener() {
        return [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
    }
    // Waits for the view's next finished load; true when it succeeded.
    static bool waitForLoad(QWebEngineView *view, int seconds = 60) {
        // Notices only a load that finishes after this call. One that ended earlier is missed and
        // leads to a timeout and false, so call this as soon as the view has started loading.
        std::optional<bool> ok;
        auto connection = QObject::connect(view, &QWebEngineView::loadFinished, [&ok](bool done) { ok = done; });
        spinUntil([&] { return ok.has_value(); }, std::chrono::seconds(seconds));
        // The lambda refers to the local `ok`, so it must not be called again once this method has
        // returned.
        QObject::disconnect(connection);
        return ok.value_or(false);
    }
    // build/screenshots/support-NAME.png, its folder made.
    static QString screenshotPath(const QString &name) {
        const QString folder = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        // Makes missing parent folders too and does no harm when the folder exists.
        QDir().mkpath(folder);
        return folder + QStringLiteral("/support-") + name + QStringLiteral(".png");
    }
    static void save(QWidget &widget, const QString &name) {
        // Gives layout and page half a second to settle before the picture is taken.
        QTest::qWait(500);
        QApplication::processEvents();
        const QString path = screenshotPath(name);
        EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    }
    // The FAQ shown by the help pages' program, with its title and address.
    static bool waitForHostedPage(SupportViewController1 &tab) {
        // Asks the tab for its view in each round, since there may be none at first. Title and
        // address are both required, because one can be known before the other.
        return spinUntil(
            [&] {
                return tab.hostedFaqView() && tab.hostedFaqView()->title() == QStringLiteral("Vorlan VPN Help") &&
                       !tab.hostedFaqView()->url().isEmpty();
            },
            std::chrono::seconds(60));
    }

    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    QTemporaryDir dir;
    std::optional<vorlan::testing::TestPki> pki;
    vorlan::testing::HelpSite site;
    QString host;
    TicketFormEnvironment tickets;
    QList<QUrl> opened;
};

TEST_F(WebPagesTest, SupportTabShowsTheHelpSitesFaq) {
    ui::Palette::shared().setAppearance(ui::Appearance::Light);
    SupportViewController1 tab(tickets, opener());
    tab.resize(720, 500);
    tab.show();
    // The view is not there as soon as show() returns, so wait for it before using the pointer.
    ASSERT_TRUE(spinUntil([&] { return tab.faqWebView() != nullptr; }, std::chrono::seconds(5)));
    FaqWebView *faq = tab.faqWebView();
    // True as soon as loading has been started; the load itself is awaited in the next line.
    EXPECT_TRUE(faq->loadedOnce()) << "the pane loads when first shown";
    ASSERT_TRUE(waitForLoad(faq));
    EXPECT_EQ(faq->title(), QStringLiteral("Vorlan VPN Help"));
    EXPECT_EQ(faq->url().host(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(faqRequestedWithTheme("light")) << "the FAQ carries the application parameters";

    // A link to another site opens in the browser; the pane stays on the FAQ.
    const QUrl before = faq->url();
    faq->page()->runJavaScript(QStringLiteral("document.getElementById('external').click();"));
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }, std::chrono::seconds(10)));
    // Names ending in .invalid are reserved and lead nowhere, so the click cannot reach a real
    // site.
    EXPECT_EQ(opened.front(), QUrl("https://elsewhere.invalid/page"));
    // If the pane followed the link as well, it would need a moment to do so. Comparing at once
    // could miss that.
    QTest::qWait(300);
    EXPECT_EQ(faq->url(), before);
    save(tab, QStringLiteral("tab-faq-loaded"));
}

// The engine's page processes below `pid` (children, or children of its zygote).
QStringList renderersOf(qint64 pid) {
    const QString below = QString::number(pid);
    QMap<QString, QString> parentOf;
    QStringList renderers, found;
    // The first pass only notes each process's parent and which processes are renderers. The tree
    // can be climbed only when all parents are known, as a child may be listed before its parent.
    for (const QString &p : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QList<QByteArray> stat = vorlan::testing::procStatFields(p.toLongLong());
        // Entries of /proc that are no process, and processes that ended since the listing, have
        // no fields to read.
        if (stat.isEmpty()) continue;
        parentOf[p] = QString::fromLatin1(stat.value(1));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p));
        // A process that has ended but was not yet collected by its parent has an empty command
        // line, so it no longer counts as a renderer.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--type=renderer")) renderers << p;
    }
    // Climbs from the renderer to its ancestors. With renderer 30, its zygote 20 and the program
    // 10, a search below 10 goes to 20, then to 10, and counts 30. The climb also ends at 0 or at
    // a parent not in the map, for which value() gives an empty string.
    for (const QString &renderer : renderers)
        for (QString p = parentOf.value(renderer); !p.isEmpty() && p != QLatin1String("0"); p = parentOf.value(p))
            if (p == below) {
                found << renderer;
                break;
            }
    return found;
}

// The engine's page processes started on behalf of this process.
int rendererProcesses() {
    // Goes by the parent chain, so engine processes of other programs on the machine are not
    // counted.
    return int(renderersOf(QCoreApplication::applicationPid()).size());
}

TEST_F(WebPagesTest, FaqViewIsReleasedWhenHiddenAndComesBackWorking) {
    ShortReleaseDelay shortDelay;
    ui::Palette::shared().setAppearance(ui::Appearance::Light);
    const auto shown = shownTab();
    SupportViewController1 &tab = *shown;
    ASSERT_TRUE(spinUntil([&] { return tab.faqWebView() != nullptr; }, std::chrono::seconds(5)));
    // A QPointer turns null when its object is deleted. That is the event this test waits for, and
    // a plain pointer could not show it.
    QPointer<FaqWebView> first = tab.faqWebView();
    ASSERT_TRUE(waitForLoad(first));
    QPointer<QWebEngineProfile> profile = first->page()->profile();
    EXPECT_NE(profile.data(), QWebEngineProfile::defaultProfile()) << "the view's profile goes with it";
    EXPECT_GE(rendererProcesses(), 1);

    // Back before the delay: the same view, still on its page.
    tab.selectPane(1);
    // 100 ms is well below the delay of 500 ms, so the return has to call off the release. The 700
    // ms that follow run past the moment at which the view would have been deleted.
    QTest::qWait(100);
    tab.selectPane(0);
    QTest::qWait(700);
    EXPECT_EQ(tab.faqWebView(), first.data());

    // Hidden longer: view and profile are gone, and the page's process ends.
    tab.selectPane(1);
    EXPECT_TRUE(spinUntil([&] { return first.isNull() && profile.isNull(); }, std::chrono::seconds(10)));
    EXPECT_EQ(tab.faqWebView(), nullptr);
    // A page process ends some time after its view, so it gets a wait of its own.
    EXPECT_TRUE(spinUntil([&] { return rendererProcesses() == 0; }, std::chrono::seconds(20)))
        << rendererProcesses() << " page processes left";

    // Shown again: a new view loads the FAQ as the first one did.
    const size_t requestsBefore = site.requests().size();
    tab.selectPane(0);
    ASSERT_NE(tab.faqWebView(), nullptr);
    ASSERT_TRUE(waitForLoad(tab.faqWebView()));
    EXPECT_EQ(tab.faqWebView()->title(), QStringLiteral("Vorlan VPN Help"));
    EXPECT_GT(site.requests().size(), requestsBefore) << "the page was loaded again, not kept";

    // The whole tab hidden counts too (another tab, the window closed).
    QPointer<FaqWebView> second = tab.faqWebView();
    tab.hide();
    EXPECT_TRUE(spinUntil([&] { return second.isNull(); }, std::chrono::seconds(10)));
}

// The FAQ page through the help pages' program, its window embedded in the pane.
class HostedPagesTest : public WebPagesTest {
protected:
    // The base SetUp turns the separate program off, so it is turned on only afterwards. A skip in
    // the base returns to this point, hence the question before anything else is done.
    void SetUp() override {
        WebPagesTest::SetUp();
        if (IsSkipped()) return;
        if (!HostedFaqView::canEmbed()) GTEST_SKIP() << "the display cannot embed another program's window";
        SupportViewController1::setPagesOutOfProcess(true);
        ASSERT_FALSE(HostedFaqView::findProgram().isEmpty()) << "vorlan-help-pages not built";
    }
    // The switch is static and outlasts the test, so it goes back before the base cleans up.
    void TearDown() override {
        SupportViewController1::setPagesOutOfProcess(false);
        WebPagesTest::TearDown();
    }
};

// What the screen shows of `widget`, other programs' windows inside it included.
QImage onScreen(QWidget &widget) {
    // grabWindow reads the pixels from the X server. widget.grab(), as save() uses it, has Qt draw
    // its own widgets and would leave the other program's page out.
    QTest::qWait(500);
    return widget.screen()->grabWindow(widget.winId()).toImage();
}

// Where the screen shows the help site's link colour furthest right (its
// last link, "Partner page"); null when nowhere.
QPoint lastLink(const QImage &image) {
    // Starts as the null point, which the callers read as "not found". The colour has to match
    // exactly, so smoothed edges of letters are passed over. On equal x the lower pixel wins:
    // matches at (40,10), (90,12) and (90,14) give (90,14).
    QPoint found;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(0x2f, 0x80, 0xed) && x >= found.x()) found = QPoint(x, y);
    return found;
}

// A left click as the X server delivers it, into another program's window.
void clickInWindow(WId window, QPoint at) {
    // Qt's test functions deliver clicks to widgets of this process only. The page's window
    // belongs to another program, so the events have to go through the X server.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t *c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The pointer's move is sent first, so that the press comes at a place the window already
    // knows the pointer to be.
    xcb_motion_notify_event_t motion{};
    motion.response_type = XCB_MOTION_NOTIFY;
    motion.root = root;
    motion.event = xcb_window_t(window);
    // `at` counts from the window's top left corner. X events carry coordinates as 16-bit numbers,
    // hence the casts.
    motion.event_x = motion.root_x = int16_t(at.x());
    motion.event_y = motion.root_y = int16_t(at.y());
    motion.same_screen = 1;
    xcb_send_event(c, false, xcb_window_t(window), XCB_EVENT_MASK_POINTER_MOTION, reinterpret_cast<const char *>(&motion));
    // A click is a press followed by a release at the same point.
    for (uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)}) {
        xcb_button_press_event_t e{};
        e.response_type = type;
        e.detail = 1;
        e.root = root;
        e.event = xcb_window_t(window);
        e.event_x = e.root_x = int16_t(at.x());
        e.event_y = e.root_y = int16_t(at.y());
        // The state tells which buttons were down just before the event: none at the press, the
        // left one at the release.
        e.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
        e.same_screen = 1;
        // The mask selects the receivers: clients that asked for this kind of event on the window.
        // Press and release have different masks.
        xcb_send_event(c, false, xcb_window_t(window),
                       type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                       reinterpret_cast<const char *>(&e));
    }
    // xcb collects requests in a buffer; without the flush the click could stay in this process.
    xcb_flush(c);
}

bool running(const QString &pid) {
    return vorlan::testing::processRunning(pid.toLongLong());
}

TEST_F(HostedPagesTest, FaqShownByItsOwnProgramWhichEndsWhenHidden) {
    // Made before the tab and so destroyed after it, which keeps the short delay in force for the
    // tab's whole life.
    ShortReleaseDelay shortDelay;
    ui::Palette::shared().setAppearance(ui::Appearance::Light);
    const auto shown = shownTab();
    SupportViewController1 &tab = *shown;
    ASSERT_TRUE(waitForHostedPage(tab)) << "the program showed no FAQ";
    EXPECT_EQ(tab.faqWebView(), nullptr) << "no web view in this process";
    HostedFaqView *page = tab.hostedFaqView();
    EXPECT_EQ(page->url().host(), QStringLiteral("127.0.0.1")) << "the stack's authority was handed over";
    EXPECT_TRUE(faqRequestedWithTheme("light")) << "the FAQ carries the application parameters";

    // The page is in the pane, and a click on its partner link opens the browser.
    QImage shot;
    QPoint link;
    const QString picture = screenshotPath(QStringLiteral("tab-faq-hosted"));
    // Each round takes a new picture and searches it, and the last round's picture and point stay
    // in `shot` and `link`. This wait is needed besides the one above, as the title can be known
    // before the page is painted.
    const bool onTheScreen = spinUntil([&] { return !(link = lastLink(shot = onScreen(tab))).isNull(); }, std::chrono::seconds(20));
    // Saved before the ASSERT, so that a failed run also leaves a picture of what was on the
    // screen.
    EXPECT_TRUE(shot.save(picture));
    ASSERT_TRUE(onTheScreen) << "the page is not on the screen: " << picture.toStdString();
    const QWidget *window = tab.findChild<QWidget *>(QStringLiteral("pageWindow"));
    ASSERT_NE(window, nullptr);
    const QUrl before = page->url();
    // `link` is a point in the tab, the click needs one in the page's window, so the window's
    // position in the tab is taken off. A link at (400,300) with the window at (20,60) is clicked
    // at (380,240).
    clickInWindow(page->pageWindow(), link - window->mapTo(&tab, QPoint(0, 0)));
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }, std::chrono::seconds(10))) << "the click opened nothing";
    EXPECT_EQ(opened.front(), QUrl("https://elsewhere.invalid/page"));
    QTest::qWait(300);
    EXPECT_EQ(page->url(), before) << "the pane stays on the FAQ";

    // Hidden longer than the delay: the program ends, its page processes with it.
    const QString program = QString::number(page->processId());
    // Noted while the program still runs. Once the view is gone there is nobody left to ask for
    // the process ids.
    const QStringList renderers = renderersOf(page->processId());
    EXPECT_FALSE(renderers.isEmpty());
    tab.selectPane(1);
    EXPECT_TRUE(spinUntil([&] { return tab.hostedFaqView() == nullptr; }, std::chrono::seconds(5)));
    EXPECT_TRUE(spinUntil(
        [&] {
            // Looks at the ids noted before instead of calling renderersOf again: when the program
            // has ended, a renderer left behind gets another parent and would no longer be found
            // below it.
            bool any = running(program);
            for (const QString &renderer : renderers)
                any |= running(renderer);
            return !any;
        },
        std::chrono::seconds(20)))
        << "the program or its page processes are still there";

    // Shown again: a new program shows the FAQ as the first did.
    tab.selectPane(0);
    ASSERT_TRUE(waitForHostedPage(tab));
    EXPECT_NE(QString::number(tab.hostedFaqView()->processId()), program);

    // The whole tab hidden counts too (another tab, the window closed).
    const QString second = QString::number(tab.hostedFaqView()->processId());
    // The id must be read before hiding, since hiding takes the view away.
    tab.hide();
    EXPECT_TRUE(spinUntil([&] { return !running(second); }, std::chrono::seconds(20)));
}

// A program that ended by itself is started again when the pane shows.
TEST_F(HostedPagesTest, PaneStartsTheProgramAgainAfterItEnded) {
    const auto shown = shownTab();
    SupportViewController1 &tab = *shown;
    ASSERT_TRUE(waitForHostedPage(tab));
    const qint64 first = tab.hostedFaqView()->processId();
    ::kill(pid_t(first), SIGKILL);
    // The view outlives its program, and only running() tells that the program is gone. Without
    // this wait the pane could be shown again before the end was noticed.
    ASSERT_TRUE(spinUntil([&] { return !tab.hostedFaqView()->running(); }, std::chrono::seconds(10)));
    // The end of the program alone starts nothing. Showing the pane does, so the test goes away
    // and comes back.
    tab.selectPane(1);
    tab.selectPane(0);
    ASSERT_TRUE(waitForHostedPage(tab));
    EXPECT_NE(tab.hostedFaqView()->processId(), first);
}

// A program that cannot be started leaves the page to a web view in this process.
TEST_F(HostedPagesTest, PageInTheApplicationWhenTheProgramCannotStart) {
    // Makes a file that exists and may be executed but holds nothing the system can run, so the
    // failure comes from starting it and not from looking for it.
    QTemporaryDir folder;
    QFile fake(folder.filePath(QStringLiteral("vorlan-help-pages")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a program\n");
    // Linux refuses to run a file that is still open for writing, so it is closed first.
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("VORLAN_HELP_PAGES_PROGRAM", QFile::encodeName(fake.fileName()));
    const auto shown = shownTab();
    SupportViewController1 &tab = *shown;
    const bool inProcess = spinUntil([&] { return tab.faqWebView() != nullptr; }, std::chrono::seconds(10));
    // Removed before the ASSERT: a failure there leaves the test at once, and the variable would
    // then send later tests to the fake program.
    qunsetenv("VORLAN_HELP_PAGES_PROGRAM");
    ASSERT_TRUE(inProcess);
    EXPECT_EQ(tab.hostedFaqView(), nullptr);
    ASSERT_TRUE(waitForLoad(tab.faqWebView()));
    EXPECT_EQ(tab.faqWebView()->title(), QStringLiteral("Vorlan VPN Help"));
}

TEST_F(WebPagesTest, WebSignInSheetHandsTheRedirectOver) {
    OAuthWebViewController sheet(nullptr, opener());
    sheet.willBecomeSheet = true;
    // Start page and redirect target are on the same host, so the sheet can tell them apart only
    // by the rest of the address.
    sheet.setStartURL(QUrl(QStringLiteral("https://%1/signin").arg(host)));
    sheet.setInterceptURLString(QStringLiteral("https://%1/callback").arg(host));
    QList<QUrl> intercepted;
    // Returning true says that the owner has taken the redirect. The sheet then stays on the
    // sign-in page, as checked below.
    sheet.onIntercept = [&intercepted](const QUrl &url) {
        intercepted.append(url);
        return true;
    };
    int cancels = 0;
    sheet.onWillCancel = [&cancels] { ++cancels; };
    sheet.show();
    // The cover hides the page until it has loaded; only then do the title and the button exist.
    ASSERT_TRUE(spinUntil([&] { return !sheet.loadingCoverShown(); }, std::chrono::seconds(60)));
    EXPECT_EQ(sheet.webView()->title(), QStringLiteral("Sign in"));
    sheet.webView()->page()->runJavaScript(QStringLiteral("document.getElementById('continue').click();"));
    ASSERT_TRUE(spinUntil([&] { return !intercepted.isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(intercepted.front().path(), QStringLiteral("/callback"));
    EXPECT_EQ(intercepted.front().query(), QStringLiteral("code=help-code"));
    // Time in which a redirect that was loaded after all would change the address.
    QTest::qWait(300);
    EXPECT_EQ(sheet.webView()->url().path(), QStringLiteral("/signin")) << "the redirect is not loaded";
    EXPECT_TRUE(opened.isEmpty());
    sheet.close();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(sheet.isVisible()) << "the owner closes the window";
    // close() only reported the cancel and left the window open, so the test hides it in the
    // owner's place.
    sheet.hide();
}

TEST_F(WebPagesTest, AddonDialogShowsItsPageAndEndsWithTheButtonsCodes) {
    // A click ends the dialog with a result, so each button gets a new one: "getButton" ends with
    // kGet, "cancelButton" with kCancel.
    for (const char *button : {"getButton", "cancelButton"}) {
        AddonDialog dialog(QUrl(QStringLiteral("https://%1/Home/Support").arg(host)), opener());
        // Already true before the dialog is shown, so the wait below cannot end before the load
        // has begun.
        EXPECT_TRUE(dialog.loading());
        dialog.show();
        ASSERT_TRUE(spinUntil([&] { return !dialog.loading(); }, std::chrono::seconds(60)));
        EXPECT_EQ(dialog.webView()->url().path(), QStringLiteral("/Home/Support"));
        dialog.findChild<QPushButton *>(QString::fromLatin1(button))->click();
        EXPECT_EQ(dialog.result(), QString::fromLatin1(button) == QLatin1String("getButton") ? AddonDialog::kGet
                                                                                             : AddonDialog::kCancel);
    }
}

// Runs its tests once for each pair of language and appearance. The pair also makes the ending of
// the file names: ("pl", true) gives "pl-dark" and ("en", false) gives "en", so the runs do not
// overwrite each other's pictures.
class SupportScreenshots : public WebPagesTest, public ::testing::WithParamInterface<std::tuple<const char *, bool>> {
protected:
    void SetUp() override {
        WebPagesTest::SetUp();
        if (IsSkipped()) return;
        language = QString::fromLatin1(std::get<0>(GetParam()));
        ASSERT_TRUE(translator.load(QStringLiteral(":/vorlan/translations/Localizable_%1.qm").arg(language)));
        // Installed before the test makes its first widget, so that their texts are looked up in
        // the chosen language from the start.
        QCoreApplication::installTranslator(&translator);
        ui::Palette::shared().setAppearance(std::get<1>(GetParam()) ? ui::Appearance::Dark : ui::Appearance::Light);
        suffix = language + (std::get<1>(GetParam()) ? QStringLiteral("-dark") : QString());
        // Tickets here are refused at once (no API server in these pictures).
        tickets.makeModel = [this] {
            return SupportTicketModel(std::make_shared<foundation::User>(defaults), defaults,
                                      [](const api::ParameterChanges &, std::function<void(Result<TicketReply>)> done) {
                                          done(Error{QStringLiteral("VORLANVPNError"), 500, QStringLiteral("refused")});
                                      });
        };
    }
    // Translator, palette and page mode belong to the whole process; left as they are, they would
    // carry this run's language and colours into the next test.
    void TearDown() override {
        SupportViewController1::setPagesOutOfProcess(false);
        QCoreApplication::removeTranslator(&translator);
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        WebPagesTest::TearDown();
    }
    QTranslator translator;
    QString language, suffix;
};

TEST_P(SupportScreenshots, TabFormAndTroubleshooting) {
    // The FAQ as the application shows it on X11: through the pages' program.
    SupportViewController1::setPagesOutOfProcess(HostedFaqView::canEmbed());
    SupportViewController1 tab(tickets, opener());
    tab.resize(720, 500);
    tab.show();
    if (HostedFaqView::canEmbed()) {
        ASSERT_TRUE(waitForHostedPage(tab));
        QImage shot;
        // The pictures are taken from the screen here because save() would not show the other
        // program's page. `shot` keeps the last one, taken once the links were painted.
        EXPECT_TRUE(spinUntil([&] { return !lastLink(shot = onScreen(tab)).isNull(); }, std::chrono::seconds(20)));
        EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("tab-") + suffix)));
    } else {
        ASSERT_TRUE(spinUntil([&] { return tab.faqWebView() != nullptr; }, std::chrono::seconds(5)));
        EXPECT_TRUE(waitForLoad(tab.faqWebView()));
        save(tab, QStringLiteral("tab-") + suffix);
    }

    tab.showSupportTicketForm();
    // The form is put into the container some time after the call, so wait for it before typing
    // into it.
    ASSERT_TRUE(spinUntil([&] { return tab.containerChild() == tab.submitTicketNewViewController(); },
                          std::chrono::seconds(5)));
    tab.submitTicketNewViewController()->textView()->setPlainText(QStringLiteral("The tunnel drops every hour."));
    tab.selectPane(1);
    save(tab, QStringLiteral("ticket-form-") + suffix);
    // A refused send: the message stays and the form says so.
    tab.submitTicketNewViewController()->submitClicked();
    EXPECT_FALSE(tab.submitTicketNewViewController()->errorText().isEmpty());
    save(tab, QStringLiteral("ticket-error-") + suffix);

    tab.showReportBugForm();
    QTest::qWait(50);
    tab.selectPane(2);
    save(tab, QStringLiteral("bug-report-") + suffix);

    // A troubleshooting screen: the account could not be checked, protocol
    // fixed by the user, a support article of the error offered.
    foundation::User user(defaults);
    // Protocol switched off and no dedicated IP stored: together with the unanswered check, which
    // counts as active, this leads to switchProtocol.
    foundation::PreservedPreferences(defaults, user).setAutomaticProtocol(false);
    defaults->setString(QStringLiteral("AppPreference.onGoingConnectionId"), QStringLiteral("attempt-1"));
    // All parts work on the same `defaults`, so the page reads the attempt id and the protocol
    // setting stored above.
    TroubleshootModel::Collaborators c;
    c.appPreference = std::make_shared<foundation::AppPreferences>(defaults);
    c.user = std::make_shared<foundation::User>(defaults);
    c.preservedPreference = std::make_shared<foundation::PreservedPreferences>(defaults, *c.user);
    c.eventTracker = analytics::EventTracker::makeDefault();
    c.loginCheck = [](const api::ParameterChanges &, std::function<void(Result<LoginReply>)> done) {
        done(Error{QStringLiteral("URLError"), -1009, QStringLiteral("offline")});
    };
    TroubleshootEnvironment env;
    TroubleshootViewController page(std::make_unique<TroubleshootModel>(std::move(c)), env);
    AppError error;
    error.url = QStringLiteral("https://support.vorlan.example/hc/en-us");
    page.setError(error);
    page.errorDidChange();
    page.resize(560, 420);
    page.show();
    // Showing the page is enough to start the check, and the callback answers at once, so the
    // screen is chosen by the time show() returns.
    EXPECT_EQ(page.screen(), TroubleshootScreen::switchProtocol);
    save(page, QStringLiteral("troubleshoot-") + suffix);
}

// Every troubleshooting screen, to check that each text fits.
TEST_P(SupportScreenshots, EveryTroubleshootingScreen) {
    using Status = foundation::User::Status;
    // Three rows have the same active account, and the flags tell them apart: a dedicated IP gives
    // contact-support, automatic protocol gives active, neither gives switch-protocol.
    const struct {
        const char *name;
        std::optional<Status> status; // none: the signed-in account is not listed
        bool automatic, dedicated;
    } screens[] = {
        {"expired", Status::Expired, true, false},   {"disabled", Status::Disabled, true, false},
        {"invalid", std::nullopt, true, false},      {"contact-support", Status::Active, true, true},
        {"active", Status::Active, true, false},     {"switch-protocol", Status::Active, false, false},
    };
    int attempt = 0;
    for (const auto &s : screens) {
        auto user = std::make_shared<foundation::User>(defaults);
        user->setVpnUsername(QStringLiteral("vpn-a"));
        foundation::PreservedPreferences(defaults, *user).setAutomaticProtocol(s.automatic);
        std::optional<foundation::LastConnection> last;
        if (s.dedicated) {
            last.emplace();
            last->selectedInterface = foundation::selectedInterfaceRawValues().front();
            last->connectVia = foundation::connectViaRawValues().front();
            last->selectedInterfaceScreen = foundation::selectedInterfaceScreenRawValues().front();
            last->connectionInitiatedBy = foundation::connectionInitiatedByRawValues().front();
            last->server = inventory::Server::make(QStringLiteral("d1"), inventory::ServerType::DedicatedIp,
                                                   QStringLiteral("DE"), QStringLiteral("Dedicated"));
        }
        // Written for each row, also with no value: otherwise the dedicated IP of contact-support
        // would stay stored and turn the rows after it into the same screen.
        foundation::setEncodedLastConnection(*defaults, last,
                                             QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
        // Each page needs a stored attempt id to make its check; the rows use 1 to 6.
        defaults->setString(QStringLiteral("AppPreference.onGoingConnectionId"), QString::number(++attempt));
        TroubleshootModel::Collaborators c;
        c.appPreference = std::make_shared<foundation::AppPreferences>(defaults);
        c.user = user;
        c.preservedPreference = std::make_shared<foundation::PreservedPreferences>(defaults, *user);
        c.eventTracker = analytics::EventTracker::makeDefault();
        const std::optional<Status> status = s.status;
        c.loginCheck = [status](const api::ParameterChanges &, std::function<void(Result<LoginReply>)> done) {
            LoginReply reply;
            LoginReply::Username account;
            // The row without a status lists an active account under another name, so its invalid
            // screen comes from the missing name and not from a bad status.
            account.username = status ? QStringLiteral("vpn-a") : QStringLiteral("vpn-other");
            account.status = status.value_or(Status::Active);
            reply.usernames.append(account);
            done(reply);
        };
        TroubleshootViewController page(std::make_unique<TroubleshootModel>(std::move(c)), TroubleshootEnvironment{});
        page.resize(560, 420);
        page.show();
        // The row's name and the run's ending go into the file name, for example
        // "support-troubleshoot-contact-support-pl-dark.png".
        save(page, QStringLiteral("troubleshoot-%1-").arg(QString::fromLatin1(s.name)) + suffix);
    }
}

// Two languages times two appearances give four runs of each of the two tests, eight in all.
INSTANTIATE_TEST_SUITE_P(Looks, SupportScreenshots,
                         ::testing::Combine(::testing::Values("en", "pl"), ::testing::Bool()),
                         [](const auto &info) {
                             // googletest allows only letters, digits and underscores in these
                             // names, so this is "pl_dark" where the file names have "pl-dark".
                             return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_dark" : "_light");
                         });

} // namespace
} // namespace vorlan::support

// Qt WebEngine has to be prepared before the application object exists, so this call must stay
// ahead of the one that runs the tests.
int main(int argc, char **argv) {
    vorlan::support::prepareWebEngine();
    return vorlan::testing::runOnVirtualDisplay(argc, argv, /*withTray=*/false, vorlan::support::skipReason);
}
