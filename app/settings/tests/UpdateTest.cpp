// The update road: the package checks (hash, detached Ed25519 signature, the
// private folder) and the update screen's model against a real HTTPS server on
// loopback, with a recording installer.
#include "app/settings/UpdateModel.h"
#include "app/settings/UpdatePackage.h"
#include "app/settings/tests/ReleaseSigner.h"
#include "testing/apiserver/ApiTestServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vorlan::settings {
namespace {

using vorlan::testing::ApiTestServer;

using test_support::Signer;
using test_support::sha256Hex;

// Returns the full path. The write is buffered, and the file is flushed and closed when `file`
// goes out of scope, so callers read complete content. EXPECT is used because ASSERT cannot stand
// in a function that returns a value.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return file.fileName();
}

TEST(UpdatePackageTest, TheHashMatchesOnlyAWellFormedHashOfTheFile) {
    QTemporaryDir dir;
    const QByteArray content = "package body";
    const QString path = writeFile(dir, "p.deb", content);
    const QString hash = sha256Hex(content);
    struct Case {
        QString expected;
        bool matches;
    };
    // A SHA-256 in hex has 64 digits. Letter case and surrounding white space are forgiven; 63
    // digits, 65 digits, a 64th character that is not hex, and an empty string must all fail, as
    // must a well-formed hash of other content.
    const std::vector<Case> cases = {
        {hash, true},
        {hash.toUpper(), true},
        {QStringLiteral("  ") + hash + QStringLiteral("\n"), true},
        {hash.left(63), false},
        {hash + QStringLiteral("0"), false},
        {hash.left(63) + QStringLiteral("g"), false},
        {sha256Hex("another body"), false},
        {QString(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(packageHashMatches(path, c.expected), c.matches) << c.expected.toStdString();
    // A file that cannot be opened counts as a mismatch, even when the expected hash is well
    // formed.
    EXPECT_FALSE(packageHashMatches(dir.filePath("missing.deb"), hash));
}

TEST(UpdatePackageTest, OnlyTheReleaseKeysSignatureOverThisPackageIsTrusted) {
    QTemporaryDir dir;
    // 3 * 1024 * 1024 + 17 is 3,145,745 bytes. The odd size leaves a partial last read for a chunk
    // of any even size, so a check that dropped the tail would fail here.
    const QByteArray content(3 * 1024 * 1024 + 17, 'x'); // more than one read chunk
    const QString path = writeFile(dir, "p.deb", content);
    const Signer release, stranger;
    const QByteArray good = release.sign(content);
    QByteArray flipped = good;
    // Turns over the lowest bit of one byte. The signature keeps its 64 bytes, so only the Ed25519
    // check itself can refuse it, not a length test.
    flipped[10] = char(flipped[10] ^ 1);
    struct Case {
        const char *name;
        QByteArray signature;
        QByteArray key;
        bool trusted;
    };
    // The signature may come as its 64 raw bytes or as base64 text with a line end. Each refused
    // row spoils one thing, either the signature or the key, and keeps the other good; an absent
    // or unreadable key must refuse even a good signature.
    const std::vector<Case> cases = {
        {"raw signature", good, release.publicPem(), true},
        {"base64 signature", good.toBase64() + "\n", release.publicPem(), true},
        {"another key's signature", stranger.sign(content), release.publicPem(), false},
        {"checked with another key", good, stranger.publicPem(), false},
        {"signature of other content", release.sign("other"), release.publicPem(), false},
        {"a changed bit", flipped, release.publicPem(), false},
        {"short signature", good.left(63), release.publicPem(), false},
        {"no key", good, QByteArray(), false},
        {"not a key", good, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(packageSignatureIsTrusted(path, c.signature, c.key), c.trusted) << c.name;
}

TEST(UpdatePackageTest, DownloadsMoveIntoAFolderOnlyThisUserCanEnter) {
    QTemporaryDir dir;
    const QString a = writeFile(dir, "a.deb", "a"), b = writeFile(dir, "a.deb.sig", "b");
    const auto folder = moveToPrivateFolder({a, b});
    ASSERT_TRUE(folder) << folder.error().message.toStdString();
    const QFileInfo info(folder.value());
    // Masks out the owner's bits and expects nothing to be left. A folder with mode 0700 passes;
    // 0750 would leave ReadGroup and ExeGroup and fail.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                    QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_TRUE(QFile::exists(folder.value() + "/a.deb") && QFile::exists(folder.value() + "/a.deb.sig"));
    // The files are moved, not copied: nothing may stay behind at the old paths, where it could be
    // mistaken for the checked package.
    EXPECT_FALSE(QFile::exists(a) || QFile::exists(b));
    // Removed by hand, since the test does not count on the private folder lying inside `dir`.
    QDir(folder.value()).removeRecursively();
}

TEST(UpdateFormatTest, TimeRemainingInEnglishAndPolish) {
    struct Case {
        const char *language;
        double seconds;
        const char *text;
    };
    // A part that is zero is left out (120 gives minutes only) unless the whole time is zero.
    // Polish needs three plural forms: 1 sekunda, 3 sekundy, 12 sekund. The last row is 1345
    // seconds and mixes two of them, as 22 takes the form of 2 to 4 while 25 does not.
    const std::vector<Case> cases = {
        {"en", 0, "0 seconds remaining"},
        {"en", 1, "1 second remaining"},
        {"en", 65, "1 minute, 5 seconds remaining"},
        {"en", 120, "2 minutes remaining"},
        {"pl", 1, "Pozostało: 1 sekunda"},
        {"pl", 3, "Pozostało: 3 sekundy"},
        {"pl", 12, "Pozostało: 12 sekund"},
        {"pl", 22 * 60 + 25, "Pozostało: 22 minuty, 25 sekund"},
    };
    for (const Case &c : cases) {
        QTranslator translator;
        ASSERT_TRUE(
            translator.load(QStringLiteral(":/vorlan/translations/Localizable_%1.qm").arg(c.language)));
        QCoreApplication::installTranslator(&translator);
        EXPECT_EQ(formatTimeRemaining(c.seconds), QString::fromUtf8(c.text))
            << c.language << " " << c.seconds;
        // Without this the previous language would stay installed as a fallback, and a string
        // lacking in the next one could be taken from it.
        QCoreApplication::removeTranslator(&translator);
    }
    // A time that is not a number, as an estimate without a known speed would give, yields no text
    // at all.
    EXPECT_TRUE(formatTimeRemaining(std::nan("")).isEmpty());
}

// The update screen's model over the real download client and a local HTTPS server.
class UpdateModelTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const auto pki = vorlan::testing::makeTestPki(dir.path().toStdString());
        ASSERT_TRUE(pki.has_value());
        ASSERT_TRUE(server.start(*pki));
        // Works on a copy of the default configuration and replaces its authorities with the test
        // one. The client still verifies the server's certificate, and the rest of the process
        // keeps its own settings.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pki->caPem)));
        networking.setSslConfiguration(ssl);
        // Shorter than the 15 s spinUntil waits by default, so a stalled transfer can end as a
        // reported failure before the test gives up waiting.
        networking.setTransferTimeout(std::chrono::seconds(10));
        networking.setDownloadDirectory(dir.filePath(QStringLiteral("Downloads")));
        // 307,200 bytes. The server and packageBytes are given the same size, so `package` is the
        // local copy from which the hash and the signature are made.
        server.downloadSize = 300 * 1024;
        package = QByteArray::fromStdString(ApiTestServer::packageBytes(server.downloadSize));
        server.setPackageSignature(release.sign(package).toStdString());

        UpdateEnvironment env;
        env.networking = &networking;
        // Reads the member at each call, so a test can change `vpnStatus` after the model is made.
        env.vpnStatus = [this] { return vpnStatus; };
        // Title and message are joined into one string; tests match the title with startsWith and
        // the message with endsWith or contains.
        env.showInfo = [this](const QString &title, const QString &message) {
            alerts << title + " | " + message;
        };
        env.track = [this](analytics::AnalyticsEvent event, const QVariantMap &p) {
            tracked.emplace_back(event, p);
        };
        env.currentVersion = [] { return QStringLiteral("1.0.0"); };
        env.preferences =
            std::make_shared<foundation::PreservedPreferences>(platform::UserDefaults::inMemory());
        env.releasePublicKeyPem = release.publicPem();
        // Content and permissions are read during the call, while the file is sure to be there.
        // The permissions recorded are those of the folder around the package, not of the package
        // itself.
        env.install = [this](const QString &path) -> Status {
            std::lock_guard lock(mutex);
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            installed.emplace_back(path, file.readAll(), QFileInfo(QFileInfo(path).path()).permissions());
            return Ok{};
        };
        env.relaunch = [this] { ++relaunches; };
        env.quit = [this] { ++quits; };
        // Kept before `env` is moved away. The fixture and the model share the same object, so
        // tests can set and read the install flag the model works with.
        preferences = env.preferences;
        model = std::make_unique<UpdateModel>(std::move(env));
        // Needs the started server, whose port goes into the address.
        model->downloadUrl =
            QStringLiteral("https://localhost:%1/VORLAN/macOS/VORLANVPN.pkg").arg(server.port());
        model->appHash = sha256Hex(package);
        model->setAvailableVersion(QStringLiteral("1.1.0"));
    }
    void TearDown() override {
        // The model goes first: it holds a pointer to `networking` and callbacks into this
        // fixture, and it must not see the server stop as a failed download.
        model.reset();
        server.stop();
        for (const auto &[path, content, permissions] : installed)
            QDir(QFileInfo(path).path()).removeRecursively();
    }

    // Runs the event loop on the test's own thread, since replies and queued signals are delivered
    // only there. Each pass takes at most 20 ms, and the last call of `done` counts a condition
    // met in the final pass.
    bool spinUntil(const std::function<bool()> &done, int ms = 15000) {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // Tells only that the check ended, not how: callers look at `alerts` and `installed` for the
    // outcome. False means the wait ran out.
    bool verified() {
        bool finished = false;
        QObject::connect(model.get(), &UpdateModel::verificationFinished, [&finished] { finished = true; });
        return spinUntil([&] { return finished; });
    }

    // `model` is declared last and so destroyed first, before the client, the server and the
    // folder it works with.
    QTemporaryDir dir;
    ApiTestServer server;
    api::Networking networking;
    Signer release;
    QByteArray package;
    int vpnStatus = 1;
    QStringList alerts;
    std::vector<std::pair<analytics::AnalyticsEvent, QVariantMap>> tracked;
    std::mutex mutex;
    std::vector<std::tuple<QString, QByteArray, QFile::Permissions>> installed;
    int relaunches = 0, quits = 0;
    std::shared_ptr<foundation::PreservedPreferences> preferences;
    std::unique_ptr<UpdateModel> model;
};

TEST_F(UpdateModelTest, AVerifiedPackageFromAPrivateFolderGoesToTheInstallerThenTheAppRelaunches) {
    model->startInstall();
    EXPECT_TRUE(model->downloading());
    ASSERT_TRUE(verified()) << alerts.join('\n').toStdString();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    ASSERT_EQ(installed.size(), 1u);
    const auto &[path, content, permissions] = installed.front();
    EXPECT_EQ(content, package);
    // The installer must be given the moved copy, not the file in the download folder.
    EXPECT_FALSE(path.startsWith(dir.filePath(QStringLiteral("Downloads"))));
    EXPECT_EQ(permissions & (QFile::WriteGroup | QFile::WriteOther | QFile::ExeOther), QFile::Permissions());
    EXPECT_EQ(relaunches, 1);
    EXPECT_FALSE(model->downloading());
    EXPECT_DOUBLE_EQ(model->downloadProgress(), 100.0);
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].first, analytics::AnalyticsEvent::UpdateStart);
    // The start event names its flag "forced", while the ignored event in the last test names it
    // "force". Both spellings are part of what is reported.
    EXPECT_EQ(tracked[0].second,
              (QVariantMap{
                  {"current", "1.0.0"}, {"available", "1.1.0"}, {"auto_update", true}, {"forced", false}}));
}

TEST_F(UpdateModelTest, ATamperedPackageOrAWrongSignatureNeverReachesTheInstaller) {
    struct Case {
        const char *name;
        std::function<void(UpdateModelTest &)> arrange;
        QString alertTitle;
    };
    // The first case keeps a good signature and spoils the hash; the other two keep the right
    // hash, so only the signature check can stop them. The differing titles show which check
    // refused.
    const std::vector<Case> cases = {
        {"hash of other content", [](UpdateModelTest &t) { t.model->appHash = sha256Hex("tampered"); },
         QStringLiteral("Update file does not match")},
        {"signed by another key",
         [](UpdateModelTest &t) { t.server.setPackageSignature(Signer().sign(t.package).toStdString()); },
         QStringLiteral("Update could not be verified")},
        {"signature of other content",
         [](UpdateModelTest &t) { t.server.setPackageSignature(t.release.sign("other").toStdString()); },
         QStringLiteral("Update could not be verified")},
    };
    const QString goodHash = model->appHash;
    for (const Case &c : cases) {
        alerts.clear();
        // The cases share one model and one server, so the good hash and signature are put back
        // before each `arrange` spoils one of them.
        model->appHash = goodHash;
        server.setPackageSignature(release.sign(package).toStdString());
        c.arrange(*this);
        model->startInstall();
        ASSERT_TRUE(verified()) << c.name;
        EXPECT_TRUE(installed.empty()) << c.name;
        ASSERT_EQ(alerts.size(), 1) << c.name;
        EXPECT_TRUE(alerts[0].startsWith(c.alertTitle)) << c.name << ": " << alerts[0].toStdString();
        EXPECT_EQ(relaunches, 0);
    }
}

TEST_F(UpdateModelTest, RefusalsAndFailuresSayWhatHappenedAndClearTheInstallFlag) {
    // Busy VPN: refused, and the flag does not outlive the refusal.
    vpnStatus = 3;
    // The refusal comes within the call, so the results are checked without running the event
    // loop.
    model->startInstall();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_FALSE(preferences->isInstallNow());
    EXPECT_FALSE(model->downloading());

    // No usable address.
    vpnStatus = 1;
    // A blank address, one that is not https, and one that is no usable URL all end in the same
    // message, before anything is downloaded.
    for (const QString &url :
         {QStringLiteral("   "), QStringLiteral("http://localhost/p.deb"), QStringLiteral("::")}) {
        alerts.clear();
        model->downloadUrl = url;
        model->startInstall();
        ASSERT_EQ(alerts.size(), 1) << url.toStdString();
        EXPECT_TRUE(alerts[0].endsWith(QStringLiteral("Unable to find the update download URL.")));
        EXPECT_FALSE(preferences->isInstallNow());
    }

    // No signature beside the package: a download failure, said.
    alerts.clear();
    server.setPackageSignature({});
    // The loop above left an unusable address; this one is good again, so the missing signature is
    // the only thing wrong.
    model->downloadUrl = QStringLiteral("https://localhost:%1/VORLAN/macOS/VORLANVPN.pkg").arg(server.port());
    model->startInstall();
    ASSERT_TRUE(spinUntil([&] { return !alerts.isEmpty(); }));
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("update.download.failed")) ||
                alerts[0].contains(QStringLiteral("could not be downloaded")))
        << alerts[0].toStdString();
    EXPECT_FALSE(preferences->isInstallNow());
    EXPECT_TRUE(installed.empty());
}

