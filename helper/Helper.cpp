#include "helper/Helper.h"

#include "helper/ClientConnection.h"
#include "helper/HelperLog.h"

#include <QLocalSocket>
#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::helper {

Helper::Helper(HelperSettings settings, QObject *parent)
    : QObject(parent), settings_(std::move(settings)),
      callerCheck_(settings_.signerKeyPath, settings_.selfExecutable), runner_(settings_.toolTimeout),
      dispatcher_(
          settings_.dispatcher, [this] { return lastClientProxy(); }, runner_),
      gate_(callerCheck_, [this](int fd, const Result<bool> &valid, const CallerTraits &traits) {
          checked(fd, valid, traits);
      }) {
    connect(&listener_, &UnixListener::newConnection, this, &Helper::accept);
    stepTimer_.setInterval(settings_.shouldQuitCheckInterval);
    connect(&stepTimer_, &QTimer::timeout, this, &Helper::step);
    helperLog("@Helper Init");
}

Helper::~Helper() = default;

Status Helper::listen(const QString &socketPath) {
    return listener_.listen(socketPath);
}

Status Helper::listenOnDescriptor(int fd) {
    return listener_.adopt(fd);
}

void Helper::run() {
    helperLog("@Helper run");
    stepTimer_.start();
}

std::shared_ptr<ClientProxy> Helper::lastClientProxy() const {
    if (connections_.empty()) return nullptr;
    return connections_.back()->proxy();
}

void Helper::accept(int fd) {
    helperLog("@Helper listener(_ listener: NSXPCListener");
    gate_.submit(fd);
}

void Helper::checked(int fd, const Result<bool> &valid, const CallerTraits &traits) {
    if (!valid || !valid.value()) {
        if (!valid) {
            // The reason, on one line (a path of the caller's may be in it).
            QByteArray line = "@Helper Code signing check failed with error: " + valid.error().message.toUtf8();
            for (char &c : line)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
            helperLog(line.constData());
        }
        helperLog("@Helper self.isValid(connection false");
        // A refused connection is not kept.
        ::close(fd);
        if (connections_.empty()) {
            // Nobody left to serve: quit a full step from now unless someone comes.
            shouldQuit_ = true;
            if (stepTimer_.isActive()) stepTimer_.start();
        }
        return;
    }
    helperLog("@Helper self.isValid(connection YES");
    // The user it connected as decides whose rules it may change.
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        ::close(fd);
        return;
    }
    auto socket = std::make_unique<QLocalSocket>();
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        return;
    }
    auto connection =
        std::make_unique<ClientConnection>(std::move(socket), credentials.uid,
                                           CallerCheck::dnsRefusal(credentials.uid, traits), dispatcher_,
                                           [this](ClientConnection *c) { removeConnection(c); });
    ClientConnection *raw = connection.get();
    connections_.push_back(std::move(connection));
    raw->start();
}

void Helper::removeConnection(ClientConnection *connection) {
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [connection](const auto &c) { return c.get() == connection; });
    if (found != connections_.end()) {
        dispatcher_.clientGone(connection); // a tunnel that ended takes its DNS along
        // Called from the connection's own signal: delete it once that returns.
        found->release()->deleteLater();
        connections_.erase(found);
    }
    if (connections_.empty()) shouldQuit_ = true;
}

void Helper::step() {
    // A client accepted after the flag was set keeps the helper alive, and a
    // command or caller check that is still running is never cut off.
    if (!shouldQuit_ || !connections_.empty() || dispatcher_.isBusy() || runner_.isBusy() || gate_.isBusy())
        return;
    stepTimer_.stop();
    listener_.close();
    emit quit();
}

} // namespace vorlan::helper
