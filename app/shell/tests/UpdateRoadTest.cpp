// The update road through the screens against the local API server over
// HTTPS: the About pane's check finds a newer version with automatic checks
// off, the routing screen shows the offer as required, and Install now
// downloads, verifies and hands the package to a recording installer; a
// tampered package and a wrong signature are refused with their texts;
// Remind me later leaves the update tab.
#include "app/account/AccountApi.h"
#include "app/account/VORLANVPNService.h"
#include "app/api/ApiEnvironment.h"
#include "app/api/ApiSettings.h"
#include "app/settings/AboutViewController.h"
#include "app/settings/UpdateCheck.h"
#include "app/settings/UpdateViewController.h"
#include "app/settings/tests/ReleaseSigner.h"
#include "app/shell/Screens.h"
#include "app/shell/tests/ShellFixture.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/ApiTestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

namespace vorlan::shell {
namespace {

using settings::test_support::sha256Hex;
using settings::test_support::Signer;
using vorlan::testing::ApiTestServer;

// Joins the About pane, the routing screen and the update screen to one networking object and one
// local server. Installing, relaunching and quitting are replaced by lambdas that record the call
// or do nothing, so a test reads the outcome from installed, relaunches and updateAlerts.
class UpdateRoadTest : public test_support::ShellTest {
protected:
    void SetUp() override {
        // Comes first: preference, vpn, user and appPreferences, used below, belong to the base
        // fixture.
        ShellTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        const auto pki = vorlan::testing::makeTestPki(dir.path().toStdString());
        ASSERT_TRUE(pki.has_value());
        // The port is known only once the server runs, so the host text and offer() have to come
        // after this.
        ASSERT_TRUE(server.start(*pki));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        api::ApiSettings apiSettings = api::ApiSettings::builtIn();
        apiSettings.gatewayHost = host;
        apiSettings.objectStorageHost = host;
        apiSettings.contentDeliveryHost = host;
        api::ApiSettings::setCurrent(apiSettings);
        api::ApiEnvironment env = api::ApiEnvironment::defaults();
        // Lower than the 3.0.1 that offer() announces, which is what makes the offer a newer
        // version. The same 2.9 is repeated in the update model, the About pane and the result
        // handler below; change them together.
        env.shortVersion = [] { return QStringLiteral("2.9"); };
        env.versionAndBuild = [] { return QStringLiteral("2.9 (57)"); };
        env.releaseCode = [] { return QStringLiteral("PRODUCTION"); };
        env.applicationIdentifier = [] { return QStringLiteral("com.vorlan.vpn.mac"); };
        env.preferredLanguageCode = [] { return QStringLiteral("en"); };
        env.trackApiResponseTime = [](const QVariantMap &) {};
        api::ApiEnvironment::setCurrent(env);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Replaces the list of authorities instead of adding to it, so connections of this
        // networking object are verified against the test authority alone.
        ssl.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pki->caPem)));
        networking.setSslConfiguration(ssl);
        // Shorter than the 15 seconds of spinUntil(), so a stalled transfer ends as a failed
        // request before the test gives up waiting.
        networking.setTransferTimeout(std::chrono::seconds(10));
        networking.setDownloadDirectory(dir.filePath(QStringLiteral("Downloads")));

        // 204800 bytes. The expected package is built from this same size, so the hash and the
        // signature below match what the server sends only if both stay in step.
        server.downloadSize = 200 * 1024;
        package = QByteArray::fromStdString(ApiTestServer::packageBytes(server.downloadSize));
        // Signed with the key whose public half goes into releasePublicKeyPem below; a signature
        // from another key has to be refused.
        server.setPackageSignature(release.sign(package).toStdString());
        offer(sha256Hex(package));
        preference->setAutomaticallyCheckForUpdate(false);

