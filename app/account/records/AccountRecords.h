#pragma once
// Account records the stores keep as JSON: the dedicated-IP detail, the VPN
// accounts of a customer and the subscription's add-ons.
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace vorlan::account {

// One host of a dedicated IP.
struct DedicatedIPHost {
    QString dns;            // "dns": host name, also used as the host's address
    QString serverProtocol; // "protocol": the SDK's protocol text
    QString serverType;     // "server_type"
    QString portNumber;     // "port_number"
    bool operator==(const DedicatedIPHost &) const = default;
};

// The user's dedicated IP ("UserPreferences.dedicatedIPDetail").
struct DedicatedIPDetail {
    QString ip;                   // "ip"
    QString iso;                  // "iso": country code of the IP
    QList<DedicatedIPHost> hosts; // "hosts"
    bool operator==(const DedicatedIPDetail &) const = default;
};

// One VPN account of the customer (UserAuthentication.VPNAccount).
struct VPNAccount {
    QString username;        // "vpnusername"
    QString status;          // "status"
    QString billingCycle;    // "billingCycle"
    QString paymentGateway;  // "paymentGateway"
    QString expiryDate;      // "expiry"
    QString expiryReason;    // "expiryReason"
    bool isSelected = false; // UI state, never coded
    bool operator==(const VPNAccount &) const = default;
};

// An add-on of the subscription ("UserPreferences.activeAddons").
struct ActiveAddon {
    QString title;               // "title"
    QString expiry;              // "expiry"
    QString status;              // "status"
    std::optional<QString> slug; // "slug", written only when present
    bool operator==(const ActiveAddon &) const = default;
};

// Every field is required when decoding unless its comment says otherwise;
// a missing key or a value of another JSON type fails the whole record.
QJsonObject toJson(const DedicatedIPHost &host);
QJsonObject toJson(const DedicatedIPDetail &detail);
QJsonObject toJson(const VPNAccount &account);
QJsonObject toJson(const ActiveAddon &addon);

std::optional<DedicatedIPHost> dedicatedIPHostFromJson(const QJsonValue &json);
std::optional<DedicatedIPDetail> dedicatedIPDetailFromJson(const QJsonValue &json);
std::optional<VPNAccount> vpnAccountFromJson(const QJsonValue &json);
std::optional<ActiveAddon> activeAddonFromJson(const QJsonValue &json);

} // namespace vorlan::account
