// One application per user: the hand-over between two starts, and where the
// socket lives, also when another user got there first.
#include "app/shell/SingleInstance.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlan::shell {
namespace {

// Plays both sides of the single-instance hand-over. The first test keeps two SingleInstance
// objects in one process: one finds nobody, listens, and then gets what the other passes on
// through its callbacks. The second test sets the environment for each table row, forks a child
// that listens under another user id, and then asks the app's side for its name, a hand-over and a
// listen. A pipe tells the parent when the child is listening, and another brings back how many
// bytes the child was sent, which must be 0.
TEST(SingleInstanceTest, SecondStartHandsOverRedirectAndActivates) {
    // The process id keeps test runs going on at the same time from finding each other's socket.
    const QString name = QStringLiteral("vorlan-shell-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    ASSERT_FALSE(first.handOverToRunningInstance({}, 200)); // nobody there yet
    ASSERT_TRUE(first.listen());
    QList<QUrl> received;
    int activations = 0;
    first.openRedirect = [&](const QUrl &url) { received << url; };
    first.activate = [&] { ++activations; };

    SingleInstance second(name);
    // Runs its own client synchronously; the server side needs the event loop.
    EXPECT_TRUE(second.handOverToRunningInstance(
        {QStringLiteral("VORLANVPN"), QStringLiteral("dalvex://auth?code=abc&state=1"),
         QStringLiteral("https://evil.example/x"), QStringLiteral("file:///etc/passwd")}));
    // The callbacks run from the event loop, so they may still be due when the hand-over has
    // returned.
    ASSERT_TRUE(vorlan::testing::spinUntil([&] { return activations == 1; }));
    // Four arguments give one URL: the bare word and the https and file addresses are dropped, and
    // only the dalvex one gets through. The size is asserted because the next lines index the
    // list.
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].scheme(), QStringLiteral("dalvex"));
    EXPECT_EQ(received[0].query(), QStringLiteral("code=abc&state=1"));
}