        alerts = std::make_shared<ui::RecordingAlertPresenter>();
        settings::UpdateScreenEnvironment screenEnv;
        // A reference, so the assignments below fill the model part of screenEnv before it is
        // passed to the screen.
        settings::UpdateEnvironment &m = screenEnv.model;
        m.networking = &networking;
        m.vpnStatus = [this] { return vpn->status; };
        // Stored as "title | message", the form in which the refusal test writes its expected
        // texts.
        m.showInfo = [this](const QString &title, const QString &message) {
            updateAlerts << title + " | " + message;
        };
        m.track = [](analytics::AnalyticsEvent, const QVariantMap &) {};
        m.currentVersion = [] { return QStringLiteral("2.9"); };
        m.preferences = preference;
        m.releasePublicKeyPem = release.publicPem();
        // Reads the whole file during the call, so the later comparison does not depend on the
        // file staying in place. The lock allows the call to come from another thread, and Ok
        // tells the model that the installation succeeded.
        m.install = [this](const QString &path) -> Status {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            std::lock_guard lock(mutex);
            installed.emplace_back(path, file.readAll());
            return Ok{};
        };
        m.relaunch = [this] { ++relaunches; };
        m.quit = [] {};
        screenEnv.openUrl = [](const QUrl &) {};
        auto update = std::make_unique<settings::UpdateViewController>(screenEnv);
        // Taken before the unique_ptr moves into the routing screen, which owns the update screen
        // from then on. The pointer is valid only until routing is reset in TearDown.
        updateScreen = update.get();

        InitialModel::Collaborators c = shellEnvironment(alerts)->modelCollaborators();
        auto main = std::make_unique<QWidget>();
        routing = std::make_unique<InitialViewController>(std::make_unique<InitialModel>(std::move(c)),
                                                          std::make_unique<QWidget>(), std::move(main),
                                                          std::move(update), alerts, preference);
        routing->model().addObservers();
        routing->resize(750, 500);
        routing->show();

