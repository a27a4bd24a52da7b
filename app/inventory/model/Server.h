#pragma once
// One selectable location (KyrelDataFetcher.Server): a country, a city, the
// fastest-server choice, a dedicated IP or a shortcut.
//
// Shared by reference (std::shared_ptr<Server>): lists hold the same object, so
// a favourite mark set through one list is seen by every holder until the list
// is read again from storage. Two servers denote the same location when their
// ids are equal; there is no value equality. The nine observable fields are Qt
// properties, so list models can sort, filter and bind by their names.
#include "app/account/records/AccountRecords.h"
#include "app/inventory/model/DataCenter.h"
#include "app/inventory/model/ServerType.h"
#include "app/inventory/model/Shortcut.h"

#include <QList>
#include <QObject>
#include <QString>
#include <limits>
#include <memory>
#include <optional>

namespace vorlan::inventory {

class Server;
using ServerPtr = std::shared_ptr<Server>;

class Server : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isVirtual READ isVirtual WRITE setIsVirtual NOTIFY isVirtualChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setIsStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(qint64 latency READ latency WRITE setLatency NOTIFY latencyChanged)
    Q_PROPERTY(bool favorite READ favorite WRITE setFavorite NOTIFY favoriteChanged)
    Q_PROPERTY(bool p2p READ p2p WRITE setP2p NOTIFY p2pChanged)
    Q_PROPERTY(qint64 priority READ priority WRITE setPriority NOTIFY priorityChanged)
    Q_PROPERTY(
        bool quantumResistant READ quantumResistant WRITE setQuantumResistant NOTIFY quantumResistantChanged)

public:
    static constexpr qint64 kNoLatency = std::numeric_limits<qint64>::max();

    Server(QString id, ServerType type, QString code, QString name);
    static ServerPtr make(QString id, ServerType type, QString code, QString name) {
        return std::make_shared<Server>(std::move(id), type, std::move(code), std::move(name));
    }

    const QString &id() const { return id_; }
    ServerType type() const { return type_; }

    // Not observable.
    QString host;
    QString ip;
    std::optional<QList<ServerPtr>> servers;              // a country's cities, in SDK order
    std::optional<QList<account::DedicatedIPHost>> hosts; // dedicated IP only; never stored
    std::optional<QList<DataCenter>> dataCenters;         // never stored
    std::optional<Shortcut> shortcut;
    std::optional<QList<int>> protocols; // raw values of PreservedPreferences::VPNProtocol (0...4)

    bool isVirtual() const { return isVirtual_; }
    bool isStreaming() const { return isStreaming_; }
    QString code() const { return code_; }
    QString name() const { return name_; }
    qint64 latency() const { return latency_; }
    bool favorite() const { return favorite_; }
    bool p2p() const { return p2p_; }
    qint64 priority() const { return priority_; }
    bool quantumResistant() const { return quantumResistant_; }

    void setIsVirtual(bool value);
    void setIsStreaming(bool value);
    void setCode(const QString &value);
    void setName(const QString &value);
    void setLatency(qint64 value);
    void setFavorite(bool value);
    void setP2p(bool value);
    void setPriority(qint64 value);
    void setQuantumResistant(bool value);

signals:
    void isVirtualChanged();
    void isStreamingChanged();
    void codeChanged();
    void nameChanged();
    void latencyChanged();
    void favoriteChanged();
    void p2pChanged();
    void priorityChanged();
    void quantumResistantChanged();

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
