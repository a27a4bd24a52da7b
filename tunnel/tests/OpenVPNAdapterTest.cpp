// What the adapter refuses before a connection: profiles openvpn or the
// scramble option reject, directives outside our allow-list, credentials
// the management protocol cannot carry; and the private directories that
// killed tunnel programs left, removed by the next start.
#include "tunnel/OpenVPNAdapter.h"
#include "tunnel/PrivateFolder.h"
#include "tunnel/tests/TunnelFakes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vorlan::tunnel {
namespace {

// An absent error and an error without this key both give an empty string, so the message can be
// streamed into a failed check even when no error came back.
QString engineMessage(const std::optional<ProviderError> &error) {
    return error ? error->userInfo.value(kOpenVPNAdapterErrorMessageKey).toString() : QString();
}

// An empty result means the profile was accepted. The settings, verb 5 and nothing else, are the
// same as those of `base` in the prestart test below, whose "same command line" case depends on
// the two staying equal.
std::optional<ProviderError> apply(OpenVPNAdapter &adapter, const QByteArray &profile) {
    OpenVPNConfiguration config;
    config.fileContent = profile;
    config.settings = {{"verb", "5"}};
    return adapter.applyConfiguration(config);
}

TEST(OpenVPNAdapterTest, RefusedProfilesFailWithCodeOneAndTheReason) {
    // GTEST_SKIP leaves the test at once. Each test here opens with this check, because applying a
    // profile involves the real openvpn, which has the last word on what is accepted.
    if (!QFile::exists("/usr/sbin/openvpn")) GTEST_SKIP() << "openvpn is not installed";
    struct Case {
        QByteArray profile;
        QString reason; // contained in the engine's message
    };
    const std::vector<Case> cases = {
        {"client\ndev tun\nremote 198.19.0.1\nno-such-directive 1\n", "\"no-such-directive\" is not allowed"},
        // Allowed as a directive with its arguments, refused by openvpn itself.
        {"client\ndev tun\nremote 198.19.0.1\nkeepalive 10 5\n", "Options error:"},
        {"client\ndev tun\nremote 198.19.0.1\nscramble\n",
         "ERR_PROFILE_OPTION: option_error: option 'scramble' must have at least 2 arguments"},
        {"client\ndev tun\nremote 198.19.0.1\nscramble xormask\n",
         "ERR_PROFILE_OPTION: option_error: option 'scramble' must have at least 3 arguments"},
        {"client\ndev tun\nremote 198.19.0.1\nplugin /tmp/x.so\n", "\"plugin\" is not allowed"},
        // A proxy's credentials file is checked like every file a profile names.
        {"client\ndev tun\nproto tcp-client\nremote 198.19.0.1\nhttp-proxy 198.51.100.1 8080 /dev/zero\n",
         "profile line 5: 'http-proxy' names /dev/zero, not a regular file"},
        {"client\ndev tun\nremote 198.19.0.1\nsocks-proxy 198.51.100.1 1080 auth.txt\n",
         "profile line 4: 'socks-proxy' names auth.txt, not a regular file"},
    };
    for (const auto &c : cases) {
        OpenVPNAdapter adapter;
        const auto error = apply(adapter, c.profile);
        // The checks below dereference the error, so an accepted profile has to end the test here.
        ASSERT_TRUE(error) << c.profile.toStdString();
        EXPECT_EQ(error->error.code, 1);
        // Code and message are the same for every refusal. What tells the cases apart is only the
        // engine's text in userInfo.
        EXPECT_EQ(error->error.message, QStringLiteral("Failed to apply OpenVPN configuration."));
        EXPECT_TRUE(engineMessage(error).contains(c.reason)) << engineMessage(error).toStdString();
        EXPECT_FALSE(engineMessage(error).contains("/tmp/vorlan-tunnel-")); // no private paths
    }
}

// The steps share one adapter and their order matters: credentials before any profile, then the
// profile, then bad credentials, then good ones, and last the redaction that relies on the good
// ones.
TEST(OpenVPNAdapterTest, AnAcceptedProfileWaitsOnHoldAndCredentialsAreChecked) {
    if (!QFile::exists("/usr/sbin/openvpn")) GTEST_SKIP() << "openvpn is not installed";
    const QByteArray ca = "/etc/ssl/certs/ca-certificates.crt";
    // Files a profile names are checked, so without this bundle the profile would be refused for a
    // reason the test is not about.
    if (!QFile::exists(ca)) GTEST_SKIP() << "no CA bundle for the profile";
    OpenVPNAdapter adapter;
    EXPECT_EQ(adapter.provideCredentials({"alice", "pw"})->error.code, 2); // nothing applied yet
    // A scramble method this build does not know turns scrambling off without an error.
    const auto applied = apply(adapter, "client\ndev tun\nremote 198.19.0.1\nauth-user-pass\nca " + ca +
                                            "\nscramble XORMASK k\n");
    ASSERT_FALSE(applied) << engineMessage(applied).toStdString();
    // The management protocol is made of lines, so the newline in this password would end the
    // command and let the rest pass as a second one. Such a value is refused whole, with code 2.
    EXPECT_EQ(adapter.provideCredentials({"alice", "pw\npassword \"Auth\" other"})->error.code, 2);
    // A carriage return is refused as well, and the user name is held to the same rule as the
    // password.
    EXPECT_EQ(adapter.provideCredentials({"al\rice", "pw"})->error.code, 2);
    // Quotes and backslashes stay within one line and can be escaped, so they are no ground for
    // refusal.
    EXPECT_FALSE(adapter.provideCredentials({"alice", "a \"quoted\" \\ password"}));
    // Works only after the accepted call above: the adapter has to know the password to find it.
    // It is matched as the user typed it, quotes and backslash included, and the text around it is
    // kept.
    EXPECT_EQ(adapter.redact("x a \"quoted\" \\ password y"), QStringLiteral("x [redacted] y"));

    // With scrambling on the relay stands in front and the profile is accepted as well.
    OpenVPNAdapter scrambling;
    const auto relayed = apply(scrambling, "client\ndev tun\nremote 198.19.0.1\nauth-user-pass\nca " + ca +
                                               "\nscramble obfuscate k3y\n");
    EXPECT_FALSE(relayed) << engineMessage(relayed).toStdString();
}

TEST(OpenVPNAdapterTest, ATlsFloorAboveTheControlChannelsIsRefusedWithTheReason) {
    if (!QFile::exists("/usr/sbin/openvpn")) GTEST_SKIP() << "openvpn is not installed";
    const QByteArray ca = "/etc/ssl/certs/ca-certificates.crt";
    if (!QFile::exists(ca)) GTEST_SKIP() << "no CA bundle for the profile";
    const QByteArray base = "client\ndev tun\nremote 198.19.0.1\nauth-user-pass\nca " + ca + "\n";
    struct Case {
        QByteArray floor;
        bool refused;
    } cases[] = {{"tls-version-min 1.3", true},
                 {"tls-version-min 1.3 or-highest", true},
                 {"tls-version-min 1.2", false}};
    for (const Case &c : cases) {
        OpenVPNAdapter adapter;
        OpenVPNConfiguration config;
        config.fileContent = base + c.floor + "\n";
        // This setting is what makes a 1.3 floor impossible: TLS 1.3 has no AES-CBC suites. The
        // apply() helper leaves the setting alone, so the configuration is built by hand here.
        config.forceCiphersuitesAESCBC = true;
        const auto error = adapter.applyConfiguration(config);
        EXPECT_EQ(bool(error), c.refused)
            << c.floor.toStdString() << ": " << engineMessage(error).toStdString();
        // The text is compared whole, and both refused cases expect the same one, so "or-highest"
        // neither softens the floor nor shows up in the message.
        if (c.refused)
            EXPECT_EQ(engineMessage(error),
                      "profile line 6: 'tls-version-min 1.3' cannot be met: the control "
                      "channel is limited to TLS 1.2 with AES-CBC cipher suites");
    }
}

TEST(OpenVPNAdapterTest, OperatorDirectivesTheAllowListAcceptsAreAcceptedByOpenvpnToo) {
    if (!QFile::exists("/usr/sbin/openvpn")) GTEST_SKIP() << "openvpn is not installed";
    const QByteArray ca = "/etc/ssl/certs/ca-certificates.crt";
    if (!QFile::exists(ca)) GTEST_SKIP() << "no CA bundle for the profile";
    // Must outlive the loop below, since the file is deleted with this object and two of the
    // profiles name its path.
    QTemporaryFile credentials;
    ASSERT_TRUE(credentials.open());
    credentials.write("proxyuser\nproxypass\n");
    // The file stays open while others read it by path, so the buffered lines have to reach the
    // disk first.
    credentials.flush();
    const QByteArray file = QFile::encodeName(credentials.fileName());
    const QByteArray base = "client\ndev tun\nremote 198.19.0.1\nca " + ca + "\n";
    // An HTTP proxy can carry only a TCP connection, so the proxy profiles start from this
    // variant.
    const QByteArray tcp = "client\ndev tun\nproto tcp-client\nremote 198.19.0.1 443\nca " + ca + "\n";
    const QByteArray profiles[] = {
        base + "auth-user-pass\ndhcp-option DNS 10.8.0.1\ndhcp-option DOMAIN corp.example.net\n"
               "dhcp-option DOMAIN-SEARCH example.net\n",
        base + "auth-user-pass\nroute 10.20.0.0 255.255.0.0 vpn_gateway 5\nroute-ipv6 2001:db8:1::/48\n",
        base + "auth-user-pass\nredirect-gateway def1 ipv6\nblock-ipv6\n",
        tcp + "auth-user-pass\nhttp-proxy 198.51.100.1 8080 " + file +
            " basic\nhttp-proxy-option VERSION 1.1\n",
        tcp + "auth-user-pass\nsocks-proxy 198.51.100.1 1080 " + file + "\n",
        base + "auth-user-pass\nauth-retry nointeract\nsetenv CLIENT_CERT 0\nsetenv UV_TENANT acme\n",
        base + "<auth-user-pass>\nalice\nsecret\n</auth-user-pass>\n",
    };
    // A fresh adapter for each profile keeps one result from affecting the next. The test stops at
    // acceptance: no credentials are given and no connection is asked for.
    for (const QByteArray &profile : profiles) {
        OpenVPNAdapter adapter;
        const auto error = apply(adapter, profile);
        EXPECT_FALSE(error) << profile.toStdString() << "\n" << engineMessage(error).toStdString();
    }
}

TEST(OpenVPNAdapterTest, AnOpenVPNStartedAheadTakesTheProfileOrMakesWayForANewOne) {
    if (!QFile::exists("/usr/sbin/openvpn")) GTEST_SKIP() << "openvpn is not installed";
    const QByteArray ca = "/etc/ssl/certs/ca-certificates.crt";
    if (!QFile::exists(ca)) GTEST_SKIP() << "no CA bundle for the profile";
    const QByteArray good = "client\ndev tun\nremote 198.19.0.1\nauth-user-pass\nca " + ca + "\n";
    OpenVPNConfiguration base;
    base.settings = {{"verb", "5"}};
    OpenVPNConfiguration other = base;
    // The only difference from `base`. It is enough to make the openvpn started ahead unfit for a
    // profile applied without the setting, so that the adapter has to replace it.
    other.forceCiphersuitesAESCBC = true;
    struct Case {
        const char *what;
        OpenVPNConfiguration ahead; // the command line openvpn was started with
        QByteArray profile;
        QString reason; // empty: held, ready to connect
    };
    const std::vector<Case> cases = {
        {"same command line", base, good, {}},
        {"another command line", other, good, {}},
        {"refused by openvpn", base, "client\ndev tun\nremote 198.19.0.1\nkeepalive 10 5\n",
         "Options error: the second parameter to --keepalive"},
        {"refused by us", base, "client\ndev tun\nremote 198.19.0.1\nplugin /tmp/x.so\n", "not allowed"},
    };
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    OpenVPNAdapter::Options options;
    // With this as the only parent, whatever private directory the adapter makes lands here and
    // can be counted.
    options.privateDirParents = {parent.path()};
    for (const Case &c : cases) {
        {
            // The inner block destroys the adapter before the emptiness check after it, so that
            // check covers what the destructor cleans up as well.
            OpenVPNAdapter adapter(options);
            ASSERT_FALSE(adapter.prestart(c.ahead)) << c.what;
            // The directory exists as soon as prestart returns, before any profile is known.
            EXPECT_EQ(QDir(parent.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1) << c.what;
            const auto applied = apply(adapter, c.profile);
            if (c.reason.isEmpty()) {
                EXPECT_FALSE(applied) << c.what << ": " << engineMessage(applied).toStdString();
            } else {
                ASSERT_TRUE(applied) << c.what;
                EXPECT_TRUE(engineMessage(applied).contains(c.reason))
                    << engineMessage(applied).toStdString();
                // The reason has to reach the caller without the word stdin, whatever openvpn
                // itself wrote.
                EXPECT_FALSE(engineMessage(applied).contains("stdin"))
                    << engineMessage(applied).toStdString();
                // A refused profile leaves the adapter able to take the next one.
                EXPECT_FALSE(apply(adapter, good)) << c.what;
            }
        }
        // Nothing of either run is left: no profile on disk, no private directory.
        EXPECT_TRUE(QDir(parent.path()).isEmpty()) << c.what;
    }
}

TEST(OpenVPNAdapterTest, ALongTempFolderStillGivesAManagementSocketOrSaysWhy) {
    if (!QFile::exists("/usr/sbin/openvpn")) GTEST_SKIP() << "openvpn is not installed";
    const QByteArray ca = "/etc/ssl/certs/ca-certificates.crt";
    if (!QFile::exists(ca)) GTEST_SKIP() << "no CA bundle for the profile";
    const QByteArray profile = "client\ndev tun\nremote 198.19.0.1\nauth-user-pass\nca " + ca + "\n";
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // A Unix socket path on Linux has room for 108 bytes with the closing zero, so this
    // 120-character name is too long before the rest of the path is added.
    const QString longFolder = base.filePath(QString(120, QLatin1Char('d')));
    ASSERT_TRUE(QDir().mkpath(longFolder));

    // A null value means the variable was not set, which differs from set but empty. The restore
    // below uses that to choose between unsetting and writing back.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(longFolder));
    {
        OpenVPNAdapter adapter;
        const auto applied = apply(adapter, profile);
        // EXPECT rather than ASSERT, because leaving the test here would skip the restore and hand
        // the long TMPDIR to later tests. With default options the adapter must still find a place
        // short enough for its socket.
        EXPECT_FALSE(applied) << engineMessage(applied).toStdString();
    }
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);

    // Nowhere short enough: the error says what and why.
    OpenVPNAdapter::Options options;
    // The long folder is now the only choice, so there is nothing to fall back to.
    options.privateDirParents = {longFolder};
    OpenVPNAdapter adapter(options);
    const auto refused = apply(adapter, profile);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error.code, 1);
    EXPECT_TRUE(engineMessage(refused).contains(QLatin1String("too long for a socket path")))
        << engineMessage(refused).toStdString();
    // The adapter is still alive at this point, so the failed call itself must have cleaned up,
    // not the destructor.
    EXPECT_TRUE(QDir(longFolder).isEmpty()) << "a directory was left behind";
}

