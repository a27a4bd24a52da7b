#pragma once
// One selectable location (KyrelDataFetcher.Server): a country, a city, the
// fastest-server choice, a dedicated IP or a shortcut.
//
// Shared by reference (std::shared_ptr<Server>): lists hold the same object, so
// a favourite mark set through one list is seen by every holder until the list
// is read again from storage. Two servers denote the same location when their
// ids are equal; there is no value equality. A plain record, not a QObject:
// an inventory holds tens of thousands of them, and the list models follow
// the inventory's notifications rather than each location's changes.
#include "app/account/records/AccountRecords.h"
#include "app/inventory/model/DataCenter.h"
#include "app/inventory/model/HeapOptional.h"
#include "app/inventory/model/ServerType.h"
#include "app/inventory/model/Shortcut.h"

#include <QList>
#include <QString>
#include <limits>
#include <memory>
#include <optional>

namespace vorlan::inventory {

class Server;
using ServerPtr = std::shared_ptr<Server>;

class Server {
public:
    static constexpr qint64 kNoLatency = std::numeric_limits<qint64>::max();

    Server(QString id, ServerType type, QString code, QString name);
    static ServerPtr make(QString id, ServerType type, QString code, QString name) {
        return std::make_shared<Server>(std::move(id), type, std::move(code), std::move(name));
    }

    const QString &id() const { return id_; }
    ServerType type() const { return type_; }

    QString host;
    QString ip;
    // Members few locations carry take a pointer's size in the rest.
    HeapOptional<QList<ServerPtr>> servers;              // a country's cities, in SDK order
    HeapOptional<QList<account::DedicatedIPHost>> hosts; // dedicated IP only; never stored
    HeapOptional<QList<DataCenter>> dataCenters;         // a failed measurement's; never stored
    HeapOptional<Shortcut> shortcut;                     // shortcuts only
    HeapOptional<QList<int>> protocols; // raw values of PreservedPreferences::VPNProtocol (0...4)

    bool isVirtual() const { return isVirtual_; }
    bool isStreaming() const { return isStreaming_; }
    const QString &code() const { return code_; }
    const QString &name() const { return name_; }
    qint64 latency() const { return latency_; }
    bool favorite() const { return favorite_; }
    bool p2p() const { return p2p_; }
    qint64 priority() const { return priority_; }
    bool quantumResistant() const { return quantumResistant_; }

    // Changes with every rename of any location (search indexes fold anew).
    static quint64 nameRevision();

    void setIsVirtual(bool value);
    void setIsStreaming(bool value);
    void setCode(const QString &value);
    void setName(const QString &value);
    void setLatency(qint64 value);
    void setFavorite(bool value);
    void setP2p(bool value);
    void setPriority(qint64 value);
    void setQuantumResistant(bool value);

private:
    QString id_;
    ServerType type_;
    bool isVirtual_ = false;
    bool isStreaming_ = false;
    QString code_;
    QString name_;
    qint64 latency_ = kNoLatency;
    bool favorite_ = false;
    bool p2p_ = false;
    qint64 priority_ = 0;
    bool quantumResistant_ = false;
};

} // namespace vorlan::inventory
