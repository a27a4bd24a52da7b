#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::platform {
namespace {

Error failure(const char *step, const QString &path, int error) {
    return Error{QStringLiteral("AtomicFile"), error,
                 QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(step), path,
                                                 QString::fromLocal8Bit(std::strerror(error)))};
}

// Every byte or an error: a short write (a full disk, a size limit) is one.
bool writeAll(int fd, const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// The asked mode; else the old file's; else what a plain create would give.
mode_t modeFor(const QString &path, const AtomicWriteOptions &options) {
    if (options.mode) return mode_t(*options.mode);
    struct stat old{};
    if (::stat(QFile::encodeName(path).constData(), &old) == 0) return old.st_mode & 07777;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

Status writeFileAtomically(const QString &path, const QByteArray &bytes, const AtomicWriteOptions &options) {
    // The rename would take the name from whatever is there; a configured
    // path may name a device or a link.
    struct stat existing {};
    if (::lstat(QFile::encodeName(path).constData(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return Error{
            QStringLiteral("AtomicFile"), EEXIST,
            QStringLiteral("replace %1: it is not a regular file, so it is left as it is").arg(path)};
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (options.makeFolder && !QDir().mkpath(folder)) return failure("create the folder of", path, EACCES);
    QByteArray temporary = QFile::encodeName(folder + QLatin1Char('/') + QLatin1Char('.') + info.fileName() +
                                             QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return failure("create a temporary file for", path, errno);
    const auto abandon = [&](const char *step) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return failure(step, path, error);
    };
    if (::fchmod(fd, modeFor(path, options)) != 0) return abandon("set the mode of");
    if (!writeAll(fd, bytes)) return abandon("write");
    if (::fsync(fd) != 0) return abandon("sync");
    struct stat written{};
    if (::fstat(fd, &written) != 0) return abandon("check");
    if (written.st_size != bytes.size()) {
        errno = EIO;
        return abandon("check the size of");
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failure("close", path, error);
    }
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failure("replace", path, error);
    }
    // The rename itself survives a power loss only once the folder is synced.
    if (const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Ok{};
}

} // namespace vorlan::platform
