/*
 * Swaps a resolver file for generated text and later undoes the swap, keeping its state on disk
 * rather than in memory, so a new process can finish what an earlier one began. write() checks the
 * namespace, stores the present file through keepOriginal() unless it is already ours, then
 * installs the new text through replace(). restore() picks its source from two facts, whether a
 * backup exists and whether the current file starts with one of our marker texts, and goes through
 * putBack() or replaceOrphan() to the same replace(). Backup names come from fileKey(), which
 * looks at the mount table at each call.
 */
#include "resolvconf/ResolvConfFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::resolvconf {

namespace {

// An IPv4 or IPv6 address in its usual written form, or empty when `text` is none.
QByteArray numericAddress(const QString &text) {
    const QByteArray latin = text.trimmed().toLatin1();
    unsigned char bytes[sizeof(in6_addr)];
    char written[INET6_ADDRSTRLEN];
    // Parsing and printing again means the result is inet_ntop's own text and not the caller's:
    // "2001:DB8:0:0::1" comes back as "2001:db8::1", and a host name fails both families.
    for (const int family : {AF_INET, AF_INET6})
        if (::inet_pton(family, latin.constData(), bytes) == 1 &&
            ::inet_ntop(family, bytes, written, sizeof written))
            return QByteArray(written);
    return {};
}

// currentIsOurs() compares the start of the file with this text. After a change of wording, files
// written earlier would look like someone else's, and write() would keep one as the original.
const QByteArray kMarker =
    "# Written by the VORLAN VPN tunnel while it runs; the original comes back when it ends.\n";
// What a file of ours becomes when neither an original nor the system's own
// resolver settings are known: no server rather than the tunnel's dead one.
const QByteArray kNoResolverKnown =
    "# The VORLAN VPN tunnel's resolver was removed; no earlier resolver settings were known.\n";
constexpr const char *kDomain = "ResolvConf";

// The default argument reads errno at the call. Callers that must close or unlink first save the
// code and pass it, since those calls can overwrite errno.
Error systemError(const QString &what, int code = errno) {
    return Error{QString::fromLatin1(kDomain), code,
                 what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code))};
}

QByteArray local(const QString &path) {
    return QFile::encodeName(path);
}

// The mount on the file itself (the top one), as "<device> <root>", or empty.
QByteArray mountOn(const QString &path) {
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly)) return {};
    const QByteArray target = local(path);
    QByteArray found;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Fields 2, 3 and 4 are device, root and mount point: "36 35 98:0 /conf /etc/resolv.conf
        // rw" gives "98:0 /conf". Later lines overwrite earlier ones, which leaves the topmost
        // mount.
        if (fields.size() > 4 && fields[4] == target) found = fields[2] + ' ' + fields[3];
    }
    return found;
}

// A bind mount or a container's mount on the file itself: rename cannot replace it.
bool isMountPoint(const QString &path) {
    struct stat file {
    }, dir{};
    // A missing file is no mount point, so replace() can create it by rename.
    if (::lstat(local(path).constData(), &file) != 0) return false;
    // A file on another device than its folder must be mounted there. A bind mount from the same
    // filesystem shows no such difference, hence the look into the mount table afterwards.
    if (::stat(local(QFileInfo(path).absolutePath()).constData(), &dir) == 0 && file.st_dev != dir.st_dev)
        return true;
    return !mountOn(path).isEmpty();
}

QByteArray readLink(const QString &path) {
    QByteArray raw(4096, '\0');
    const ssize_t n = ::readlink(local(path).constData(), raw.data(), size_t(raw.size()));
    if (n <= 0) return {};
    // readlink reports a length and adds no terminator, so the buffer is cut to the bytes it
    // filled.
    raw.truncate(n);
    return raw;
}

