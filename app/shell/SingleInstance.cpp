#include "app/shell/SingleInstance.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <sys/un.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::shell {

namespace {
constexpr qint64 kMaxMessage = 16 * 1024;
constexpr const char *kActivate = "activate";

// A folder only this user can have made and can write: ours, not a link, no access for others.
bool isPrivateFolder(const QString &path) {
    if (!QDir::isAbsolutePath(path)) return false;
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// A folder others cannot make names in: this user's, writable by nobody else.
bool isOwnFolder(const QString &path) {
    struct stat info {};
    return QDir::isAbsolutePath(path) && ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

// The socket's other end runs as this user.
bool peerIsThisUser(const QLocalSocket &socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == ::geteuid();
}

} // namespace

QString SingleInstance::defaultServerName() {
    // The hand-over carries a sign-in's code and state: the socket lives where
    // only this user can create it, never under a name in a shared folder.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime)) return runtime + QStringLiteral("/vorlan-vpn.sock");
    // Else a folder of ours in the user's cache folder: a name in a shared
    // folder (the temporary one) another user could take first.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString folder = cache + QStringLiteral("/vorlan-vpn");
    const QString socket = folder + QStringLiteral("/instance.sock");
    QString why;
    if (cache.isEmpty() || !QDir().mkpath(cache) || !isOwnFolder(cache)) {
        why = QStringLiteral("the cache folder %1 is not this user's alone").arg(cache);
    } else {
        ::mkdir(QFile::encodeName(folder).constData(), 0700); // an existing one is checked here
        if (!isPrivateFolder(folder))
            why = QStringLiteral("%1 is not this user's private folder").arg(folder);
        else if (QFile::encodeName(socket).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
            why = QStringLiteral("the path %1 is too long for a socket").arg(socket);
    }
    if (why.isEmpty()) return socket;
    qWarning().noquote() << "[Shell] no runtime folder (XDG_RUNTIME_DIR) and" << why
                         << "- single-instance is off: a second start runs on its own";
    return {};
}

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

QList<QUrl> SingleInstance::redirectsIn(const QStringList &arguments) {
    QList<QUrl> urls;
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(QLatin1String(kRedirectScheme), Qt::CaseInsensitive) == 0)
            urls << url;
    }
    return urls;
}

bool SingleInstance::handOverToRunningInstance(const QStringList &arguments, int timeoutMs) {
    if (serverName_.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    if (!peerIsThisUser(socket)) {
        qWarning().noquote() << "[Shell] the single-instance socket" << serverName_ << "is another user's";
        socket.abort();
        return false;
    }
    QByteArray message;
    for (const QUrl &url : redirectsIn(arguments))
        message += url.toEncoded() + '\n';
    message += QByteArray(kActivate) + '\n';
    socket.write(message);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen() {
    if (serverName_.isEmpty()) return false;
    server_ = std::make_unique<QLocalServer>();
    // Only this user may connect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(serverName_)) {
        QLocalServer::removeServer(serverName_);
        if (!server_->listen(serverName_)) return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_->nextPendingConnection()) {
            if (!peerIsThisUser(*socket)) { // only this user's own starts hand over
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        }
    });
    return true;
}

void SingleInstance::readFrom(QLocalSocket *socket) {
    if (socket->bytesAvailable() > kMaxMessage) {
        socket->abort();
        return;
    }
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxMessage).trimmed();
        if (line == kActivate) {
            if (activate) activate();
            continue;
        }
        // Only our redirect scheme is handed on; anything else is dropped.
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(QLatin1String(kRedirectScheme), Qt::CaseInsensitive) == 0 &&
            openRedirect)
            openRedirect(url);
    }
}

} // namespace vorlan::shell
