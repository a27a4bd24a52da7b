// The anchor file: written whole and atomically, 0600, in a private folder.
#include "helper/AnchorFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::helper {
namespace {

// Permission bits without the file type. lstat looks at a link itself, and on failure the zeroed
// struct gives 0, which matches none of the expected modes.
mode_t modeOf(const QString &path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

TEST(AnchorFile, CreatesAPrivateFolderAndReplacesTheFileWhole) {
    QTemporaryDir dir;
    // Not created here: the first write has to make the folder.
    const QString folder = dir.filePath(QStringLiteral("helper"));
    const QString path = folder + QStringLiteral("/anchor");
    ASSERT_TRUE(writeAnchorFile(path, QByteArray(5000, 'a')));
    // Much shorter than the first content, so a write over the old file in place would leave 4995
    // old bytes behind.
    ASSERT_TRUE(writeAnchorFile(path, "short"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("short"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // Hidden entries are listed too, so a temporary file left over from either write would show
    // up.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"anchor"});
}

TEST(AnchorFile, TightensAnOpenFolderOfOurOwn) {
    QTemporaryDir dir;
    // QTemporaryDir makes its folder private, so it has to be opened up first.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    ASSERT_TRUE(writeAnchorFile(dir.filePath(QStringLiteral("anchor")), "x"));
    EXPECT_EQ(modeOf(dir.path()), 0700u);
}

TEST(AnchorFile, RefusesFoldersItCannotTrust) {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real"));
    ASSERT_TRUE(QDir().mkdir(real));
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(real, link));
    const QString plainFile = dir.filePath(QStringLiteral("file"));
    QFile(plainFile).open(QIODevice::WriteOnly);

    EXPECT_FALSE(writeAnchorFile(link + QStringLiteral("/anchor"), "x")) << "symbolic link folder";
    EXPECT_FALSE(writeAnchorFile(plainFile + QStringLiteral("/anchor"), "x")) << "not a folder";
    // Here the folder's parent is missing as well; only the last level may be created.
    EXPECT_FALSE(writeAnchorFile(dir.filePath(QStringLiteral("a/b/anchor")), "x")) << "missing parent";
    // The refusal must come before anything is written through the link.
    EXPECT_FALSE(QFile::exists(real + QStringLiteral("/anchor")));

    // Only root can give a folder away, so other users skip this case.
    if (::geteuid() == 0) {
        const QString foreign = dir.filePath(QStringLiteral("foreign"));
        ASSERT_TRUE(QDir().mkdir(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_FALSE(writeAnchorFile(foreign + QStringLiteral("/anchor"), "x")) << "folder of another user";
    }
}

} // namespace
} // namespace vorlan::helper
