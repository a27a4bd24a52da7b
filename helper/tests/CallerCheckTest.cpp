// The caller check with throw-away signers and copies of /bin/sleep: the
// same signer is accepted; another signer, an unsigned or altered program,
// an exited process and an unsigned helper are refused.
#include "helper/CallerCheck.h"
#include "helper/HelperConstants.h"
#include "Signing.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::helper {
namespace {

using testing::copyExecutable;
using testing::TestSigner;

// Gives each test a temporary folder, two signers and a stand-alone program that plays the helper.
// keyPath holds the public key of `ours`, so callers signed by `ours` count as genuine and those
// signed by `theirs` do not. Started programs are kept in `processes` until TearDown.
class CallerCheckFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        keyPath = dir.filePath(QStringLiteral("signer.pub"));
        ASSERT_TRUE(ours.writePublicKey(keyPath));
        // Passed to CallerCheck as the helper's own executable. It is signed here, since the check
        // also judges the helper itself.
        selfPath = program(QStringLiteral("helper-self"));
        ASSERT_TRUE(ours.sign(selfPath));
    }

    // Kills the sleeping programs instead of waiting out their thirty seconds, and reaps them
    // before the temporary folder is removed.
    void TearDown() override {
        for (auto &process : processes) {
            process->kill();
            process->waitForFinished(2000);
        }
    }

    // Makes an unsigned copy; signing is left to the test, so that each one decides by whom, if at
    // all.
    QString program(const QString &name) {
        const QString path = dir.filePath(name);
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        EXPECT_TRUE(copyExecutable(QStringLiteral("/bin/sleep"), path));
        return path;
    }

    // Starts the program (through `launcher`, which execs it in its place)
    // and holds it by pidfd once it runs.
    Result<PeerProcess> start(const QString &path, const QStringList &launcher = {}) {
        auto process = std::make_unique<QProcess>();
        // The program sleeps for 30 seconds, long enough to be still running while it is checked.
        // With a launcher the list reads, for example, chroot, root, /caller, 30.
        const QStringList argv = launcher + QStringList{path, QStringLiteral("30")};
        process->start(argv.first(), argv.mid(1));
        if (!process->waitForStarted(5000)) return Error{"test", 1, "not started"};
        const auto pid = static_cast<pid_t>(process->processId());
        // Stored before the wait below, so TearDown ends the process whatever happens next.
        processes.push_back(std::move(process));
        const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
        // Until the exec is done the link still names the launcher, and a check made then would
        // judge the wrong program. The wait lasts up to 250 times 20 ms, five seconds. Only the
        // end of the link is compared, because for a caller in a chroot the root stands in front
        // of the path.
        for (int i = 0; i < 250 && !QFile::symLinkTarget(exe).endsWith(path); ++i)
            QThread::msleep(20);
        return PeerProcess::fromPid(pid);
    }

    QTemporaryDir dir;
    TestSigner ours;
    TestSigner theirs;
    QString keyPath;
    QString selfPath;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(CallerCheckFixture, OutcomesByCaller) {
    // Refused means the check reached a verdict and it was no; Failed means it returned an error
    // without a verdict. A wrong signature gives the first, a missing or cut-off one the second.
    enum Outcome { Accepted, Refused, Failed };
    struct Case {
        const char *name;
        std::function<bool(const QString &)> prepare;
        Outcome outcome;
    } cases[] = {
        {"sameSigner", [&](const QString &p) { return ours.sign(p); }, Accepted},
        {"otherSigner", [&](const QString &p) { return theirs.sign(p); }, Refused},
        {"unsigned", [](const QString &) { return true; }, Failed},
        {"alteredAfterSigning",
         [&](const QString &p) {
             // Signs first and then adds one byte, so the signature is whole but belongs to the
             // earlier content. The program still runs, as the loader ignores bytes after the end
             // of the ELF data. This happens before the start, since Linux refuses to open a
             // running program for writing.
             QFile f(p);
             return ours.sign(p) && f.open(QIODevice::Append) && f.write("x") == 1;
         },
         Refused},
        {"signatureOfOtherProgram",
         [&](const QString &p) {
             // The signature lies beside the program, under the same name with .sig added. Here
             // the helper's own signature, made by the right signer, is put beside another
             // program.
             const QString sig = selfPath + QStringLiteral(".sig");
             QFile in(sig);
             QFile out(p + QStringLiteral(".sig"));
             if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
             // Both files are copies of /bin/sleep, so without this one changed byte the signature
             // would sit beside the very content it was made for.
             QFile self(p);
             // A different program of the same size.
             return out.write(in.readAll()) == 64 && self.open(QIODevice::ReadWrite) && self.seek(100) &&
                    self.write("\x01") == 1;
         },
         Refused},
        {"truncatedSignature",
         [&](const QString &p) {
             // Five bytes in place of the 64 of a whole signature.
             QFile out(p + QStringLiteral(".sig"));
             return out.open(QIODevice::WriteOnly) && out.write("short") == 5;
         },
         Failed},
    };
    // One object judges all the cases, the accepted one first, so a verdict carried over to a
    // later caller would show.
    const CallerCheck check(keyPath, selfPath);
    for (const auto &c : cases) {
        const QString path = program(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.prepare(path)) << c.name;
        auto peer = start(path);
        ASSERT_TRUE(peer.ok()) << c.name;
        const auto result = check.isValid(peer.value());
        switch (c.outcome) {
        case Accepted:
            // The message is built only when the assertion fails, so error() is not called on a
            // result that holds a value.
            ASSERT_TRUE(result.ok()) << c.name << ": " << qPrintable(result.error().message);
            EXPECT_TRUE(result.value()) << c.name;
            break;
        case Refused:
            ASSERT_TRUE(result.ok()) << c.name << ": " << qPrintable(result.error().message);
            EXPECT_FALSE(result.value()) << c.name;
            break;
        case Failed:
            EXPECT_FALSE(result.ok()) << c.name;
            break;
        }
    }
}

