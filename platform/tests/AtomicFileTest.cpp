/*
 * Checks that an atomic write either replaces the whole file or leaves the old one as it was.
 * Failure is provoked in three ways: a file-size limit, a folder without write permission and a
 * full tmpfs. After each, the old content is read back.
 */
#include "platform/AtomicFile.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace vorlan::platform {
namespace {

// A file that cannot be opened yields a marker text, so a lost file shows up as a mismatch and is
// not mistaken for an empty one.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Only the one file: no temporary file is left beside it.
QStringList namesIn(const QString &dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

TEST(AtomicFile, ReplacesTheFileWholeAndKeepsItsMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/store.json"));
    ASSERT_TRUE(writeFileAtomically(path, "first", {.mode = 0600}).ok());
    // No mode is passed this time, so the 0600 checked below has to come from the file being
    // replaced.
    ASSERT_TRUE(writeFileAtomically(path, "second, longer").ok());
    EXPECT_EQ(readAll(path), "second, longer");
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("store.json")});
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.json"));
    ASSERT_TRUE(writeFileAtomically(path, "old and whole").ok());
    const QByteArray large(256 * 1024, 'x');

    // A file-size limit: the signal is ignored (as the app does), the write fails.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Just the soft limit is lowered; the hard limit stays, so the process may raise it again
    // afterwards. The 256 KiB payload is 64 times the 4096 bytes allowed.
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Status limited = writeFileAtomically(path, large);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(limited.ok());
    EXPECT_EQ(readAll(path), "old and whole");
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("queue.json")});

    // A read-only folder (root writes anyway, so only as a user).
    if (::geteuid() != 0) {
        // Creating or renaming an entry needs write permission on the folder, not on the file. The
        // permission is given back below so that QTemporaryDir can delete the folder.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_FALSE(writeFileAtomically(path, "new").ok());
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(readAll(path), "old and whole");
    }
}

TEST(AtomicFile, AFullDiskKeepsTheOldFile) {
    if (const QString why = testing::namespaceSkipReason(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    const QString fault = testing::inSmallTmpfs(64 * 1024, [](const QString &dir) -> QString {
        const QString path = dir + QStringLiteral("/queue.json");
        if (!writeFileAtomically(path, "old and whole").ok()) return QStringLiteral("the first write failed");
        // Fill what is left.
        QFile filler(dir + QStringLiteral("/filler"));
        // Unbuffered, so a write that finds no room is reported by write() itself and ends the
        // loop below.
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return QStringLiteral("no filler");
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        const Status full = writeFileAtomically(path, QByteArray(16 * 1024, 'n'));
        if (full.ok()) return QStringLiteral("a write to a full disk reported success");
        if (readAll(path) != "old and whole") return QStringLiteral("the old file was damaged: ") + readAll(path);
        const QStringList names = namesIn(dir);
        // The filler sorts before the queue file because entryList() orders by name; a third name
        // would be a leftover temporary file.
        if (names != QStringList{QStringLiteral("filler"), QStringLiteral("queue.json")})
            return QStringLiteral("left behind: ") + names.join(u',');
        return {};
    });
    EXPECT_TRUE(fault.isEmpty()) << fault.toStdString();
}

} // namespace
} // namespace vorlan::platform
