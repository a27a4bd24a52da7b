#include "app/shell/SingleInstance.h"

#include <QLocalSocket>
#include <unistd.h>

namespace vorlan::shell {

namespace {
constexpr qint64 kMaxMessage = 16 * 1024;
constexpr const char *kActivate = "activate";
} // namespace

QString SingleInstance::defaultServerName() {
    return QStringLiteral("vorlan-vpn-%1").arg(::getuid());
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
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(timeoutMs)) return false;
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
    server_ = std::make_unique<QLocalServer>();
    // Only this user may connect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(serverName_)) {
        QLocalServer::removeServer(serverName_);
        if (!server_->listen(serverName_)) return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server_->nextPendingConnection()) {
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