// The peer is taken while the program runs and checked after its end. The valid signature is still
// on disk, so only the exit can be the reason for the refusal.
TEST_F(CallerCheckFixture, ExitedCallerIsRefused) {
    const QString path = program(QStringLiteral("exiting"));
    ASSERT_TRUE(ours.sign(path));
    auto peer = start(path);
    ASSERT_TRUE(peer.ok());
    processes.back()->kill();
    // Also reaps the child; otherwise its pid would still belong to a zombie when fromPid() tries
    // it below.
    processes.back()->waitForFinished(5000);
    EXPECT_FALSE(peer.value().isAlive());
    EXPECT_FALSE(CallerCheck(keyPath, selfPath).isValid(peer.value()).ok());
    EXPECT_FALSE(PeerProcess::fromPid(peer.value().pid()).ok());
}

TEST_F(CallerCheckFixture, HelperWithoutItsSignerRefusesEveryone) {
    const QString caller = program(QStringLiteral("caller"));
    ASSERT_TRUE(ours.sign(caller));
    auto peer = start(caller);
    ASSERT_TRUE(peer.ok());
    // With a good key and a signed helper the check reaches a verdict on this caller, so each
    // error below comes from the one argument that was changed.
    ASSERT_TRUE(CallerCheck(keyPath, selfPath).isValid(peer.value()).ok());

    // program() does not sign, so this copy has no signature beside it.
    const QString unsignedSelf = program(QStringLiteral("unsigned-self"));
    EXPECT_FALSE(CallerCheck(keyPath, unsignedSelf).isValid(peer.value()).ok()) << "helper unsigned";
    const QString otherSelf = program(QStringLiteral("other-self"));
    // A whole signature, but not one that the key in keyPath can confirm.
    ASSERT_TRUE(theirs.sign(otherSelf));
    EXPECT_FALSE(CallerCheck(keyPath, otherSelf).isValid(peer.value()).ok()) << "helper of another signer";
    EXPECT_FALSE(
        CallerCheck(dir.filePath(QStringLiteral("missing.pub")), selfPath).isValid(peer.value()).ok())
        << "no signer key";
    const QString notAKey = dir.filePath(QStringLiteral("bad.pub"));
    QFile bad(notAKey);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The frame lines are right, but four base64 characters make only three bytes, too few for a
    // key.
    bad.write("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    // Writes the buffered text out before the check reads the file.
    bad.close();
    EXPECT_FALSE(CallerCheck(notAKey, selfPath).isValid(peer.value()).ok()) << "malformed key";
}

// Here the script, not TestSigner, creates the key and both signatures, which ties its output to
// what CallerCheck reads.
TEST_F(CallerCheckFixture, SignaturesMadeByTheInstallScriptVerify) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "no openssl program";
    const QString self = program(QStringLiteral("installed-helper"));
    const QString caller = program(QStringLiteral("installed-app"));
    const QString keyDir = dir.filePath(QStringLiteral("etc"));
    QProcess script;
    script.start(vorlan::testing::sourceDir() + QStringLiteral("/helper/sign-install.sh"),
                 {QStringLiteral("--key-dir"), keyDir, self, caller});
    // Also false when the script cannot be started, so the exit code below is that of a real run.
    ASSERT_TRUE(script.waitForFinished(30000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().constData();
    // Only the public key is left behind.
    EXPECT_EQ(QDir(keyDir).entryList(QDir::Files | QDir::Hidden), QStringList{"signer.pub"});

    auto peer = start(caller);
    ASSERT_TRUE(peer.ok());
    // Takes the key the script left in its key folder, not the fixture's.
    const auto result = CallerCheck(keyDir + QStringLiteral("/signer.pub"), self).isValid(peer.value());
    ASSERT_TRUE(result.ok()) << qPrintable(result.error().message);
    EXPECT_TRUE(result.value());
    // Our test signer is not the installed one.
    const auto other = CallerCheck(keyPath, self).isValid(peer.value());
    // An error and a plain no are both accepted here; only a yes would be wrong.
    EXPECT_FALSE(other.ok() && other.value());
}

// A caller in a chroot, in this mount namespace or one of its own, keeps
// its signature beside its program inside its root. The kernel names the
// program with that root in front; the check looks below the root.
TEST_F(CallerCheckFixture, ACallerInAChrootIsCheckedByItsOwnFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "chroot needs root";
    for (const char *tool : {"chroot", "unshare", "ldd"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is missing";
    // The program's loader and libraries, copied to where they are here.
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral("/bin/sleep")});
    ASSERT_TRUE(ldd.waitForFinished(5000));
    QStringList libraries;
    // An ldd line has the form "name => /path (address)". Keeping the words that begin with a
    // slash picks out the library paths and the loader, and drops names, arrows and addresses.
    for (const QString &word : QString::fromUtf8(ldd.readAllStandardOutput()).split(QRegularExpression(QStringLiteral("\\s+"))))
        if (word.startsWith(QLatin1Char('/'))) libraries << word;
    // A list without paths would leave a root in which the program cannot start, so the test stops
    // here instead.
    ASSERT_FALSE(libraries.isEmpty());

    const struct Case {
        const char *name;
        bool ownNamespace;
        bool signedCaller;
    } cases[] = {
        {"in-chroot-signed", false, true},
        {"in-chroot-unsigned", false, false},
        {"own-namespace-signed", true, true},
        {"own-namespace-unsigned", true, false},
    };
    const CallerCheck check(keyPath, selfPath);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a root of its own, so a signature from a signed case cannot be found by an
        // unsigned one.
        const QString root = dir.filePath(QString::fromLatin1(c.name));
        for (const QString &library : libraries) {
            // Library paths are absolute, so putting the root in front rebuilds the same tree
            // below it: /lib/x.so becomes root/lib/x.so.
            ASSERT_TRUE(QDir().mkpath(root + QFileInfo(library).path()));
            ASSERT_TRUE(copyExecutable(library, root + library));
        }
        ASSERT_TRUE(copyExecutable(QStringLiteral("/bin/sleep"), root + QStringLiteral("/caller")));
        // Signed from outside, which puts caller.sig next to the program inside the root.
        if (c.signedCaller) ASSERT_TRUE(ours.sign(root + QStringLiteral("/caller")));
        QStringList launcher{QStringLiteral("chroot"), root};
        // The full command is then unshare -m chroot root /caller 30. Both tools exec the next one
        // in their place, so the pid known to QProcess ends up as the caller's.
        if (c.ownNamespace) launcher = QStringList{QStringLiteral("unshare"), QStringLiteral("-m")} + launcher;
        // The path as seen inside the root; start() finds it at the end of the longer path that
        // the kernel shows outside.
        auto peer = start(QStringLiteral("/caller"), launcher);
        ASSERT_TRUE(peer.ok());
        const auto result = check.isValid(peer.value());
        // The outcome must follow the signature alone, with or without a separate namespace. An
        // unsigned caller may give a no or an error. The comparison can also fail on a result that
        // holds a value, so the message asks ok() before it calls error().
        EXPECT_EQ(result.ok() && result.value(), c.signedCaller)
            << (result.ok() ? std::string() : result.error().message.toStdString());
    }
}

// Who may point the machine's DNS anywhere: root, or the tunnel program an
// ordinary user runs with the package's file capability, which the kernel
// starts in secure-execution mode (nothing of the user's loaded into it, not
// open to a debugger of theirs). A signed program of another name, or the
// tunnel program started without the capability (the loader then honours
// LD_PRELOAD) or in a user namespace its user owns, is refused.
TEST_F(CallerCheckFixture, OnlyRootOrTheTunnelProgramInSecureExecutionMayChangeTheDns) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    for (const char *tool : {"setcap", "setpriv"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is missing";
    const uid_t nobody = 65534;
    // Each row states who runs which program and how. `capability` sets the file capability,
    // `ownUserNamespace` adds a namespace made by that user, and `mayChangeDns` is the expected
    // answer.
    const struct Case {
        const char *name;
        const char *program;
        bool capability;
        uid_t uid;
        bool ownUserNamespace;
        bool mayChangeDns;
    } cases[] = {
        {"root, any signed program", "com.vorlan.vpn.mac.other", false, 0, false, true},
        {"the tunnel program with its capability", kTunnelProgramName, true, nobody, false, true},
        {"the tunnel program without its capability", kTunnelProgramName, false, nobody, false, false},
        {"the tunnel program in its user's own user namespace", kTunnelProgramName, true, nobody, true, false},
        {"another signed program with a capability", "VORLANVPN", true, nobody, false, false},
    };
    // Reachable by the unprivileged user.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    const CallerCheck check(keyPath, selfPath);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the table, 0 to 4, names the folder. Three rows use the same program
        // name and would otherwise overwrite each other's copy. `c` has to stay a reference for
        // this subtraction to work.
        const QString folder = dir.filePath(QString::number(&c - cases));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
        const QString path = folder + QLatin1Char('/') + QLatin1String(c.program);
        ASSERT_TRUE(copyExecutable(QStringLiteral("/bin/sleep"), path));
        ASSERT_TRUE(ours.sign(path));
        // Comes after signing without harm to the signature, as the capability is stored in an
        // extended attribute and not in the file's content.
        if (c.capability) {
            QProcess setcap;
            // Puts error output into the same channel, so that readAll() below can give the reason
            // for a skip.
            setcap.setProcessChannelMode(QProcess::MergedChannels);
            // +p fills only the permitted set. Gaining a capability there at exec is enough for
            // the kernel to start an ordinary user's program in secure-execution mode.
            setcap.start(QStringLiteral("setcap"), {QStringLiteral("cap_net_admin+p"), path});
            ASSERT_TRUE(setcap.waitForFinished(10000));
            if (setcap.exitCode() != 0)
                GTEST_SKIP() << "no file capabilities on this file system: " << setcap.readAll().toStdString();
        }
        // Stays empty for root, who starts the program directly.
        QStringList launcher;
        if (c.uid != 0)
            launcher = {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(c.uid),
                        QStringLiteral("--regid=%1").arg(c.uid), QStringLiteral("--clear-groups")};
        // Added after setpriv, so the user has already changed when the namespace is made and that
        // user owns it. The other order would give a namespace owned by root.
        if (c.ownUserNamespace)
            launcher << QStringList{QStringLiteral("unshare"), QStringLiteral("--user"),
                                    QStringLiteral("--map-root-user")};
        auto peer = start(path, launcher);
        ASSERT_TRUE(peer.ok());
        // Filled in by isValid() through its optional second argument and then handed to
        // dnsRefusal().
        CallerTraits traits;
        const auto result = check.isValid(peer.value(), &traits);
        ASSERT_TRUE(result.ok()) << qPrintable(result.error().message);
        // Every row passes the signature check; the rows differ only in the question of the DNS.
        EXPECT_TRUE(result.value());
        EXPECT_EQ(traits.programName, QLatin1String(c.program));
        // Returns the reason for refusing, so an empty text means the change is allowed.
        const QString refusal = CallerCheck::dnsRefusal(c.uid, traits);
        EXPECT_EQ(refusal.isEmpty(), c.mayChangeDns) << qPrintable(refusal);
    }
}

// A process that passes the check by its program must also hold the
// connection it is judged by, made after that program started: one that
// connected and then ran a signed program (keeping the socket across the
// exec, or leaving it to a forked child that writes the commands) is refused.
TEST_F(CallerCheckFixture, OnlyAConnectionTheSignedProgramMadeItselfIsAccepted) {
    // A small test program whose path is set when the tests are built. Its first argument chooses
    // how it treats the connection, as the table below shows.
    const QString holder = QStringLiteral(CONNECTION_HOLDER); // unsigned
    const QString signedHolder = dir.filePath(QStringLiteral("signed-holder"));
    ASSERT_TRUE(copyExecutable(holder, signedHolder));
    // Makes a signed twin of the holder, so both roles can be played by the same code and differ
    // in their signature.
    ASSERT_TRUE(ours.sign(signedHolder));
    const QString socketPath = dir.filePath(QStringLiteral("s"));
    const QByteArray encoded = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Less than, not equal, so that the zeroed address still ends in a null byte after the copy.
    ASSERT_LT(encoded.size(), qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Listens before a program is started, so a connection made at once waits in the queue.
    ASSERT_EQ(::listen(listener, 8), 0);
    const auto acceptOne = [listener] {
        // Waits at most ten seconds and gives -1 after that, which fails the caller's assertion
        // instead of blocking the test run in accept4.
        pollfd entry{listener, POLLIN, 0};
        return ::poll(&entry, 1, 10000) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    };

    const struct Case {
        const char *name;
        QStringList arguments;
        bool accepted;
        bool childWrites;   // a forked child keeps the socket and writes to it
        bool connectsAgain; // the signed program then makes a connection of its own
    } cases[] = {
        {"made by the signed program with close-on-exec", {QStringLiteral("own"), socketPath}, true, false, false},
        {"kept without close-on-exec across the exec of a signed program",
         {QStringLiteral("inherit"), socketPath, signedHolder, QStringLiteral("wait")}, false, false, false},
        {"left to a forked child that writes, the connecting process then runs a signed program",
         {QStringLiteral("fork"), socketPath, signedHolder, QStringLiteral("own"), socketPath}, false, true, true},
    };
    const CallerCheck check(keyPath, selfPath);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // In the "own" case the signed copy is started directly. Otherwise the unsigned holder
        // connects first and then turns into the signed one under the same pid.
        const QString program = c.arguments.first() == QLatin1String("own") ? signedHolder : holder;
        auto process = std::make_unique<QProcess>();
        process->start(program, c.arguments);
        ASSERT_TRUE(process->waitForStarted(5000));
        const auto pid = static_cast<pid_t>(process->processId());
        processes.push_back(std::move(process));
        // The first connection is the one judged below, also when the program makes another.
        const int connection = acceptOne();
        ASSERT_GE(connection, 0);
        int second = -1;
        if (c.connectsAgain) {
            // Arrives only after the exec, from the signed program itself. It stays open during
            // the check, so the process does hold a proper connection, just not the one being
            // judged.
            second = acceptOne();
            EXPECT_GE(second, 0);
        }
        const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
        // Waits up to five seconds for the exec. From then on the process runs a correctly signed
        // program, so a refusal has to come from the connection and not from the signature.
        for (int i = 0; i < 250 && QFile::symLinkTarget(exe) != signedHolder; ++i)
            QThread::msleep(20);
        // Unlike start(), this stops the test if the program never appeared.
        ASSERT_EQ(QFile::symLinkTarget(exe), signedHolder);
        if (c.childWrites) {
            pollfd entry{connection, POLLIN, 0};
            char byte = 0;
            ASSERT_EQ(::poll(&entry, 1, 10000), 1);
            // The byte shows that the forked child still has the socket and uses it, although its
            // parent now runs another program.
            EXPECT_EQ(::read(connection, &byte, 1), 1);
            EXPECT_EQ(byte, 'x');
        }
        auto peer = PeerProcess::fromSocket(connection);
        ASSERT_TRUE(peer.ok()) << qPrintable(peer.error().message);
        // The kernel records the peer when the connection is made, so the socket names the process
        // that connected, even where the child does the writing.
        EXPECT_EQ(peer.value().pid(), pid);
        const auto result = check.isValid(peer.value());
        if (c.accepted) {
            ASSERT_TRUE(result.ok()) << qPrintable(result.error().message);
            EXPECT_TRUE(result.value());
        } else {
            ASSERT_FALSE(result.ok());
            // Compares the exact message, so a refusal for some other reason, such as a missing
            // signature, does not pass for this one.
            EXPECT_EQ(result.error().message, QStringLiteral("the caller does not hold its connection as its own"));
        }
        ::close(connection);
        // Stays -1 in the cases without a second connection.
        if (second >= 0) ::close(second);
    }
    ::close(listener);
}

// Both ends of the pair belong to this process, so the peer found through one end has to be the
// test itself, alive and with its own pid.
TEST(PeerProcess, NamesTheProcessOnTheOtherEndOfASocket) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto peer = PeerProcess::fromSocket(fds[0]);
    ASSERT_TRUE(peer.ok()) << qPrintable(peer.error().message);
    EXPECT_EQ(peer.value().pid(), ::getpid());
    EXPECT_TRUE(peer.value().isAlive());
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace vorlan::helper
