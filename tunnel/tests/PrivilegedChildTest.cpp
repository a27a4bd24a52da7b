// What a local user can make the installed tunnel program (CAP_NET_ADMIN as
// a file capability, run as nobody) do to the openvpn it starts: nothing of
// the user's environment reaches openvpn, openvpn never outlives the
// program, a profile may not name a file that blocks, and credentials are
// bounded to what openvpn takes. And IKEv2 as that user, beside a system
// charon's pid file.
#include "testing/TestSupport.h"
#include "testing/vpnlab/StrongSwanLabServer.h"
#include "testing/vpnlab/VpnLab.h"
#include "tunnel/FileCapabilities.h"
#include "tunnel/ikev2/IkeAdapter.h"
#include "tunnel/OpenVPNClient.h"
#include "tunnel/tests/TunnelProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vorlan::tunnel {
namespace {

using namespace std::chrono_literals;
using vorlan::testing::VpnLab;
using vorlan::testing::VpnLabServer;

// The lab is created with this pair and startError sends it by default, so a refusal in a test
// comes from what that test changed.
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("pw");
// Starting the server, building the client profile and picking the address to ping all use this
// one value, so they cannot disagree.
const VpnLabServer kServer{1194, QStringLiteral("10.91.0"), false};

// Variables that make the libraries openvpn loads read a file of the caller's
// choice, and one that only marks the caller's environment.
const QStringList kHostileEnvironment{
    QStringLiteral("OPENSSL_CONF=/nonexistent/evil.cnf"), QStringLiteral("OPENSSL_MODULES=/nonexistent"),
    QStringLiteral("OPENSSL_ENGINES=/nonexistent"),      QStringLiteral("LD_PRELOAD=/nonexistent/evil.so"),
    QStringLiteral("GCONV_PATH=/nonexistent"),           QStringLiteral("VORLAN_CALLER_MARK=1")};

// The children of `pid` named `name`.
QList<pid_t> childrenNamed(pid_t pid, const QByteArray &name) {
    // Both %1 become the pid, so this reads the list of the process's main thread. The kernel
    // keeps children per thread: one started from another thread would not show here.
    QList<pid_t> found;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly)) return found;
    // The kernel writes a space after each pid, so the last piece is empty; the test below skips
    // it before its path is opened.
    for (const QByteArray &child : children.readAll().split(' ')) {
        // comm changes only at exec. A child that has been forked but has not yet become openvpn
        // still carries its parent's name and is not found, which is why callers poll.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child.trimmed())));
        if (!child.trimmed().isEmpty() && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            found << pid_t(child.trimmed().toInt());
    }
    return found;
}

// Looks every 20 ms for up to 10 s. 0 means none appeared, and callers must check for it before
// they use the pid: kill(0, ...) would signal the test's own process group.
pid_t waitForOpenVPN(pid_t parent) {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (const auto found = childrenNamed(parent, "openvpn"); !found.isEmpty()) return found.first();
        QThread::msleep(20);
    }
    return 0;
}

// With 0 ms this is a look without any sleep, which the tests use to decide whether a leftover
// must be killed.
bool goneWithin(pid_t pid, int ms) {
    QDeadlineTimer deadline(ms);
    // A zombie is gone for our purpose: it holds nothing.
    auto alive = [pid] { return vorlan::testing::processRunning(pid); };
    while (alive() && !deadline.hasExpired())
        QThread::msleep(20);
    // Asked once more after the loop, so a process that ended during the last sleep still counts
    // as gone.
    return !alive();
}

