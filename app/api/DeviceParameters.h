#pragma once
// The device parameters every API request carries, and the machine
// identifiers behind them.
#include "app/api/Endpoint.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace vorlan::api {

// A per-application identifier of this machine: SHA-256 over the machine id
// and the application identifier, shown as an upper-case UUID. The raw
// machine id never leaves this function.
QString platformUUID();
QString platformUUID(const QByteArray &machineId, const QString &applicationIdentifier);
// The DMI product name; empty when unreadable or not UTF-8.
QString hardwareModel();
QString hardwareModel(const QString &productNamePath);

// Test hooks for the two files read above (empty path = the system file).
void setMachineIdPath(const QString &path);
void setProductNamePath(const QString &path);

// "device_type", "device_id", "app_version", "release_type", "device_model", "locale".
QJsonObject deviceParameters();

// A caller's entries: a value sets the key, an absent value removes it.
using ParameterChanges = QList<QPair<QString, std::optional<QJsonValue>>>;
// Device parameters for the gateway and identity roles (nothing for the
// others) with the caller's entries merged over them.
QJsonObject parameters(Host host, const std::optional<ParameterChanges> &merging);

} // namespace vorlan::api
