// The helper program end to end on a temporary socket, with signed copies of
// the helper and of a test client, and a fake nft.
#include "FakeTools.h"
#include "Signing.h"
#include "helper/CallerCheck.h"
#include "killswitch/KillSwitchRules.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::helper {
namespace {

using testing::copyExecutable;
using testing::FakeTool;
using testing::TestSigner;

// SetUp writes this text to the file that clients name with a leading "@", and the first test
// compares the anchor file with it byte for byte, so both sides must use this one constant.
const QByteArray kRules =
    killswitch::KillSwitchRules::build(QStringLiteral("10.0.0.1"), QStringLiteral("TCP"), 443)
        .value()
        .toUtf8();

// What one run of the test client left behind. `exitCode` stays -1 when the client did not finish
// in time; a refused client ends with 2. `messages` holds one JSON object per line of its standard
// output, told apart by "kind".
struct ClientRun {
    int exitCode = -1;
    QList<QJsonObject> messages;
    // Keeps the order in which the client printed the lines, so tests can compare the whole list
    // and not just look for single entries.
    QStringList logLines() const {
        QStringList lines;
        for (const auto &m : messages)
            if (m.value("kind").toString() == QLatin1String("stderr"))
                lines.append(m.value("text").toString());
        return lines;
    }
    // The ids count the requests of one run from 1: in "getVersion -- enableFirewall @file" the
    // first is 1 and the second is 2. An unanswered request gives Undefined, which equals neither
    // 0 nor any other expected value, so a comparison fails instead of passing by accident.
    QJsonValue reply(int id) const {
        for (const auto &m : messages)
            if (m.value("kind").toString() == QLatin1String("reply") && m.value("id").toInt() == id)
                return m.value("value");
        return QJsonValue(QJsonValue::Undefined);
    }
};

// Every test gets a new directory, key, fake nft and helper process, so no rules or sockets carry
// over. The helper is started by the test and not by SetUp, because some tests change its
// arguments or how it is launched.
class HelperProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        helperPath = dir.filePath(QStringLiteral("com.vorlan.vpn.mac.helpertool"));
        clientPath = dir.filePath(QStringLiteral("client"));
        unsignedClientPath = dir.filePath(QStringLiteral("unsigned-client"));
        ASSERT_TRUE(copyExecutable(QStringLiteral(HELPER_PROGRAM), helperPath));
        ASSERT_TRUE(copyExecutable(QStringLiteral(HELPER_TEST_CLIENT), clientPath));
        // The same program as the signed client, but never passed to the signer below. The
        // signature is then the one thing that differs between an accepted and a refused run.
        ASSERT_TRUE(copyExecutable(QStringLiteral(HELPER_TEST_CLIENT), unsignedClientPath));
        ASSERT_TRUE(signer.sign(helperPath));
        ASSERT_TRUE(signer.sign(clientPath));
        ASSERT_TRUE(signer.writePublicKey(dir.filePath(QStringLiteral("signer.pub"))));
        socketPath = dir.filePath(QStringLiteral("helper.sock"));
        // Nothing in the fixture creates the "etc" directory, so a test that reads the anchor file
        // back also shows that the helper makes the missing parent.
        anchorPath = dir.filePath(QStringLiteral("etc/anchor"));
        rulesPath = dir.filePath(QStringLiteral("rules.nft"));
        // The file object is local, so the text is flushed and closed when SetUp returns, before a
        // client can be told to read it.
        QFile rules(rulesPath);
        ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
        rules.write(kRules);
    }

    void TearDown() override {
        // Reached with a live helper when an assertion ended the test early. Waiting after the
        // kill reaps the process before its directory is deleted.
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished(3000);
        }
    }

    QStringList helperArguments(bool withSocket = true) const {
        // Each value directly follows its flag; the tests with a slow nft rely on that when they
        // replace the entry after "--nft". With /bin/false as systemctl, a call to it fails at
        // once and leaves the units of the machine running the tests alone.
        QStringList args{QStringLiteral("--signer-key"),  dir.filePath(QStringLiteral("signer.pub")),
                         QStringLiteral("--nft"),         nft.path(),
                         QStringLiteral("--anchor-file"), anchorPath,
                         QStringLiteral("--systemctl"),   QStringLiteral("/bin/false")};
        // Left out for socket activation, where the helper is handed a listening descriptor
        // instead of a path.
        if (withSocket) args << QStringLiteral("--socket") << socketPath;
        return args;
    }

    // Returns void because the ASSERT macros need it. A failure here ends this function only, not
    // the test that called it.
    void startHelper() {
        helper.start(helperPath, helperArguments());
        ASSERT_TRUE(helper.waitForStarted(5000));
        // A started process has not necessarily bound its socket yet, and a client run too early
        // would find nothing to connect to.
        ASSERT_TRUE(vorlan::testing::spinUntil([&] { return QFile::exists(socketPath); }));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(socketPath).constData(), &st), 0);
        // The mask drops the file type bits, so only the permissions are compared. Connecting to a
        // Unix socket needs write permission, hence 0666 and not 0644.
        EXPECT_EQ(st.st_mode & 0777, 0666u) << "desktop users must be able to connect";
    }

    // As another user when `uid` is set (root only).
    ClientRun runClient(const QString &program, const QStringList &args, std::optional<uid_t> uid = {}) {
        QProcess client;
        // The modifier runs in the child between fork and exec. The user id has to change last:
        // once root is given up, clearing the groups and setting the group id would fail. Exit
        // code 126 keeps a failed switch apart from the 2 of a refused client.
        if (uid)
            client.setChildProcessModifier([id = *uid] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(126);
            });
        client.start(program, args);
        ClientRun run;
        // Also taken when the program could not be started. The result then has exit code -1 and
        // no messages, so `reply` gives Undefined for every id.
        if (!client.waitForFinished(30000)) {
            client.kill();
            client.waitForFinished();
            return run;
        }
        run.exitCode = client.exitCode();
        // Splitting after the final newline leaves an empty last piece, which is not a message.
        for (const QByteArray &line : client.readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) run.messages.append(QJsonDocument::fromJson(line).object());
        return run;
    }

    // Reading drains the channel: a second call returns only what arrived since the first. Tests
    // therefore call it once, after the helper has exited, when the log is complete.
    QStringList helperLog() {
        return QString::fromUtf8(helper.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Waits for the helper to exit; returns the milliseconds it took.
    qint64 waitForHelperExit(int limitMs) {
        // The clock starts at this call and not when the last client left, so time spent on checks
        // in between is not counted.
        QElapsedTimer timer;
        timer.start();
        // Gives -1 on a timeout, and also when QProcess already knows that the helper has ended.
        // Callers test for a value of at least 0.
        if (!helper.waitForFinished(limitMs)) return -1;
        return timer.elapsed();
    }

    // Declared first and so destroyed last: the helper process goes away before the directory that
    // holds its program and socket.
    QTemporaryDir dir;
    TestSigner signer;
    FakeTool nft;
    QProcess helper;
    QString helperPath, clientPath, unsignedClientPath, socketPath, anchorPath, rulesPath;
};

TEST_F(HelperProcess, ServesASignedClientAndQuitsAboutASecondAfterItLeaves) {
    startHelper();
    // Two requests over one connection, separated by "--".
    const ClientRun run =
        runClient(clientPath, {socketPath, "getVersion", "--", "enableFirewall", "@" + rulesPath});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    EXPECT_EQ(run.reply(2), QJsonValue(0));
    // An exact list: the client must receive the helper's log lines for both requests, in this
    // order and with nothing between them.
    EXPECT_EQ(run.logLines(), (QStringList{"connectWithPaths - - - getVersion",
                                           "connectWithPaths - - - CFBundleShortVersionString ",
                                           "connectWithPaths - - - enableFirewall", "enableFirewall",
                                           "- - - writeFirewallRules - - - "}));
    // One recorded call, with its arguments joined by "|". The helper wrote the rules to the
    // anchor file and had nft load that file, so the file's contents checked next are what nft was
    // given.
    EXPECT_EQ(nft.calls(), QStringList{"-f|" + anchorPath + "|"});
    QFile anchor(anchorPath);
    ASSERT_TRUE(anchor.open(QIODevice::ReadOnly));
    EXPECT_EQ(anchor.readAll(), kRules);

    // The limit is wider than the 2500 ms accepted below, so a helper that is merely slow, say
    // 3100 ms, is reported with its time and not as one that never quit.
    const qint64 took = waitForHelperExit(5000);
    ASSERT_GE(took, 0) << "the helper did not quit after its last client left";
    EXPECT_LE(took, 2500);
    RecordProperty("quit_after_last_client_ms", static_cast<int>(took));
    EXPECT_FALSE(QFile::exists(socketPath)) << "a socket the helper made itself is removed";
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
    // The whole log is compared, so a new line on the helper's standard error must be added here
    // as well.
    EXPECT_EQ(helperLog(),
              (QStringList{"@Helper Init", "@Helper run", "@Helper listener(_ listener: NSXPCListener",
                           "@Helper self.isValid(connection YES"}));
}

// Two local users run the app: the second neither sees nor lifts the rules
// the first loaded, nor stops the helper.
TEST_F(HelperProcess, AnotherUsersAppCannotSeeOrLiftTheRules) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the clients as two other users";
    // A temporary directory starts as 0700. This makes it 0705, so that clients running under
    // other user and group ids can reach the client program, the rules file and the socket.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    const uid_t first = 65534, second = 65533;
    startHelper();
    QProcess holder; // keeps the helper up between the runs
    holder.start(clientPath, {QStringLiteral("--hold"), QStringLiteral("60000"), socketPath,
                              QStringLiteral("getVersion")});
    // The first output shows that the holder is connected and answered. Without this wait the
    // helper could go idle and quit between the runs below.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    // Runs on a failed ASSERT too, and before `holder` is destroyed, as it is declared after it.
    const auto stopHolder = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished(5000);
    });

    ASSERT_EQ(runClient(clientPath, {socketPath, "enableFirewall", "@" + rulesPath}, first).reply(1),
              QJsonValue(0));
    // Asking, lifting, replacing and uninstalling are sent as requests 1 to 4 of one run; each
    // must be turned down with -4.
    const ClientRun other = runClient(clientPath,
                                      {socketPath, "isAnyFirewallEnabled", "--", "disableFirewall", "--",
                                       "enableFirewall", "@" + rulesPath, "--", "unloadAndInstallHelper"},
                                      second);
    ASSERT_EQ(other.exitCode, 0);
    for (int id = 1; id <= 4; ++id)
        EXPECT_EQ(other.reply(id), QJsonValue(-4)) << "request " << id;
    // "-f -" makes nft read commands from its standard input, while loading rules names the anchor
    // file, as in "-f|<anchor>|". A call of the first form after these requests would mean that
    // the second user's command got through.
    for (const QString &call : nft.calls())
        EXPECT_FALSE(call.startsWith(QStringLiteral("-f|-|"))) << "another user's app lifted the rules";

    // The first user comes back on a new connection and is still served, so ownership of the rules
    // outlives the connection that loaded them.
    const ClientRun owner =
        runClient(clientPath, {socketPath, "isAnyFirewallEnabled", "--", "disableFirewall"}, first);
    EXPECT_EQ(owner.reply(1), QJsonValue(0));
    EXPECT_EQ(owner.reply(2), QJsonValue(0));
}