// Reads the environment the process was given at exec. The map is empty if the process has gone or
// nothing showed up within 2 s, so a caller must compare against expected names and not only look
// for unwanted ones.
QMap<QByteArray, QByteArray> environmentOf(pid_t pid) {
    QMap<QByteArray, QByteArray> environment;
    // The new name shows during exec before the new environment is in place,
    // and environ reads empty in that moment.
    QDeadlineTimer deadline(2000);
    while (environment.isEmpty() && !deadline.hasExpired()) {
        QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!file.open(QIODevice::ReadOnly)) return environment;
        for (const QByteArray &entry : file.readAll().split('\0')) {
            // Cut at the first '=', so a value may hold more of them. The empty piece after the
            // last NUL gives -1 and is skipped.
            const qsizetype eq = entry.indexOf('=');
            if (eq > 0) environment.insert(entry.left(eq), entry.mid(eq + 1));
        }
        if (environment.isEmpty()) QThread::msleep(10);
    }
    return environment;
}

// The lab and its openvpn server are built once and shared by the tests, while each test has its
// own folder for the installed program. A missing tool skips the tests; a lab that should work but
// does not start fails them.
class PrivilegedChildTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The lab's own reason comes first, and a tool is looked up only while no reason has been
        // found, so the first obstacle is the one reported.
        skipReason_ = VpnLab::unavailableReason();
        for (const char *tool : {"setcap", "setpriv"})
            if (skipReason_.isEmpty() && QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                skipReason_ = QString::fromLatin1(tool) + QStringLiteral(" is not installed");
        if (!skipReason_.isEmpty()) return;
        auto lab = VpnLab::create({{kUser, kPassword}});
        if (!lab) {
            setupError_ = lab.error().message;
            return;
        }
        lab_ = std::move(lab.value());
        // lab_ is set before the server starts, so a server that fails to start still leaves the
        // lab to TearDownTestSuite to take down.
        if (Status started = lab_->startServer(kServer); !started) setupError_ = started.error().message;
    }
    // A static would otherwise live until the process exits. After a skip lab_ is null, and reset
    // does nothing.
    static void TearDownTestSuite() { lab_.reset(); }

    void SetUp() override {
        // The skip has to come first: when it applies no lab was made, and the test bodies use
        // lab_ without checking it.
        if (!skipReason_.isEmpty()) GTEST_SKIP() << skipReason_.toStdString();
        ASSERT_TRUE(setupError_.isEmpty()) << setupError_.toStdString();
        ASSERT_TRUE(dir_.isValid());
    }

    // The installed-like program as nobody, with `environment` from its caller.
    void startInstalled(testing::TunnelProcess &tunnel, const QStringList &environment = kHostileEnvironment) {
        // A failed ASSERT leaves only this helper, not the test that called it. Tests that need
        // the child therefore check its pid themselves.
        const auto installed =
            testing::makeInstalledTunnel(QStringLiteral(VORLAN_TUNNEL_PROGRAM), dir_.path(), environment);
        ASSERT_TRUE(installed.error.isEmpty()) << installed.error.toStdString();
        ASSERT_TRUE(tunnel.start(lab_->clientNamespace(), installed.wrapper));
    }

    // Sends the start message and returns the "error" member of the completion. A start that
    // worked has no such member, so success reads as an undefined value, not as null or an empty
    // string.
    QJsonValue startError(testing::TunnelProcess &tunnel, const QByteArray &profile,
                          const QString &password = kPassword) {
        tunnel.send(testing::startMessage(profile, kUser, password, 10));
        const auto completed = tunnel.waitFor(QStringLiteral("startCompleted"), 25s);
        EXPECT_TRUE(completed) << tunnel.allLogs().right(3000).toStdString();
        // A string and not an undefined value, so that silence cannot pass for success. Looking up
        // "code" in it gives 0.
        if (!completed) return QJsonValue(QStringLiteral("no start completion"));
        return completed->value(QStringLiteral("error"));
    }

    static inline std::unique_ptr<VpnLab> lab_;
    // Both strings empty means lab_ is ready with its server running.
    static inline QString skipReason_;
    static inline QString setupError_;
    QTemporaryDir dir_;
};