// Of the folders a start finds, it removes only this user's whose program
// has ended; a running program's, another user's, and anything not named
// as ours stay. The start made its own folder and openvpn first.
TEST(OpenVPNAdapterTest, AStartRemovesThePrivateDirectoriesOfEndedProgramsOnly) {
    if (!QFile::exists("/usr/sbin/openvpn")) GTEST_SKIP() << "openvpn is not installed";
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted(5000));
    // Has to be read between start and finish, as QProcess gives 0 once the program is no longer
    // running. Waiting for the end then makes this the number of a process that is gone.
    const QString endedPid = QString::number(ended.processId());
    ASSERT_TRUE(ended.waitForFinished(5000));
    // The test's own process stands in for a tunnel program that is still running.
    const QString ownPid = QString::number(::getpid());
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const struct {
        QString name;
        bool removed;
        // The row that sets this has a well-formed name and an ended process, so ownership alone
        // keeps its folder.
        bool otherUser = false;
    } cases[] = {
        {"vorlan-tunnel-" + endedPid + "-a1B2c3", true},
        {"vorlan-tunnel-" + ownPid + "-a1B2c3", false},
        {"vorlan-tunnel-" + endedPid + "-x", false}, // not a name we make
        {"vorlan-tunnel-a1B2c3", false},             // no process named
        {"vorlan-tunnel-" + endedPid + "-o1B2c3", false, true},
    };
    for (const auto &c : cases) {
        const QString path = parent.filePath(c.name);
        ASSERT_TRUE(QDir().mkpath(path));
        // A plain file under the socket's name makes the folder non-empty, so removal has to take
        // the contents too.
        QFile socket(path + QStringLiteral("/management.sock"));
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
        // Only root can give a folder away, so otherwise the row stays ours and the expectation
        // below is turned round.
        if (c.otherUser && ::geteuid() == 0)
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }
    OpenVPNAdapter::Options options;
    options.privateDirParents = {parent.path()};
    OpenVPNAdapter adapter(options);
    // Starting ahead is enough to trigger the removal, and it must be finished when the call
    // returns, since the folders are looked at straight after.
    ASSERT_FALSE(adapter.prestart(OpenVPNConfiguration{}));
    for (const auto &c : cases) {
        // Without root there is no other user's folder to make: it is ours and goes.
        const bool removed = c.removed || (c.otherUser && ::geteuid() != 0);
        EXPECT_EQ(!QFileInfo::exists(parent.filePath(c.name)), removed) << qPrintable(c.name);
    }
}

} // namespace
} // namespace vorlan::tunnel
