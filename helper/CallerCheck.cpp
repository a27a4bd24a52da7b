#include "helper/CallerCheck.h"

#include "helper/HelperConstants.h"

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <optional>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorlan::helper {
namespace {

constexpr qsizetype kSignatureSize = 64;
constexpr size_t kReadChunk = 1024 * 1024;

Error checkError(const QString &message) {
    return Error{CallerCheck::kErrorDomain, 1, message};
}

struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    Fd(Fd &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// An opened executable: the descriptor it is read through, its size and
// identity, and its signature (read beside it, through the root its process
// sees: a caller in another mount namespace or a chroot has its files there).
struct Executable {
    Fd file;
    QByteArray signature;
    qint64 size = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// Opens `path` inside `root` as if `root` were "/" (symbolic links included),
// without following a last symbolic link and without waiting: a FIFO or a
// device there never holds the check.
int openInRoot(int root, const QByteArray &path) {
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, root, path.constData(), &how, sizeof how));
}

// The signature beside `path` (a path in the process's own root): a regular
// file of exactly one signature's size.
Result<QByteArray> readSignature(int root, const QByteArray &path) {
    const Fd file(openInRoot(root, path + ".sig"));
    if (file.fd < 0)
        return checkError(errno == ENOENT ? QStringLiteral("unsigned executable")
                                          : QStringLiteral("cannot open the signature: %1").arg(std::strerror(errno)));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return checkError(QStringLiteral("the signature is not a regular file"));
    if (st.st_size != kSignatureSize) return checkError(QStringLiteral("malformed signature"));
    QByteArray signature(kSignatureSize, '\0');
    if (::pread(file.fd, signature.data(), kSignatureSize, 0) != kSignatureSize)
        return checkError(QStringLiteral("cannot read the signature"));
    return signature;
}

std::optional<QByteArray> linkTarget(const QByteArray &link) {
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof(target));
    if (length <= 0 || length >= ssize_t(sizeof(target))) return std::nullopt;
    return QByteArray(target, length);
}

// `path` as a process whose root is `root` (both as this process sees them)
// names it: the kernel shows a chrooted caller's executable with its root
// in front, and the signature is looked up inside that root.
QByteArray pathInRoot(const QByteArray &path, const std::optional<QByteArray> &root) {
    if (!root || *root == "/" || !path.startsWith(*root + '/')) return path;
    return path.mid(root->size());
}

// `exeLink`: the running program (/proc/PID/exe) or a file; `rootPath`: the
// root its path is seen from.
Result<Executable> openExecutable(const QByteArray &exeLink, const QByteArray &rootPath) {
    Executable exe;
    exe.file = Fd(::open(exeLink.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (exe.file.fd < 0)
        return checkError(QStringLiteral("cannot open the executable: %1").arg(std::strerror(errno)));
    struct stat st {};
    if (::fstat(exe.file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return checkError(QStringLiteral("not a regular file"));
    // Bounds the work any caller can make us do.
    if (st.st_size > CallerCheck::kMaxExecutableSize) return checkError(QStringLiteral("executable too large"));
    const QByteArray path = pathInRoot(linkTarget(exeLink).value_or(exeLink), linkTarget(rootPath));
    const Fd root(::open(rootPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) return checkError(QStringLiteral("cannot open the caller's root: %1").arg(std::strerror(errno)));
    // No signature beside it: refuse before reading a byte of the program.
    auto signature = readSignature(root.fd, path);
    if (!signature) return signature.error();
    exe.signature = signature.value();
    exe.size = st.st_size;
    exe.device = st.st_dev;
    exe.inode = st.st_ino;
    return exe;
}

// The SHA-256 of the file as it is now, read in chunks: memory stays small
// whatever the size.
Result<QByteArray> digestOf(const Executable &exe) {
    QElapsedTimer clock; // a file on a slow or stalling file system ends the check
    clock.start();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return checkError(QStringLiteral("cannot set up the digest"));
    std::vector<unsigned char> buffer(kReadChunk);
    qint64 done = 0;
    while (done < exe.size) {
        const size_t want = static_cast<size_t>(std::min<qint64>(exe.size - done, kReadChunk));
        const ssize_t n = ::pread(exe.file.fd, buffer.data(), want, done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return checkError(QStringLiteral("cannot read the executable"));
        if (clock.elapsed() > CallerCheck::kMaxCheckMs) return checkError(QStringLiteral("the check took too long"));
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1)
            return checkError(QStringLiteral("cannot digest the executable"));
        done += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return checkError(QStringLiteral("cannot digest the executable"));
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length));
}

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Result<PublicKey> loadSignerKey(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return checkError(QStringLiteral("no signer key"));
    const QByteArray pem = file.read(16 * 1024);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), &BIO_free);
    PublicKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return checkError(QStringLiteral("the signer key is no Ed25519 public key"));
    return key;
}

// true when the signature verifies, false when it does not, an error when
// there is no signature to check.
Result<bool> verifySignature(EVP_PKEY *key, const Executable &exe) {
    const QByteArray &signature = exe.signature;
    auto digest = digestOf(exe);
    if (!digest) return digest.error();
    const QByteArray message = QByteArray(CallerCheck::kSignedPrefix) + digest.value();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) != 1)
        return checkError(QStringLiteral("cannot set up the verification"));
    const int verified = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char *>(signature.constData()), signature.size(),
        reinterpret_cast<const unsigned char *>(message.constData()), message.size());
    return verified == 1;
}