        settings::AboutEnvironment aboutEnv;
        aboutEnv.version = [] { return QStringLiteral("2.9"); };
        aboutEnv.openUrl = [](const QUrl &) {};
        // Every press of the button builds a new check. Its request goes over the same networking
        // object as the download, and its VPN status is read at the time of asking.
        aboutEnv.checkForUpdate = [this] {
            settings::ManualUpdateCheck check;
            check.vpnStatus = [this] { return vpn->status; };
            check.alerts = alerts;
            check.request = [this](std::function<void(settings::ManualUpdateCheck::Reply)> done) {
                account::AccountApi::overNetworking(&networking)->checkUpdate(std::move(done));
            };
            check.handleResult = [this](const settings::ManualUpdateCheck::Reply &reply) {
                // Nothing here calls the routing screen. The reply goes to the service together
                // with the app preferences, and the tests wait for the tab to change as a result.
                account::VORLANVPNService::handleUpdateCheckResult(reply, false, *appPreferences,
                                                                   QStringLiteral("2.9"),
                                                                   [](settings::ManualUpdateCheck::Reply) {});
            };
            check.preferences = preference;
            check.run();
        };
        about = std::make_unique<settings::AboutViewController>(aboutEnv);
    }
    void TearDown() override {
        // The screens go first, since their callbacks use members of this fixture and the update
        // model holds a plain pointer to networking.
        about.reset();
        routing.reset();
        // Also reached after a test that has stopped the server itself, so stop() has to bear a
        // second call.
        server.stop();
        // The installer is given a path outside the fixture's download directory, so the temporary
        // directory's own cleanup does not cover it. The whole parent folder is removed, which
        // requires that it holds nothing but the package.
        for (const auto &[path, content] : installed)
            QDir(QFileInfo(path).path()).removeRecursively();
        // Both settings are shared by the process; left in place, they would point later tests at
        // a server that is gone.
        api::ApiEnvironment::setCurrent(api::ApiEnvironment::defaults());
        api::ApiSettings::setCurrent(api::ApiSettings::builtIn());
        ShellTest::TearDown();
    }
    void offer(const QString &hash) {
        server.setUpdateReply(QJsonObject{
            {"device", "mac"},
            {"version", "3.0.1"},
            {"release_note_url", "https://www.example.test/notes/3.0.1"},
            {"app_binary_url",
             QStringLiteral("https://localhost:%1/VORLAN/macOS/VORLANVPN.pkg").arg(server.port())},
            {"app_hash", hash}});
    }
    bool spinUntil(const std::function<bool()> &done) {
        // Replies and signals arrive only while events are processed, so the wait has to keep the
        // loop turning instead of sleeping.
        QDeadlineTimer deadline(15000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Asked once more, so a condition met in the last round before the deadline still counts.
        return done();
    }
    void checkFromAbout() {
        // Starts from the main tab, so that a later wait for the update tab sees a real change and
        // not the tab left by an earlier check.
        routing->setCurrentIndex(int(InitialTab::Main));
        QTest::mouseClick(about->findChild<QPushButton *>(QStringLiteral("btnCheckForUpdate")),
                          Qt::LeftButton);
    }
    // Presses Install now and waits until the package was handled.
    void install() {
        // Set by the signal below. The connection is made before the click, or a quick finish
        // could be missed.
        bool finished = false;
        auto connection =
            QObject::connect(&updateScreen->model(), &settings::UpdateModel::verificationFinished,
                             [&finished] { finished = true; });
        QTest::mouseClick(updateScreen->findChild<QPushButton *>(QStringLiteral("btnInstallNow")),
                          Qt::LeftButton);
        // Either end is enough: the signal, or an alert telling of a refusal. Without the second,
        // a refusal that sent no signal would run into the deadline.
        EXPECT_TRUE(spinUntil([&] { return finished || !updateAlerts.isEmpty(); }));
        // The lambda refers to the local variable finished, so the connection must not outlive
        // this call.
        QObject::disconnect(connection);
    }

    // Declared first and therefore destroyed last, after the members that work with files in it.
    QTemporaryDir dir;
    ApiTestServer server;
    api::Networking networking;
    Signer release;
    QByteArray package;
    std::shared_ptr<ui::RecordingAlertPresenter> alerts;
    settings::UpdateViewController *updateScreen = nullptr;
    std::unique_ptr<InitialViewController> routing;
    std::unique_ptr<settings::AboutViewController> about;
    QStringList updateAlerts;
    std::mutex mutex;
    std::vector<std::pair<QString, QByteArray>> installed;
    int relaunches = 0;
};

TEST_F(UpdateRoadTest, AManualCheckWithAutomaticChecksOffShowsTheRequiredUpdateAndInstallsAVerifiedPackage) {
    checkFromAbout();
    ASSERT_TRUE(spinUntil([&] { return routing->currentIndex() == int(InitialTab::Update); }));
    // The first alert is the sheet shown while searching; front() is used because others may
    // follow it.
    EXPECT_EQ(alerts->requests.front().request.identifier, QStringLiteral("updateSearch"));
    EXPECT_GE(alerts->dismissCount, 1); // the search sheet ended
    EXPECT_TRUE(updateScreen->forceUpdate());
    // isVisibleTo() asks whether the label would show if the update screen did, leaving aside the
    // state of the windows around it.
    EXPECT_TRUE(updateScreen->findChild<QLabel *>(QStringLiteral("lblForced"))->isVisibleTo(updateScreen));
    EXPECT_EQ(updateScreen->availableVersion(), QStringLiteral("3.0.1"));
    EXPECT_FALSE(preference->manuallyCheckForUpdate()); // answered by the offer on screen

    install();
    EXPECT_TRUE(updateAlerts.isEmpty()) << updateAlerts.join('\n').toStdString();
    ASSERT_EQ(installed.size(), 1u);
    // Compares all the bytes, so a cut or altered download would fail here even if it had passed
    // the model's own checks.
    EXPECT_EQ(installed[0].second, package);
    // The installer must get the package from somewhere other than the folder it was downloaded
    // to.
    EXPECT_FALSE(installed[0].first.startsWith(dir.filePath(QStringLiteral("Downloads"))));
    EXPECT_EQ(relaunches, 1);
}