TEST_F(HelperProcess, RefusesAnUnsignedClientServesTheNextAndQuitsWhenIdle) {
    startHelper();
    const ClientRun refused = runClient(unsignedClientPath, {socketPath, "getVersion"});
    // 2 is the client's exit code for being turned away. It gets no log lines either; the reason
    // appears only in the helper's own log, checked below.
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.logLines().isEmpty());
    const ClientRun accepted = runClient(clientPath, {socketPath, "isAnyFirewallEnabled"});
    // No request in this test loaded rules, so the 0 shows that the caller was served and not that
    // a firewall is on.
    EXPECT_EQ(accepted.reply(1), QJsonValue(0)) << "a refused caller must not end the helper";
    EXPECT_GE(waitForHelperExit(5000), 0);
    // "Init" and "run" appear once, but the listener line appears once per connection. The refusal
    // and its reason come before the second connection, since the first client had ended before
    // the second was started.
    EXPECT_EQ(helperLog(),
              (QStringList{"@Helper Init", "@Helper run", "@Helper listener(_ listener: NSXPCListener",
                           "@Helper Code signing check failed with error: unsigned executable",
                           "@Helper self.isValid(connection false",
                           "@Helper listener(_ listener: NSXPCListener",
                           "@Helper self.isValid(connection YES"}));
}

