#pragma once
// A data centre of a country or city as the SDK reports it, and one row of the
// countries table in the application's resources.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace vorlan::inventory {

struct DataCenter {
    qint64 id = 0;
    qint64 latency = 0; // milliseconds; 0 when no measurement succeeded
    std::optional<QString> ip;
    std::optional<QString> hostname;
    bool operator==(const DataCenter &) const = default;
};

struct LocalJsonCountry {
    qint64 priority = 0;
    bool p2p = false;
    std::optional<bool> quantumResistant;
    std::optional<bool> isStreaming;
    bool operator==(const LocalJsonCountry &) const = default;
};

} // namespace vorlan::inventory