TEST_F(UpdateRoadTest, ATamperedPackageAndAWrongSignatureAreRefusedWithTheirTexts) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString alert;
    };
    // Each case breaks one thing and leaves the other good. The first announces the hash of other
    // bytes under a valid signature; the second keeps the right hash but signs with a new Signer,
    // whose key is not the one the model knows.
    const std::vector<Case> cases = {
        {"tampered package", [&] { offer(sha256Hex("another package")); },
         QStringLiteral(
             "Update file does not match | The downloaded update file is not the expected file, so "
             "installation was not started. Please try again or download Vorlan VPN from the "
             "official website.")},
        {"wrong signature", [&] { server.setPackageSignature(Signer().sign(package).toStdString()); },
         QStringLiteral("Update could not be verified | The update's signature could not be verified as an "
                        "approved Vorlan installer, so installation was not started. Please try again or "
                        "download Vorlan VPN from the official website.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores a good offer and signature before each case; otherwise the wrong hash of the
        // first would still be there in the second and hide the signature check.
        offer(sha256Hex(package));
        server.setPackageSignature(release.sign(package).toStdString());
        c.arrange();
        updateAlerts.clear();
        // Puts off the offer left by the round before. In the first round the click comes before
        // any offer.
        QTest::mouseClick(updateScreen->findChild<QPushButton *>(QStringLiteral("btnRemindMeLater")),
                          Qt::LeftButton);
        checkFromAbout();
        ASSERT_TRUE(spinUntil([&] { return routing->currentIndex() == int(InitialTab::Update); }));
        install();
        // Exactly one, so a refusal that also raised a second message would fail.
        ASSERT_EQ(updateAlerts.size(), 1);
        EXPECT_EQ(updateAlerts[0], c.alert);
        // Neither case may reach the installer, and as installed is not cleared between rounds,
        // this covers the earlier ones as well.
        EXPECT_TRUE(installed.empty());
        EXPECT_EQ(relaunches, 0);
    }
}

TEST_F(UpdateRoadTest, RemindMeLaterLeavesTheUpdateTab) {
    checkFromAbout();
    ASSERT_TRUE(spinUntil([&] { return routing->currentIndex() == int(InitialTab::Update); }));
    // Statuses do not move the update tab; only its own action leaves it.
    routing->route({InitialStatus::LoggedOut, {}});
    EXPECT_EQ(routing->currentIndex(), int(InitialTab::Update));
    QTest::mouseClick(updateScreen->findChild<QPushButton *>(QStringLiteral("btnRemindMeLater")),
                      Qt::LeftButton);
    EXPECT_EQ(routing->currentIndex(), int(InitialTab::SignIn)); // signed out
    // The same button now has to lead elsewhere: signed out it went to the sign-in tab, signed in
    // it goes to the main tab.
    user->setLoggedIn(true);
    checkFromAbout();
    ASSERT_TRUE(spinUntil([&] { return routing->currentIndex() == int(InitialTab::Update); }));
    QTest::mouseClick(updateScreen->findChild<QPushButton *>(QStringLiteral("btnRemindMeLater")),
                      Qt::LeftButton);
    EXPECT_EQ(routing->currentIndex(), int(InitialTab::Main));
}

TEST_F(UpdateRoadTest, AFailedCheckIsNotReportedAsUpToDate) {
    // Stopped before the check, so the request fails to connect and no reply is ever parsed.
    server.stop();
    checkFromAbout();
    // Two alerts are awaited: the search sheet comes first, the result after it.
    ASSERT_TRUE(spinUntil([&] { return alerts->requests.size() >= 2; }));
    EXPECT_EQ(alerts->requests.back().request.identifier, QStringLiteral("updateCheckFailed"));
    EXPECT_EQ(routing->currentIndex(), int(InitialTab::Main));
    // The flag has to be cleared after a failure too, or the request would stay pending with
    // nothing left to answer it.
    EXPECT_FALSE(preference->manuallyCheckForUpdate());
}

} // namespace
} // namespace vorlan::shell