TEST_F(HelperProcess, CallersWhoseSignatureBlocksAreRefusedAndHoldNoWorker) {
    // Each caller runs as a user of its own, so each could hold a worker.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run callers as other users";
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    // `makeSignature` gets the path of the caller's ".sig" file and puts something unsuitable
    // there. `reason` is the text the helper is expected to log after its fixed prefix.
    struct Case {
        const char *name;
        std::function<bool(const QByteArray &)> makeSignature;
        const char *reason;
    } cases[] = {
        {"a FIFO", [](const QByteArray &path) { return ::mkfifo(path.constData(), 0666) == 0; },
         "the signature is not a regular file"},
        {"a terminal", [](const QByteArray &path) { return ::symlink("/dev/tty", path.constData()) == 0; },
         "cannot open the signature"},
        {"a directory", [](const QByteArray &path) { return ::mkdir(path.constData(), 0755) == 0; },
         "the signature is not a regular file"},
        {"a device", [](const QByteArray &path) { return ::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "the signature is not a regular file"},
        {"too large", [](const QByteArray &path) {
             QFile file(QFile::decodeName(path));
             // Growing the empty file to 1 << 20 = 1,048,576 bytes fills it with zeros. It is a
             // regular, readable file, so the refusal has to come from its contents or size and
             // not from opening it.
             return file.open(QIODevice::WriteOnly) && file.resize(1 << 20) && file.setPermissions(QFileDevice::ReadOther | QFileDevice::ReadOwner);
         }, "malformed signature"},
    };
    QStringList callers;
    for (const Case &c : cases) {
        // The current list size serves as the index, giving caller-0 to caller-4 in the order of
        // `cases`.
        const QString path = dir.filePath(QStringLiteral("caller-%1").arg(callers.size()));
        ASSERT_TRUE(copyExecutable(QStringLiteral(HELPER_TEST_CLIENT), path));
        ASSERT_TRUE(c.makeSignature(QFile::encodeName(path) + ".sig")) << c.name;
        callers << path;
    }
    startHelper();
    // QProcess can be neither copied nor moved, so the vector holds pointers. If an ASSERT ends
    // the test early, destroying them kills the callers still running.
    std::vector<std::unique_ptr<QProcess>> running;
    // All callers are started before any is waited for, so their checks can overlap. Waiting
    // inside this loop would test them only one at a time.
    for (int i = 0; i < callers.size(); ++i) {
        auto caller = std::make_unique<QProcess>();
        // Gives 60001 to 60005, a separate user for each caller.
        const uid_t uid = 60001 + uid_t(i);
        caller->setChildProcessModifier([uid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        });
        caller->start(callers[i], {socketPath, QStringLiteral("getVersion")});
        ASSERT_TRUE(caller->waitForStarted(5000));
        running.push_back(std::move(caller));
    }
    for (auto &caller : running) {
        EXPECT_TRUE(caller->waitForFinished(10000)) << "a caller was never answered";
        EXPECT_EQ(caller->exitCode(), 2) << "a caller was not refused";
    }
    // Run after the five refusals: a worker still stuck on a FIFO or device would show up here as
    // a missing answer, or below as a helper that does not quit.
    const ClientRun signedRun = runClient(clientPath, {socketPath, "getVersion"});
    EXPECT_EQ(signedRun.reply(1), QJsonValue(QStringLiteral("1.0.0"))) << "a check still holds the helper";
    EXPECT_GE(waitForHelperExit(5000), 0) << "a check kept the helper running";
    const QStringList log = helperLog();
    // The FIFO, the directory and the device share one reason, so it can be logged three times;
    // hence at least one match and not exactly one. The order is left open because the callers run
    // side by side.
    for (const Case &c : cases)
        EXPECT_TRUE(log.filter(QStringLiteral("@Helper Code signing check failed with error: ") + QLatin1String(c.reason))
                        .size() >= 1)
            << c.name << "\n" << log.join('\n').toStdString();
}

TEST_F(HelperProcess, ACallerInAnotherMountNamespaceIsCheckedByItsOwnFiles) {
    // The caller's program and signature are seen at a path that is empty in
    // the helper's own mount namespace.
    if (const QString reason = vorlan::testing::namespaceSkipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    // `inner` holds the programs. `mountPoint` stays empty for the helper and is filled only by
    // the bind mount inside the caller's namespace.
    const QString inner = dir.filePath(QStringLiteral("inner"));
    const QString mountPoint = dir.filePath(QStringLiteral("mnt"));
    ASSERT_TRUE(QDir().mkpath(inner));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    ASSERT_TRUE(copyExecutable(QStringLiteral(HELPER_TEST_CLIENT), inner + QStringLiteral("/client")));
    ASSERT_TRUE(copyExecutable(QStringLiteral(HELPER_TEST_CLIENT), inner + QStringLiteral("/unsigned")));
    ASSERT_TRUE(signer.sign(inner + QStringLiteral("/client")));
    startHelper();
    auto runInNamespace = [&](const QString &program) {
        // After "sh -c" and the script, the arguments become $0 = inner, $1 = mountPoint, $2 =
        // program and $3 = socketPath. The mount happens after unshare has made the new namespace,
        // so it is not seen outside. The exec lets the client replace the shell and run from the
        // mounted path.
        return runClient(QStringLiteral("unshare"),
                         {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("mount --bind \"$0\" \"$1\" && exec \"$1/$2\" \"$3\" getVersion"), inner,
                          mountPoint, program, socketPath});
    };
    const ClientRun refused = runInNamespace(QStringLiteral("unsigned"));
    EXPECT_EQ(refused.exitCode, 2);
    const ClientRun accepted = runInNamespace(QStringLiteral("client"));
    EXPECT_EQ(accepted.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    EXPECT_GE(waitForHelperExit(5000), 0);
    // Exactly one failure, from the unsigned copy. If the helper looked up the path in its own
    // namespace, it would find no file there and the signed copy would fail as well.
    EXPECT_EQ(helperLog().filter(QStringLiteral("Code signing check failed")),
              QStringList{QStringLiteral("@Helper Code signing check failed with error: unsigned executable")});
}

TEST_F(HelperProcess, QuitsWhenIdleAfterRefusedCallersOnly) {
    startHelper();
    // The helper never accepts a client here, so its idle countdown cannot depend on an accepted
    // client leaving.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(runClient(unsignedClientPath, {socketPath, "getVersion"}).exitCode, 2);
    EXPECT_GE(waitForHelperExit(5000), 0) << "refused callers kept the helper running";
    EXPECT_EQ(helper.exitCode(), 0);
}

TEST_F(HelperProcess, ASignedClientIsAnsweredSoonerThanOneLargeCheckWhileLargeCallersLoop) {
    // The large callers run as another user, as any local user could.
    if (const QString reason = vorlan::testing::rootSkipReason(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user 'nobody'";
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    // Programs near the size limit, with a signature that does not verify:
    // the helper must read each one whole to find out.
    QStringList large;
    // One program file per loop started later, four in all.
    for (int i = 0; i < 4; ++i) {
        const QString path = dir.filePath(QStringLiteral("large-caller-%1").arg(i));
        ASSERT_TRUE(copyExecutable(QStringLiteral(HELPER_TEST_CLIENT), path));
        QFile program(path);
        // Growing the file pads it with zeros after the program, which still runs. Staying 4096
        // bytes under the limit means it is not refused for its size alone, which would make the
        // check quick.
        ASSERT_TRUE(program.resize(CallerCheck::kMaxExecutableSize - 4096));
        QFile signature(path + QStringLiteral(".sig"));
        ASSERT_TRUE(signature.open(QIODevice::WriteOnly));
        signature.write(QByteArray(64, char(0x5a)));
        signature.close();
        signature.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther);
        large << path;
    }
    startHelper();
    // A signed client stays connected throughout, as the app does.
    QProcess holder;
    // Keeps the helper from quitting between the measurements and the loaded run, so all of them
    // meet the same process.
    holder.start(clientPath, {QStringLiteral("--hold"), QStringLiteral("60000"), socketPath,
                              QStringLiteral("getVersion")});
    ASSERT_TRUE(holder.waitForReadyRead(10000));

    // getpwnam returns a pointer to static storage that a later lookup may overwrite, so the ids
    // are copied out before use.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // Measured now on this machine, so load moves both sides alike: a signed
    // client alone, and one large check alone (page cache warm, best of two).
    // Queued behind the large callers, the signed client would wait at least
    // one such check on top of its own time.
    auto answeredMs = [](const ClientRun &run) {
        int latest = -1;
        for (const auto &m : run.messages)
            if (m.value("kind").toString() == QLatin1String("reply")) latest = std::max(latest, m.value("ms").toInt());
        return latest;
    };
    // Both start at the largest value so that the first round always replaces them, and the second
    // can only lower them.
    int aloneMs = std::numeric_limits<int>::max();
    qint64 largeCheckMs = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 2; ++i) {
        // The same two requests as in the run under load, so the two times can be compared.
        const ClientRun alone = runClient(clientPath, {socketPath, "getVersion", "--", "isAnyFirewallEnabled"});
        ASSERT_EQ(alone.exitCode, 0);
        aloneMs = std::min(aloneMs, answeredMs(alone));
        // Times the whole run of the large caller, including its start, not just the helper's
        // check.
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(runClient(large.first(), {socketPath, "getVersion"}, uid).exitCode, 2);
        largeCheckMs = std::min(largeCheckMs, timer.elapsed());
    }
    RecordProperty("signed_client_alone_ms", aloneMs);
    RecordProperty("large_check_ms", static_cast<int>(largeCheckMs));
    std::vector<std::unique_ptr<QProcess>> loops;
    for (const QString &path : large) {
        auto loop = std::make_unique<QProcess>();
        // The new process group has the shell's own process id as its id. That lets `stopLoops`
        // reach both the shell and the client it is running at that moment.
        loop->setChildProcessModifier([uid, gid] {
            ::setpgid(0, 0);
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        });
        loop->start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("while :; do \"$0\" \"$1\" getVersion >/dev/null 2>&1; done"), path,
                     socketPath});
        ASSERT_TRUE(loop->waitForStarted(5000));
        loops.push_back(std::move(loop));
    }
    auto stopLoops = [&] {
        for (auto &loop : loops) {
            // The negative id signals the whole group. A process that is no longer running has id
            // 0, and kill(0) would signal the test's own group, hence the check.
            if (const qint64 pid = loop->processId(); pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
            loop->waitForFinished(5000);
        }
    };
    QThread::msleep(1500); // the large callers are being checked now

    const ClientRun run = runClient(clientPath, {socketPath, "getVersion", "--", "isAnyFirewallEnabled"});
    // Called before the assertions, so a failed one cannot leave the endless loops running.
    stopLoops();
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    EXPECT_EQ(run.reply(2), QJsonValue(0));
    const int loadedMs = answeredMs(run);
    RecordProperty("signed_client_answered_ms", loadedMs);
    EXPECT_GE(loadedMs, 0);
    // With 20 ms alone and 400 ms for a large check the limit is 420 ms. An answer after 60 ms
    // passes; waiting for one whole check first would reach the limit and fail.
    EXPECT_LT(loadedMs, aloneMs + largeCheckMs) << "a signed client waited behind the large callers";

    // The helper stays up while a client is connected, so the holder has to go before the wait for
    // its exit.
    holder.kill();
    holder.waitForFinished(5000);
    EXPECT_GE(waitForHelperExit(10000), 0);
    // Counts entries equal to the whole line. Two come from the measurements above, and four more
    // stand for one per loop.
    const int refused = static_cast<int>(helperLog().count(QStringLiteral("@Helper self.isValid(connection false")));
    RecordProperty("large_callers_refused", refused);
    EXPECT_GE(refused, 2 + 4) << "the large callers were not checked meanwhile";
}

TEST_F(HelperProcess, AToolDiesWithAKilledHelper) {
    // nft takes a while; the helper is killed in the middle, so the client
    // learns the command failed: the rules must not change after that.
    const QString started = dir.filePath(QStringLiteral("nft-started"));
    const QString finished = dir.filePath(QStringLiteral("nft-finished"));
    // The first marker tells the test that nft is running, and the second appears only if the
    // script survives its sleep.
    const QString slowNft = FakeTool::writeScript(
        dir.path(), QStringLiteral("slow-nft"),
        QStringLiteral("touch '%1'\nsleep 1.5\ntouch '%2'\n").arg(started, finished));
    QStringList args = helperArguments();
    // Replaces the fake nft's path, the entry after the flag. `startHelper` is not used because it
    // would pass the default arguments.
    args[args.indexOf(QStringLiteral("--nft")) + 1] = slowNft;
    helper.start(helperPath, args);
    ASSERT_TRUE(helper.waitForStarted(5000));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return QFile::exists(socketPath); }));
    QProcess client;
    client.start(clientPath, {socketPath, QStringLiteral("enableFirewall"), QStringLiteral("@") + rulesPath});
    // Makes the kill fall into the script's 1.5 second sleep and not before the tool was started.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return QFile::exists(started); }, std::chrono::seconds(10)));
    helper.kill();
    helper.waitForFinished(5000);
    ASSERT_TRUE(client.waitForFinished(10000));
    EXPECT_NE(client.exitCode(), 0) << "the client was not told the command failed";
    // A script left alive would write the second marker at most 1.5 seconds after the first, so
    // 2.5 seconds are enough to notice it.
    QThread::msleep(2500);
    EXPECT_FALSE(QFile::exists(finished)) << "the tool went on after the helper was killed";
}