bool writeAll(int fd, const QByteArray &content) {
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        // A signal before any byte was written is no failure; a short write just moves the offset
        // on for the next round.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// A negative mode leaves the permissions as they are. Otherwise fchmod sets them after the content
// is in, so the umask does not alter them. The fsync comes before the callers' rename, so that a
// power loss does not leave the final name on a file whose data never reached the disk.
std::optional<Error> writeFileAt(const QString &path, const QByteArray &content, int mode, int flags) {
    const int fd = ::open(local(path).constData(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return systemError(QStringLiteral("cannot write ") + path);
    const bool ok =
        writeAll(fd, content) && (mode < 0 || ::fchmod(fd, mode_t(mode)) == 0) && ::fsync(fd) == 0;
    const int code = errno;
    ::close(fd);
    if (!ok) return systemError(QStringLiteral("cannot write ") + path, code);
    return std::nullopt;
}

} // namespace

ResolvConfFile::ResolvConfFile(Paths paths) : paths_(std::move(paths)) {}

QString ResolvConfFile::fileKey() const {
    // A file mounted over the path (a namespace's own, `ip netns exec`) is
    // another file than the one under it, with an original of its own.
    const QByteArray mount = mountOn(paths_.resolvConf);
    const QByteArray identity = mount.isEmpty() ? local(paths_.resolvConf) : "mount " + mount;
    // Sixteen hex digits are 64 bits of the hash, a short file name that needs no escaping of
    // slashes or spaces.
    return QString::fromLatin1(
        QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
}

QString ResolvConfFile::backupPath() const {
    return paths_.backupDir + QStringLiteral("/resolv.conf.") + fileKey() + QStringLiteral(".orig");
}

// Shares folder and key with backupPath(), so restore() can turn one into the other with a plain
// rename.
QString ResolvConfFile::lastOriginalPath() const {
    return paths_.backupDir + QStringLiteral("/resolv.conf.") + fileKey() + QStringLiteral(".last");
}

QStringList ResolvConfFile::addressesOf(const QStringList &servers) {
    QStringList addresses;
    for (const QString &server : servers)
        if (const QByteArray address = numericAddress(server); !address.isEmpty())
            addresses << QString::fromLatin1(address);
    return addresses;
}

QStringList ResolvConfFile::plainNamesOf(const QStringList &domains) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]{0,252}$"));
    QStringList names;
    for (const QString &domain : domains)
        if (name.match(domain).hasMatch()) names << domain;
    return names;
}

QByteArray ResolvConfFile::contents(const QStringList &servers, const QStringList &searchDomains) {
    QByteArray text = kMarker;
    for (const QString &address : addressesOf(servers))
        text += "nameserver " + address.toLatin1() + '\n';
    if (const QStringList domains = plainNamesOf(searchDomains); !domains.isEmpty())
        text += "search " + domains.join(QLatin1Char(' ')).toLatin1() + '\n';
    return text;
}

bool ResolvConfFile::currentIsOurs() const {
    struct stat info {};
    // lstat looks at the path itself, so a symbolic link counts as not ours whatever its target
    // holds. A missing file is not ours either.
    if (::lstat(local(paths_.resolvConf).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    QFile file(paths_.resolvConf);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // The placeholder is ours as well: kept as an original it would come back
    // after every tunnel, even once the system has a resolver again.
    const QByteArray head = file.read(std::max(kMarker.size(), kNoResolverKnown.size()));
    return head.startsWith(kMarker) || head.startsWith(kNoResolverKnown);
}

std::optional<Error> ResolvConfFile::keepOriginal() {
    const QByteArray dir = local(paths_.backupDir);
    QDir().mkpath(QFileInfo(paths_.backupDir).absolutePath());
    // The parents are made with default permissions, the last folder with 0700 from the start. One
    // that already exists is accepted here and judged by the next check.
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return systemError(QStringLiteral("cannot make ") + paths_.backupDir);
    struct stat dirInfo {};
    // Using lstat refuses a link to a folder. Any group or other bit fails too: 0755 & 077 is 055,
    // while 0700 & 077 is 0.
    if (::lstat(dir.constData(), &dirInfo) != 0 || !S_ISDIR(dirInfo.st_mode) ||
        dirInfo.st_uid != ::geteuid() || (dirInfo.st_mode & 077))
        return Error{QString::fromLatin1(kDomain), EPERM,
                     paths_.backupDir + QStringLiteral(" is not private")};

    // The name is fixed, so a leftover of an interrupted run is removed first; symlink and O_EXCL
    // would both fail on it.
    const QString temporary = backupPath() + QStringLiteral(".new");
    ::unlink(local(temporary).constData());
    struct stat info {};
    const QByteArray original = local(paths_.resolvConf);
    // A link is kept as a link, not as the content behind it, so that putting it back follows its
    // target's later changes again.
    if (::lstat(original.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
        const QByteArray raw = readLink(paths_.resolvConf);
        if (raw.isEmpty()) return systemError(QStringLiteral("cannot read ") + paths_.resolvConf);
        if (::symlink(raw.constData(), local(temporary).constData()) != 0)
            return systemError(QStringLiteral("cannot keep ") + paths_.resolvConf);
    } else {
        QFile file(paths_.resolvConf);
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // With no resolv.conf at all, an empty file with mode 0644 is kept, and that is what
        // restore() puts back.
        const int mode = ::stat(original.constData(), &info) == 0 ? int(info.st_mode & 07777) : 0644;
        if (auto error = writeFileAt(temporary, content, mode, O_CREAT | O_EXCL)) return error;
    }
    // The rename makes the backup appear complete or not at all, and replaces an older backup of
    // the same key.
    if (::rename(local(temporary).constData(), local(backupPath()).constData()) != 0)
        return systemError(QStringLiteral("cannot keep ") + paths_.resolvConf);
    return std::nullopt;
}

// A non-empty linkTarget asks for a symbolic link, and content and mode are then ignored.
std::optional<Error> ResolvConfFile::replace(const QByteArray &content, const QString &linkTarget, int mode) {
    if (isMountPoint(paths_.resolvConf)) {
        if (!linkTarget.isEmpty())
            return Error{QString::fromLatin1(kDomain), EBUSY,
                         paths_.resolvConf + QStringLiteral(" is a mount point and cannot become a link")};
        // The mounted file keeps its own permissions (mode -1), and without O_CREAT it must
        // already exist.
        return writeFileAt(paths_.resolvConf, content, -1, O_TRUNC);
    }
    // The temporary sits in the same folder because rename cannot cross filesystems.
    const QString temporary = QFileInfo(paths_.resolvConf).absolutePath() + QStringLiteral("/.resolv.conf.") +
                              QUuid::createUuid().toString(QUuid::Id128);
    if (!linkTarget.isEmpty()) {
        if (::symlink(local(linkTarget).constData(), local(temporary).constData()) != 0)
            return systemError(QStringLiteral("cannot write ") + paths_.resolvConf);
    } else if (auto error = writeFileAt(temporary, content, mode, O_CREAT | O_EXCL)) {
        return error;
    }
    // rename replaces a link itself and not its target, so a resolver manager's file behind
    // /etc/resolv.conf stays untouched.
    if (::rename(local(temporary).constData(), local(paths_.resolvConf).constData()) != 0) {
        const int code = errno;
        ::unlink(local(temporary).constData());
        return systemError(QStringLiteral("cannot replace ") + paths_.resolvConf, code);
    }
    return std::nullopt;
}

bool ResolvConfFile::inNamespaceOfItsOwn() const {
    // What cannot be told counts as a namespace of its own: the host's file
    // is written only when this is surely the host's namespace.
    struct stat self {};
    if (::stat("/proc/self/ns/net", &self) != 0) return true;
    // Device and inode together identify a namespace; two paths with the same pair are the same
    // one.
    auto same = [&](const QByteArray &path) {
        struct stat other {};
        return ::stat(path.constData(), &other) == 0 && other.st_ino == self.st_ino &&
               other.st_dev == self.st_dev;
    };
    struct stat init {};
    const QByteArray initPath = local(paths_.initNetworkNamespace);
    if (::stat(initPath.constData(), &init) != 0 || !same(initPath)) return true;
    const QDir named(paths_.namedNamespaces);
    // Matching PID 1 is not enough, since the PID 1 of a PID namespace may itself run inside a
    // named network namespace. A missing folder lists nothing and leaves the answer at false.
    for (const QString &name : named.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (same(local(named.filePath(name)))) return true;
    return false;
}

std::optional<Error> ResolvConfFile::write(const QStringList &servers, const QStringList &searchDomains) {
    if (!isMountPoint(paths_.resolvConf) && inNamespaceOfItsOwn())
        return Error{QString::fromLatin1(kDomain), EPERM,
                     paths_.resolvConf +
                         QStringLiteral(" may be the host's (this network namespace has none of its "
                                        "own, or that cannot be told): left alone")};
    // On a repeated write the current file is our own text, and keeping it would overwrite the
    // true original. If keeping fails, resolv.conf has not been touched yet.
    if (!currentIsOurs())
        if (auto error = keepOriginal()) return error;
    return replace(contents(servers, searchDomains), {}, 0644);
}

std::optional<Error> ResolvConfFile::putBack(const QString &kept) {
    struct stat info {};
    // lstat is needed as a kept relative link, such as ../run/systemd/resolve/stub-resolv.conf,
    // may lead nowhere from the backup folder. Put back unchanged, it resolves from /etc again.
    if (::lstat(local(kept).constData(), &info) != 0)
        return systemError(QStringLiteral("cannot read ") + kept);
    if (S_ISLNK(info.st_mode)) {
        const QByteArray raw = readLink(kept);
        if (raw.isEmpty()) return systemError(QStringLiteral("cannot read the kept resolv.conf"));
        return replace({}, QFile::decodeName(raw), 0);
    }
    QFile file(kept);
    if (!file.open(QIODevice::ReadOnly))
        return systemError(QStringLiteral("cannot read the kept resolv.conf"));
    return replace(file.readAll(), {}, int(info.st_mode & 07777));
}

std::optional<Error> ResolvConfFile::replaceOrphan() {
    struct stat info {};
    // A last original decides the outcome alone: if putting it back fails, that error is returned
    // and the system's files are not tried.
    if (::lstat(local(lastOriginalPath()).constData(), &info) == 0) return putBack(lastOriginalPath());
    // The first file that opens wins. On a mount point its content is copied, as no link can be
    // made there.
    for (const QString &system : paths_.systemResolvers) {
        QFile file(system);
        if (!file.open(QIODevice::ReadOnly)) continue;
        // As resolver managers set it up: a link to their file.
        if (!isMountPoint(paths_.resolvConf)) return replace({}, system, 0);
        return replace(file.readAll(), {}, 0644);
    }
    // The placeholder counts as ours, so a later restore() comes back here and tries the sources
    // again.
    return replace(kNoResolverKnown, {}, 0644);
}

std::optional<Error> ResolvConfFile::restore() {
    // Never the host's file from a namespace of another (see write).
    if (!isMountPoint(paths_.resolvConf) && inNamespaceOfItsOwn()) return std::nullopt;
    const QByteArray backup = local(backupPath());
    struct stat info {};
    if (::lstat(backup.constData(), &info) != 0) {
        // Ours with nothing kept (a backup lost, or kept where a reboot cleared
        // it): the tunnel's resolver is dead without it, so it never stays.
        return currentIsOurs() ? replaceOrphan() : std::nullopt;
    }
    // When the file is no longer ours, somebody wrote a newer one: it stays, and the outdated
    // backup is deleted below. The same deletion follows if the rename to the last original fails,
    // so a used backup does not linger.
    if (currentIsOurs()) {
        if (auto error = putBack(backupPath())) return error; // the backup stays for the next try
        // Kept as the last original, should a file of ours ever lose its backup.
        if (::rename(backup.constData(), local(lastOriginalPath()).constData()) == 0) return std::nullopt;
    }
    ::unlink(backup.constData());
    return std::nullopt;
}

} // namespace vorlan::resolvconf
