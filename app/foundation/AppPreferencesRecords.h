#pragma once
// The two records the app-wide store keeps as JSON.
#include "app/foundation/JsonCoding.h"
#include "app/inventory/model/Server.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vorlan::foundation {

// The result of the last update check ("AppPreference.updateAvailable").
// Every key is a required text.
struct UpdateAvailable {
    QString availableVersion;
    QString forcedTillVersion;
    QString releaseNoteURL;
    QString downloadUrl;
    QString appHash; // SHA-256 of the package, hexadecimal
    bool operator==(const UpdateAvailable &) const = default;
};

// Where and how the last connection was asked for ("AppPreference.lastConnection").
// The four origin fields hold the raw texts of Kyrel.SelectedInterface,
// Kyrel.ConnectVia, Kyrel.SelectedInterfaceScreen and
// Kyrel.ConnectionInitiatedBy (those enumerations belong to the VPN control
// subsystem); decoding accepts only their raw texts.
struct LastConnection {
    QString selectedInterface;
    QString connectVia;
    QString selectedInterfaceScreen;
    QString connectionInitiatedBy;
    inventory::ServerPtr server; // required; may be replaced after creation
    std::optional<QString> nasIdentifier;
    bool dialedWithQRServer = false;
    bool isDialedWithOVPNObfuscatedServer = false;
};

// The raw texts decoding accepts for each origin field.
const QStringList &selectedInterfaceRawValues();
const QStringList &connectViaRawValues();
const QStringList &selectedInterfaceScreenRawValues();
const QStringList &connectionInitiatedByRawValues();

template <> struct JsonCoder<UpdateAvailable> {
    static QJsonValue toJson(const UpdateAvailable &update);
    static std::optional<UpdateAvailable> fromJson(const QJsonValue &json);
};

template <> struct JsonCoder<LastConnection> {
    static QJsonValue toJson(const LastConnection &connection);
    static std::optional<LastConnection> fromJson(const QJsonValue &json);
};

std::optional<LastConnection> decodedLastConnection(const platform::UserDefaults &defaults,
                                                    const QString &key);
void setEncodedLastConnection(platform::UserDefaults &defaults,
                              const std::optional<LastConnection> &connection, const QString &key);
std::optional<UpdateAvailable> decodedUpdateAvailable(const platform::UserDefaults &defaults,
                                                      const QString &key);
void setEncodedUpdateAvailable(platform::UserDefaults &defaults, const std::optional<UpdateAvailable> &update,
                               const QString &key);

} // namespace vorlan::foundation