TEST_F(HelperProcess, StaysWhileAnotherClientIsConnected) {
    startHelper();
    QProcess holder;
    holder.start(clientPath, {QStringLiteral("--hold"), QStringLiteral("3000"), socketPath,
                              QStringLiteral("getVersion")});
    ASSERT_TRUE(holder.waitForReadyRead(10000)); // connected and answered
    const ClientRun quick = runClient(clientPath, {socketPath, "getVersion"});
    EXPECT_EQ(quick.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    // 1.5 seconds is longer than the roughly one second the helper waits once idle, yet ends well
    // within the holder's 3 seconds, so only the open connection keeps it up.
    EXPECT_FALSE(helper.waitForFinished(1500)) << "one client is still connected";
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_GE(waitForHelperExit(5000), 0);
}

TEST_F(HelperProcess, LogLinesGoToTheLastAcceptedClient) {
    startHelper();
    // A connects first and sends later; B connects in between and stays.
    QProcess first;
    first.start(clientPath, {QStringLiteral("--delay"), QStringLiteral("1500"), socketPath,
                             QStringLiteral("getVersion")});
    ASSERT_TRUE(first.waitForStarted(5000));
    // Gives the first client time to connect, so that the second is the last one accepted.
    QThread::msleep(300);
    QProcess last;
    last.start(clientPath,
               {QStringLiteral("--hold"), QStringLiteral("3000"), socketPath, QStringLiteral("getVersion")});
    ASSERT_TRUE(first.waitForFinished(15000));
    ASSERT_TRUE(last.waitForFinished(15000));
    // Does for processes started by the test itself what `runClient` does for its own: one JSON
    // object per output line.
    auto parse = [](QProcess &p) {
        ClientRun run;
        run.exitCode = p.exitCode();
        for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) run.messages.append(QJsonDocument::fromJson(line).object());
        return run;
    };
    const ClientRun a = parse(first);
    const ClientRun b = parse(last);
    EXPECT_EQ(a.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    EXPECT_TRUE(a.logLines().isEmpty());
    EXPECT_EQ(b.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    const QStringList once{"connectWithPaths - - - getVersion",
                           "connectWithPaths - - - CFBundleShortVersionString "};
    // B connects at about 0.3 s and gets the two lines of its own request. A's request at about
    // 1.5 s produces the same two, and they go to B, which is still connected: four lines for B,
    // none for A.
    EXPECT_EQ(b.logLines(), once + once);
    EXPECT_GE(waitForHelperExit(5000), 0);
}

TEST_F(HelperProcess, DoesNotQuitWhileACommandIsRunning) {
    // nft takes a while; the client leaves without waiting for the reply.
    const QString marker = dir.filePath(QStringLiteral("nft-finished"));
    // The sleep of 2.5 seconds outlasts the idle wait of about one second, so a helper that looked
    // only at connected clients would quit before the marker is written.
    const QString slowNft = FakeTool::writeScript(dir.path(), QStringLiteral("slow-nft"),
                                                  QStringLiteral("sleep 2.5\ntouch '%1'\n").arg(marker));
    QStringList args = helperArguments();
    args[args.indexOf(QStringLiteral("--nft")) + 1] = slowNft;
    helper.start(helperPath, args);
    ASSERT_TRUE(helper.waitForStarted(5000));
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return QFile::exists(socketPath); }));
    // The 0 only says that the request was sent, as this client does not wait for a reply.
    EXPECT_EQ(runClient(clientPath, {"--no-wait", socketPath, "disableFirewall"}).exitCode, 0);
    ASSERT_GE(waitForHelperExit(10000), 0);
    EXPECT_TRUE(QFile::exists(marker)) << "the helper quit before its command had ended";
}