// Another user listens wherever they can make a socket the app might look
// for: the start hands nothing over to them, both ways it is asked.
TEST(SingleInstanceTest, AListenerOfAnotherUserReceivesNothing) {
    // Only root can change to another user id, which the child does after the fork.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    constexpr uid_t kNobody = 65534;
    QTemporaryDir shared; // stands for /tmp: anyone may create names in it
    ASSERT_TRUE(shared.isValid());
    // QTemporaryDir makes its folder for the owner alone, so the child could not enter it without
    // this. The sticky bit lets anyone add names but not remove those of others.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString uid = QString::number(::geteuid());
    // As root this ends in "vorlan-vpn-0". The first row uses it as a socket, the second as a
    // folder.
    const QString oldName = shared.filePath(QStringLiteral("vorlan-vpn-") + uid);
    // The mode is set by chmod because the umask would cut down the one given at creation. A
    // failure is only recorded here, since a lambda that returns a value cannot use ASSERT; the
    // HasFailure() check below stops the test.
    auto folder = [&](const char *name, mode_t mode) {
        const QString path = shared.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0) << name;
        return path;
    };
    const QString open = folder("open-runtime", 0777);
    const QString own = folder("own-runtime", 0700);
    // The user's cache folder, and one that others may write too.
    const QString ownCache = folder("own-cache", 0700);
    const QString openCache = folder("open-cache", 0777);
    ASSERT_FALSE(HasFailure()) << "the folders could not be made";

    struct Case {
        const char *name;
        QString runtime;    // XDG_RUNTIME_DIR; empty: unset
        QString cache;      // XDG_CACHE_HOME
        QString theirDir;   // made by them first (mode 0777), if any
        QStringList theirs; // where they listen
        bool weListen;      // the app still becomes the single instance
    } cases[] = {
        {"runtime folder", own, ownCache, {}, {oldName}, true},
        {"no runtime folder, their folder in the temporary folder", {}, ownCache, oldName,
         {oldName + QStringLiteral("/instance.sock")}, true},
        {"no runtime folder, a cache folder others may write", {}, openCache, openCache + QStringLiteral("/vorlan-vpn"),
         {openCache + QStringLiteral("/vorlan-vpn/instance.sock")}, false},
        {"runtime folder others may write", open, ownCache, {}, {open + QStringLiteral("/vorlan-vpn.sock")}, true},
    };
    // The environment belongs to the whole process, so the old values are kept for the tests that
    // run after this one.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(c.cache));
        if (c.runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtime));
        // The names become bytes before the fork, which leaves the child no Qt conversions to do.
        std::vector<QByteArray> paths;
        for (const QString &path : c.theirs)
            paths.push_back(QFile::encodeName(path));
        const QByteArray theirDir = QFile::encodeName(c.theirDir);
        // ready carries one byte once the child listens, report carries its final count.
        int ready[2], report[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The group changes before the user, because after setuid the child may no longer change
        // its group. Exit codes 2, 3 and 4 tell which step failed.
        if (child == 0) {
            // Plain system calls only from here on.
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
            // A umask of 022 would turn the 0777 of mkdir into 0755, so chmod sets it again.
            if (!theirDir.isEmpty() && (::mkdir(theirDir.constData(), 0777) != 0 ||
                                        ::chmod(theirDir.constData(), 0777) != 0))
                ::_exit(3);
            std::vector<pollfd> listeners;
            for (const QByteArray &path : paths) {
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                // With the socket open to everyone, its file mode cannot be the reason why nothing
                // arrives.
                if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                    ::chmod(path.constData(), 0777) != 0 || ::listen(fd, 4) != 0)
                    ::_exit(4);
                listeners.push_back({fd, POLLIN, 0});
            }
            (void)!::write(ready[1], "r", 1);
            // The three seconds start again after each round of connections, so the child ends by
            // itself once it has been quiet that long.
            long received = 0;
            // Whatever connects within three seconds: what it says is counted.
            while (::poll(listeners.data(), listeners.size(), 3000) > 0) {
                for (pollfd &listener : listeners) {
                    if (!(listener.revents & POLLIN)) continue;
                    const int peer = ::accept(listener.fd, nullptr, nullptr);
                    char buffer[4096];
                    ssize_t n;
                    pollfd data{peer, POLLIN, 0};
                    // A peer is finished after 500 ms of silence or when it closes and read gives
                    // 0. Bytes are counted, not connections.
                    while (::poll(&data, 1, 500) > 0 && (n = ::read(peer, buffer, sizeof buffer)) > 0)
                        received += n;
                    ::close(peer);
                }
            }
            (void)!::write(report[1], &received, sizeof received);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(report[1]);
        char byte = 0;
        // Waits for the child. The parent has closed its own write end, so a child that exits
        // early gives 0 bytes here instead of an endless wait.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "their listener did not start";

        // Asked only now, so that the name is chosen with their folders and sockets already in
        // place.
        const QString name = SingleInstance::defaultServerName();
        for (const QString &path : c.theirs)
            EXPECT_NE(name, path);
        SingleInstance second(name);
        EXPECT_FALSE(second.handOverToRunningInstance(
            {QStringLiteral("VORLANVPN"), QStringLiteral("dalvex://auth?code=abc&state=1")}, 500));
        SingleInstance first(name);
        // Only the third row expects false: there is no runtime folder, and the vorlan-vpn folder
        // in the cache belongs to the other user.
        EXPECT_EQ(first.listen(), c.weListen);

        // Starts at -1 so that a failed read cannot pass for "nothing received". The read blocks
        // until the child has stopped listening.
        long received = -1;
        EXPECT_EQ(::read(report[0], &received, sizeof received), ssize_t(sizeof received));
        EXPECT_EQ(received, 0) << "another user received the hand-over";
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        ::close(ready[0]);
        ::close(report[0]);
        // The next row needs these names free: oldName is a socket in the first row, and the
        // child's mkdir of the same name in the second would fail on a leftover.
        for (const QString &path : c.theirs)
            QFile::remove(path);
        if (!c.theirDir.isEmpty()) QDir(c.theirDir).removeRecursively();
    }
    // A null value means the variable was unset, which differs from set but empty, so it is unset
    // again.
    savedTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTmp);
    savedRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", savedRuntime);
    savedCache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", savedCache);
}

} // namespace
} // namespace vorlan::shell
