/*
 * Holds a location's fields behind plain setters. Only setName does more: it advances a
 * process-wide counter, read through nameRevision(), by which holders of text derived from names
 * can notice a change.
 */
#include "app/inventory/model/Server.h"

#include <atomic>

namespace vorlan::inventory {

Server::Server(QString id, ServerType type, QString code, QString name)
    : id_(std::move(id)), type_(type), code_(std::move(code)), name_(std::move(name)) {}

void Server::setIsVirtual(bool value) {
    isVirtual_ = value;
}
void Server::setIsStreaming(bool value) {
    isStreaming_ = value;
}
void Server::setCode(const QString &value) {
    code_ = value;
}
namespace {
std::atomic<quint64> renames{0};
} // namespace

quint64 Server::nameRevision() {
    return renames.load(std::memory_order_relaxed);
}

void Server::setName(const QString &value) {
    name_ = value;
    // Counts even when the new name equals the old one; construction doesn't count.
    renames.fetch_add(1, std::memory_order_relaxed);
}
void Server::setLatency(qint64 value) {
    latency_ = value;
}
void Server::setFavorite(bool value) {
    favorite_ = value;
}
void Server::setP2p(bool value) {
    p2p_ = value;
}
void Server::setPriority(qint64 value) {
    priority_ = value;
}
void Server::setQuantumResistant(bool value) {
    quantumResistant_ = value;
}

} // namespace vorlan::inventory