TEST_F(UpdateModelTest, CancelIsSilentAndALostNetworkCancelsWithOneAlert) {
    server.downloadChunkDelayMs = 50; // a download that is still running
    model->startInstall();
    // Waits for the first bytes, so that the cancel meets a running transfer and not one yet to
    // begin.
    ASSERT_TRUE(spinUntil([&] { return model->downloadProgress() > 0; }));
    model->cancelDownload();
    ASSERT_TRUE(spinUntil([&] { return !model->downloading(); }));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    EXPECT_FALSE(preferences->isInstallNow());

    // A second start on the same model also shows that a cancel leaves it ready for use.
    model->startInstall();
    ASSERT_TRUE(spinUntil([&] { return model->downloadProgress() > 0; }));
    // Ignored: reachable, or not a dictionary with "reachable".
    platform::NotificationCenter::defaultCenter().post(api::kReachabilityNotification,
                                                       QVariantMap{{QStringLiteral("reachable"), true}});
    platform::NotificationCenter::defaultCenter().post(api::kReachabilityNotification, QString());
    EXPECT_TRUE(model->downloading());
    platform::NotificationCenter::defaultCenter().post(api::kReachabilityNotification,
                                                       QVariantMap{{QStringLiteral("reachable"), false}});
    ASSERT_TRUE(spinUntil([&] { return !model->downloading(); }));
    // One more pass delivers what is still queued, so a second alert from the cancelled transfer
    // would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts.size(), 1) << alerts.join('\n').toStdString();
    EXPECT_TRUE(installed.empty());
}

TEST_F(UpdateModelTest, QuitAndRemindMeLaterClearTheFlagAndAreCounted) {
    bool reminded = false;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("RemindMeLaterClicked"), [&](const platform::Notification &) { reminded = true; });
    model->setForceUpdate(true);
    preferences->setIsInstallNow(true);
    model->remindMeLaterClicked();
    EXPECT_TRUE(reminded);
    EXPECT_FALSE(preferences->isInstallNow());
    // Set again because the reminder has just cleared it; otherwise the check after quitClicked
    // would prove nothing.
    preferences->setIsInstallNow(true);
    model->quitClicked();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(preferences->isInstallNow());
    const QVariantMap ignored{
        {"current", "1.0.0"}, {"force", true}, {"auto_update", true}, {"available", "1.1.0"}};
    ASSERT_EQ(tracked.size(), 2u);
    for (const auto &[event, properties] : tracked) {
        EXPECT_EQ(event, analytics::AnalyticsEvent::UpdateIgnored);
        EXPECT_EQ(properties, ignored);
    }
}

} // namespace
} // namespace vorlan::settings