TEST_F(PrivilegedChildTest, OpenVPNGetsAFixedEnvironmentAndConnects) {
    testing::TunnelProcess tunnel;
    startInstalled(tunnel);
    // No start message has been sent yet: the program starts openvpn beforehand, so its
    // environment can be read while it waits for its profile.
    const pid_t openvpn = waitForOpenVPN(pid_t(tunnel.pid()));
    ASSERT_NE(openvpn, 0) << tunnel.allLogs().toStdString();
    const auto environment = environmentOf(openvpn);
    // QMap returns its keys sorted, so the expected list is in that order. Comparing the whole
    // list also catches a variable nobody thought to forbid, which VORLAN_CALLER_MARK stands for.
    EXPECT_EQ(environment.keys(), (QList<QByteArray>{"LANG", "LC_ALL", "PATH", "TMPDIR"}))
        << QFile(QStringLiteral("/proc/%1/environ").arg(openvpn)).fileName().toStdString();
    EXPECT_EQ(environment.value("PATH"), "/usr/sbin:/usr/bin:/sbin:/bin");
    // openvpn's TMPDIR is the folder the program made for it.
    struct stat info {};
    // Owned by nobody with mode 0700, the folder is closed to other ordinary users.
    ASSERT_EQ(::stat(environment.value("TMPDIR").constData(), &info), 0);
    EXPECT_EQ(info.st_uid, testing::kNobody);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_TRUE(startError(tunnel, lab_->clientProfile(kServer)).isUndefined()) << tunnel.allLogs().toStdString();
    // A ping through the tunnel shows that it carries packets, beyond the program's own word that
    // it started.
    EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), kServer.tunnelAddress(), 5s));
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
    EXPECT_TRUE(goneWithin(openvpn, 3000));
}

TEST_F(PrivilegedChildTest, AMissingTmpdirOfTheCallerDoesNotStopOpenVPN) {
    // As root, where nothing strips TMPDIR on the way (a capability does).
    testing::TunnelProcess tunnel;
    // The folder is never created. An openvpn that took over this TMPDIR would be pointed at a
    // path that does not exist.
    const QString missing = dir_.filePath(QStringLiteral("missing"));
    ASSERT_TRUE(tunnel.start(lab_->clientNamespace(), QStringLiteral(VORLAN_TUNNEL_PROGRAM),
                             {QStringLiteral("env"), QStringLiteral("TMPDIR=") + missing}));
    EXPECT_TRUE(startError(tunnel, lab_->clientProfile(kServer)).isUndefined()) << tunnel.allLogs().toStdString();
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    EXPECT_EQ(tunnel.waitForExit(5s), std::optional<int>(0));
}

// SIGKILL cannot be caught, so the program gets no chance to stop openvpn itself. The child's end
// must not depend on any cleanup by its parent.
TEST_F(PrivilegedChildTest, OpenVPNDiesWithAKilledProgram) {
    struct Case {
        const char *name;
        bool started; // killed while openvpn is connected, or while it waits for its profile
        bool stopped; // openvpn cannot act on a signal it may handle (its user stopped it)
    };
    for (const Case &c : {Case{"waiting for its profile", false, false}, Case{"connected", true, false},
                          Case{"connected and stopped", true, true}}) {
        SCOPED_TRACE(c.name);
        testing::TunnelProcess tunnel;
        startInstalled(tunnel);
        const pid_t openvpn = waitForOpenVPN(pid_t(tunnel.pid()));
        ASSERT_NE(openvpn, 0);
        if (c.started) ASSERT_TRUE(startError(tunnel, lab_->clientProfile(kServer)).isUndefined());
        // A stopped process does not act on SIGTERM until it is continued, while SIGKILL ends it
        // even so. This case passes only if openvpn's end does not need its cooperation.
        if (c.stopped) ASSERT_EQ(::kill(openvpn, SIGSTOP), 0);
        ASSERT_EQ(::kill(pid_t(tunnel.pid()), SIGKILL), 0);
        // Waits for the program's own end first, so the 2 s below are openvpn's alone.
        tunnel.waitForExit(5s);
        EXPECT_TRUE(goneWithin(openvpn, 2000)) << "openvpn outlived the tunnel program";
        // After a failure the leftover is killed, so it does not stay connected to the shared
        // server during later cases.
        if (!goneWithin(openvpn, 0)) ::kill(openvpn, SIGKILL);
        // dir_ lasts for the whole test, not for one case, and each case installs into the same
        // path; it is emptied and made again for the next one.
        QDir(dir_.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir_.path()));
    }
}

