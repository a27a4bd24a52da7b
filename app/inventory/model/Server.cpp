#include "app/inventory/model/Server.h"

namespace vorlan::inventory {

Server::Server(QString id, ServerType type, QString code, QString name)
    : id_(std::move(id)), type_(type), code_(std::move(code)), name_(std::move(name)) {}

namespace {
template <class T, class Signal> void assign(Server *self, T &field, const T &value, Signal signal) {
    if (field == value) return;
    field = value;
    emit(self->*signal)();
}
} // namespace

void Server::setIsVirtual(bool value) {
    assign(this, isVirtual_, value, &Server::isVirtualChanged);
}
void Server::setIsStreaming(bool value) {
    assign(this, isStreaming_, value, &Server::isStreamingChanged);
}
void Server::setCode(const QString &value) {
    assign(this, code_, value, &Server::codeChanged);
}
void Server::setName(const QString &value) {
    assign(this, name_, value, &Server::nameChanged);
}
void Server::setLatency(qint64 value) {
    assign(this, latency_, value, &Server::latencyChanged);
}
void Server::setFavorite(bool value) {
    assign(this, favorite_, value, &Server::favoriteChanged);
}
void Server::setP2p(bool value) {
    assign(this, p2p_, value, &Server::p2pChanged);
}
void Server::setPriority(qint64 value) {
    assign(this, priority_, value, &Server::priorityChanged);
}
void Server::setQuantumResistant(bool value) {
    assign(this, quantumResistant_, value, &Server::quantumResistantChanged);
}

} // namespace vorlan::inventory