// AT_SECURE from the process's auxiliary vector, as the kernel handed it to
// the loader; nothing when it cannot be read or has none.
std::optional<bool> secureExecutionOf(const QByteArray &proc) {
    const Fd file(::open((proc + "/auxv").constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return std::nullopt;
    unsigned long words[512]; // the kernel's vector is a few dozen pairs
    size_t total = 0;
    while (total < sizeof words) {
        const ssize_t n = ::read(file.fd, reinterpret_cast<char *>(words) + total, sizeof words - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    if (total == 0 || total % (2 * sizeof(unsigned long)) != 0) return std::nullopt;
    for (size_t i = 0; i + 1 < total / sizeof(unsigned long); i += 2) {
        if (words[i] == AT_NULL) break;
        if (words[i] == AT_SECURE) return words[i + 1] != 0;
    }
    return std::nullopt;
}

// The permitted capabilities in /proc/PID/status; nothing when unreadable.
std::optional<quint64> permittedCapabilitiesOf(const QByteArray &proc) {
    QFile status(QFile::decodeName(proc + "/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
    for (const QByteArray &line : status.read(64 * 1024).split('\n')) {
        if (!line.startsWith("CapPrm:")) continue;
        bool ok = false;
        const quint64 bits = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok ? std::optional<quint64>(bits) : std::nullopt;
    }
    return std::nullopt;
}

// Whether the process holds the socket `inode` through a descriptor with
// close-on-exec. A descriptor that crossed an exec cannot carry it, so the
// program running now opened that connection itself: one that connected and
// then ran a signed program, or handed the connection to a child first, does not.
bool holdsConnectionAsItsOwn(const QByteArray &proc, ino_t inode) {
    const QByteArray wanted = "socket:[" + QByteArray::number(quint64(inode)) + ']';
    const QByteArray fdFolder = proc + "/fd/";
    std::unique_ptr<DIR, decltype(&::closedir)> folder(::opendir(fdFolder.constData()), &::closedir);
    if (!folder) return false;
    QElapsedTimer clock; // a caller with a huge descriptor table ends the check
    clock.start();
    while (const dirent *entry = ::readdir(folder.get())) {
        if (entry->d_name[0] == '.') continue;
        if (clock.elapsed() > CallerCheck::kMaxCheckMs) return false;
        if (linkTarget(fdFolder + entry->d_name) != wanted) continue;
        QFile info(QFile::decodeName(proc + "/fdinfo/" + entry->d_name));
        if (!info.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) continue;
        for (const QByteArray &line : info.read(4096).split('\n')) {
            if (!line.startsWith("flags:")) continue;
            bool ok = false;
            const quint64 flags = line.mid(6).trimmed().toULongLong(&ok, 8);
            if (ok && (flags & O_CLOEXEC)) return true;
        }
    }
    return false;
}

CallerTraits traitsOf(const QByteArray &proc, const QByteArray &exeLink) {
    CallerTraits traits;
    if (const auto target = linkTarget(exeLink))
        traits.programName = QFile::decodeName(target->mid(target->lastIndexOf('/') + 1));
    traits.secureExecution = secureExecutionOf(proc).value_or(false);
    struct stat ours {}, theirs {};
    traits.sameUserNamespace = ::stat("/proc/self/ns/user", &ours) == 0 &&
                               ::stat((proc + "/ns/user").constData(), &theirs) == 0 &&
                               ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
    // The kernel gives a process's /proc folder to root while it is not dumpable.
    struct stat folder {};
    const bool dumpable = ::stat(proc.constData(), &folder) != 0 || folder.st_uid != 0;
    traits.openToItsUser = dumpable && permittedCapabilitiesOf(proc).value_or(0) == 0;
    return traits;
}

} // namespace

QString CallerCheck::dnsRefusal(uid_t uid, const CallerTraits &traits) {
    if (uid == 0) return {};
    if (traits.programName != QLatin1String(kTunnelProgramName))
        return QStringLiteral("only the tunnel program may change the DNS, not %1").arg(traits.programName);
    if (!traits.secureExecution)
        return QStringLiteral("the tunnel program was not started in secure-execution mode (no file capabilities)");
    if (!traits.sameUserNamespace) return QStringLiteral("the tunnel program runs in another user namespace");
    if (traits.openToItsUser)
        return QStringLiteral("the tunnel program is open to its user (dumpable, no capabilities left)");
    return {};
}

CallerCheck::CallerCheck(QString signerKeyPath, QString selfExecutable)
    : signerKeyPath_(std::move(signerKeyPath)), selfExecutable_(std::move(selfExecutable)) {}

Result<bool> CallerCheck::isValid(const PeerProcess &caller, CallerTraits *traits) const {
    auto key = loadSignerKey(signerKeyPath_);
    if (!key) return key.error();

    // Our own signature first: a helper that is not signed by the signer
    // refuses everyone.
    auto self = openExecutable(QFile::encodeName(selfExecutable_), "/");
    if (!self) return self.error();
    auto selfSigned = verifySignature(key.value().get(), self.value());
    if (!selfSigned) return selfSigned.error();
    if (!selfSigned.value()) return checkError(QStringLiteral("the helper is not signed by its signer"));

    if (!caller.isAlive()) return checkError(QStringLiteral("the caller has exited"));
    const QByteArray proc = "/proc/" + QByteArray::number(caller.pid());
    const QByteArray exeLink = proc + "/exe";
    auto exe = openExecutable(exeLink, proc + "/root");
    if (!exe) return exe.error();
    // Still alive after the opens: the /proc entries we opened were the caller's,
    // not a later process that reused its id.
    if (!caller.isAlive()) return checkError(QStringLiteral("the caller has exited"));
    auto callerSigned = verifySignature(key.value().get(), exe.value());
    if (!callerSigned) return callerSigned.error();
    // Read before the checks below, so they were this process's and its program's.
    if (traits) *traits = traitsOf(proc, exeLink);
    if (caller.connectionInode() != 0 && !holdsConnectionAsItsOwn(proc, caller.connectionInode()))
        return checkError(QStringLiteral("the caller does not hold its connection as its own"));
    // And it has not replaced itself with another program meanwhile.
    struct stat now {};
    if (::stat(exeLink.constData(), &now) != 0 || now.st_dev != exe.value().device ||
        now.st_ino != exe.value().inode || !caller.isAlive())
        return checkError(QStringLiteral("the caller exited or changed its program during the check"));
    return callerSigned.value();
}

} // namespace vorlan::helper