TEST_F(HelperProcess, TakesItsListeningSocketFromSocketActivation) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    // The path must fit in `sun_path` with a byte to spare; the structure was zeroed above, which
    // supplies the terminating zero.
    std::memcpy(address.sun_path, path.constData(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    // Listening starts before the helper does, so the client below can connect at once and wait in
    // the backlog until the helper accepts it.
    ASSERT_EQ(::listen(listener, 8), 0);

    // The shell sets LISTEN_PID to its own id and then becomes the helper.
    helper.setChildProcessModifier([listener] { ::dup2(listener, 3); });
    // The single quotes keep the shell from splitting or expanding an argument. This holds as long
    // as no argument contains a single quote itself.
    QStringList quoted;
    for (const QString &arg : helperArguments(false))
        quoted << "'" + arg + "'";
    // The exec keeps the process id, so LISTEN_PID still names the helper. LISTEN_FDS=1 announces
    // one descriptor, which by the systemd convention is number 3, where dup2 put the listener.
    helper.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("export LISTEN_PID=$$ LISTEN_FDS=1; exec '%1' %2")
                                            .arg(helperPath, quoted.join(' '))});
    ASSERT_TRUE(helper.waitForStarted(5000));
    ::close(listener);
    const ClientRun run = runClient(clientPath, {socketPath, "getVersion"});
    EXPECT_EQ(run.reply(1), QJsonValue(QStringLiteral("1.0.0")));
    EXPECT_GE(waitForHelperExit(5000), 0);
    // The socket belongs to systemd: it stays for the next start.
    EXPECT_TRUE(QFile::exists(socketPath)) << "the helper removed the socket it was handed";
}

} // namespace
} // namespace vorlan::helper