TEST_F(PrivilegedChildTest, AProfileNamingAFileThatBlocksIsRefusedAndOpenVPNEnds) {
    // Opening a FIFO to read waits until someone opens it to write, and nobody does here. A plain
    // open of this path would hang instead of failing.
    const QString fifo = dir_.filePath(QStringLiteral("ca.pem"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    testing::TunnelProcess tunnel;
    startInstalled(tunnel);
    const pid_t openvpn = waitForOpenVPN(pid_t(tunnel.pid()));
    ASSERT_NE(openvpn, 0);
    // The line is added to a profile that otherwise works, so the refusal is due to this file. The
    // newline in front keeps it apart from the profile's last line.
    const QJsonValue error = startError(tunnel, lab_->clientProfile(kServer) + "\nca " + fifo.toUtf8() + "\n");
    EXPECT_EQ(error[QStringLiteral("code")].toInt(), int(OpenVPNAdapterError::ConfigurationFailure))
        << tunnel.allLogs().toStdString();
    // The code alone would also fit other faults in a profile; the reason shows that the kind of
    // file was what stopped it.
    EXPECT_TRUE(error[QStringLiteral("reason")].toString().contains(QStringLiteral("not a regular file")))
        << tunnel.allLogs().toStdString();
    tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
    tunnel.waitForExit(10s);
    EXPECT_TRUE(goneWithin(openvpn, 3000)) << "openvpn outlived the tunnel program";
    if (!goneWithin(openvpn, 0)) ::kill(openvpn, SIGKILL);
}

TEST_F(PrivilegedChildTest, CredentialsLongerThanOpenVPNTakesAreRefused) {
    // The limit lies between 127 and 128 bytes. 127 passes the program and is refused by the
    // server as a wrong password, while 128 is refused before that with another code. Bytes count,
    // not characters: 64 times U+00E9 is 64 characters but 128 bytes in UTF-8.
    struct Case {
        const char *name;
        QString password;
        int code;
    } cases[] = {
        // Reaches the server whole: it answers for this password.
        {"longest", QString(127, QLatin1Char('x')), int(OpenVPNAdapterError::AuthenticationFailed)},
        {"one byte more", QString(128, QLatin1Char('x')), int(OpenVPNAdapterError::CredentialsFailure)},
        {"past the line buffer, then a command",
         QString(2000, QLatin1Char('x')) + QStringLiteral("\" signal SIGTERM"),
         int(OpenVPNAdapterError::CredentialsFailure)},
        {"multi-byte characters over the limit", QString(64, QChar(0x00e9)),
         int(OpenVPNAdapterError::CredentialsFailure)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::TunnelProcess tunnel;
        // Each case gets a fresh program, so a refusal cannot carry over into the next one.
        startInstalled(tunnel);
        const QJsonValue error = startError(tunnel, lab_->clientProfile(kServer), c.password);
        EXPECT_EQ(error[QStringLiteral("code")].toInt(), c.code) << tunnel.allLogs().right(3000).toStdString();
        tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
        tunnel.waitForExit(10s);
        QDir(dir_.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir_.path()));
    }
}

// A system charon's pid file (root's, naming a live process) in /run, as a
// booted machine with strongSwan's own daemon has it: the user's charon runs
// beside it with its own /run. Without the grant for that, charon cannot start
// and the user is told so, not that the credentials failed.
TEST_F(PrivilegedChildTest, Ikev2ConnectsBesideASystemCharonAndACharonThatCannotStartSaysSo) {
    // Asked here and not in SetUp, so that a machine without strongSwan still runs the openvpn
    // tests.
    if (const QString why = vorlan::testing::StrongSwanLabServer::unavailableReason(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    vorlan::testing::StrongSwanLabServer server(*lab_, {{kUser, kPassword}});
    const Status started = server.start();
    ASSERT_TRUE(started) << started.error().message.toStdString();
    // For IKEv2 the profile is a JSON object with the server's address and the CA certificate, not
    // openvpn's directives.
    const QByteArray profile = QJsonDocument(QJsonObject{{QStringLiteral("server"), QString::fromLatin1(VpnLab::kServerWanAddress)},
                                                         {QStringLiteral("ca"), QString::fromLatin1(lab_->caCertificate())}})
                                   .toJson(QJsonDocument::Compact);
    // The machine's /run stays as it is: a tmpfs stands over it for the program.
    const QStringList systemCharon{
        QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("mount -t tmpfs tmpfs /run && echo 1 > /run/charon.pid && chmod 0644 /run/charon.pid && "
                       "exec \"$@\""),
        QStringLiteral("sh")};
    struct Case {
        const char *name;
        const char *capabilities;
        bool connects;
    };
    // The two cases differ only in the file's capabilities, so the different outcome comes from
    // the grant.
    for (const Case &c : {Case{"the package's grant", kTunnelFileCapabilities, true},
                          Case{"no grant for a mount namespace", "cap_net_admin,cap_dac_override+p", false}}) {
        SCOPED_TRACE(c.name);
        const auto installed = testing::makeInstalledTunnel(QStringLiteral(VORLAN_TUNNEL_PROGRAM), dir_.path());
        ASSERT_TRUE(installed.error.isEmpty()) << installed.error.toStdString();
        // Must stand between installing and starting: setcap replaces the whole set on the file,
        // and the kernel reads it at exec. A program already running would keep what it had.
        ASSERT_TRUE(VpnLab::run({QStringLiteral("setcap"), QString::fromLatin1(c.capabilities),
                                 dir_.filePath(QLatin1String(testing::kInstalledTunnelName))})
                        .ok());
        testing::TunnelProcess tunnel;
        // systemCharon goes in front of the wrapper. Its last "sh" fills $0, so "$@" is exactly
        // the program's command, and exec puts it in the shell's place with the new /run in view.
        // Pid 1 in the file is a process that is always alive.
        ASSERT_TRUE(tunnel.start(lab_->clientNamespace(), installed.wrapper, systemCharon));
        tunnel.send(testing::startMessage(QStringLiteral("ikev2"), profile, kUser, kPassword, 15));
        const auto completed = tunnel.waitFor(QStringLiteral("startCompleted"), 25s);
        // An ASSERT, since completed is dereferenced on the next line.
        ASSERT_TRUE(completed) << tunnel.allLogs().right(3000).toStdString();
        const QJsonValue error = completed->value(QStringLiteral("error"));
        if (c.connects) {
            EXPECT_TRUE(error.isUndefined()) << tunnel.allLogs().right(4000).toStdString() << server.log().right(2000).toStdString();
            EXPECT_TRUE(lab_->pingWithin(lab_->clientNamespace(), QString::fromLatin1(VpnLab::kInternetAddress), 5s))
                << tunnel.allLogs().right(3000).toStdString();
        } else {
            // The code must tell a charon that never ran from a refused login, and the reason
            // below must say it in words.
            EXPECT_EQ(error[QStringLiteral("code")].toInt(), int(ikev2::IkeAdapterError::ClientStopped))
                << tunnel.allLogs().right(3000).toStdString();
            EXPECT_TRUE(error[QStringLiteral("reason")].toString().contains(QStringLiteral("charon could not start")))
                << tunnel.allLogs().right(3000).toStdString();
        }
        // Sent after a failed start as well: the program is still running then, and has to end
        // with 0 in both cases.
        tunnel.send({{QStringLiteral("type"), QStringLiteral("stop")}});
        EXPECT_EQ(tunnel.waitForExit(10s), std::optional<int>(0));
        QDir(dir_.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir_.path()));
    }
}

} // namespace
} // namespace vorlan::tunnel
