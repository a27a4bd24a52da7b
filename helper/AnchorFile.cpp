/*
 * Replaces a file so that a reader finds either the old contents or the new, not a mix. The folder
 * is opened and vetted first, and every later step goes through its descriptor, so swapping the
 * folder's path midway cannot redirect the write. The bytes go to a temporary sibling, are
 * flushed, and only then take the final name.
 */
#include "helper/AnchorFile.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::helper {
namespace {

// The default reads errno at the call, so pass err explicitly when a cleanup call such as close
// comes in between.
Error fileError(const QString &what, int err = errno) {
    return Error{kAnchorFileErrorDomain, err,
                 QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(err)))};
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens the folder, creating it when missing; refuses a folder that another
// user owns or that is a symbolic link, and tightens its mode to 0700.
Result<int> openPrivateFolder(const QByteArray &folder) {
    // Creates only the last component: a missing parent fails here with ENOENT.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return fileError(QStringLiteral("mkdir"));
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fileError(QStringLiteral("open folder"));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fileError(QStringLiteral("stat folder"), err);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return Error{kAnchorFileErrorDomain, EPERM,
                     QStringLiteral("the anchor folder belongs to another user")};
    }
    // The mask includes the set-id and sticky bits, so 01700 is also reset to 0700.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const int err = errno;
        ::close(fd);
        return fileError(QStringLiteral("chmod folder"), err);
    }
    return fd;
}

} // namespace

Status writeAnchorFile(const QString &path, const QByteArray &contents) {
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    // A path ending in a slash, such as "/a/b/", has an empty file name.
    if (name.isEmpty()) return Error{kAnchorFileErrorDomain, EINVAL, QStringLiteral("no anchor file name")};
    auto folderFd = openPrivateFolder(folder);
    if (!folderFd) return folderFd.error();
    Fd dir{folderFd.value()};

    std::random_device random;
    const QByteArray temporary = "." + name + "." + QByteArray::number(random(), 16) + ".tmp";
    Fd file{
        ::openat(dir.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) return fileError(QStringLiteral("create temporary file"));
    // Builds the error before unlinkat, which may overwrite errno.
    auto fail = [&](const QString &what) {
        const Error error = fileError(what);
        ::unlinkat(dir.fd, temporary.constData(), 0);
        return error;
    };
    if (::fchmod(file.fd, 0600) != 0) return fail(QStringLiteral("chmod"));
    qsizetype written = 0;
    // A write may be partial: if 4 of 10 bytes go out, the next round starts at offset 4 with 6
    // left.
    while (written < contents.size()) {
        const ssize_t n = ::write(file.fd, contents.constData() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(QStringLiteral("write"));
        written += n;
    }
    // Flushed before the rename, or a crash could leave the final name on incomplete data.
    if (::fsync(file.fd) != 0) return fail(QStringLiteral("fsync"));
    if (::renameat(dir.fd, temporary.constData(), dir.fd, name.constData()) != 0)
        return fail(QStringLiteral("rename"));
    ::fsync(dir.fd);
    return Ok{};
}

} // namespace vorlan::helper
