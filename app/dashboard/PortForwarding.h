#pragma once
// The account's port-forwarding policy: the request to the operator's API,
// the reply record, what the details view shows for each outcome, whether the
// user already holds the add-on and the page both add-ons are bought on.
#include "app/api/DeviceParameters.h"
#include "app/api/Envelopes.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::api {
class Networking;
}

namespace vorlan::dashboard {

// The body of the port-forwarding reply. Every key is required; a status
// other than the three below fails the whole reply.
struct PortForwardingResponseModel {
    enum class Status { Active, Disabled, Expired };

    bool allOpened = false;      // "open_all_ports"
    bool allBlocked = false;     // "block_all_ports"
    bool blockAllExcept = false; // "block_all_ports_except"
    QString enabledPorts;        // "ports"
    Status status = Status::Active;
    QString expiryDate; // "expiry_date"

    static Result<PortForwardingResponseModel> decode(const QJsonValue &json);
    static QStringList codingKeys();
};

// "active", "disabled", "expired"; any other text gives none.
std::optional<PortForwardingResponseModel::Status> portForwardingStatusFromText(const QString &text);

// What the details view shows. A disabled or an expired add-on has a text of
// its own: neither is a failure to load, and retrying would not change it.
struct PortForwardingDisplay {
    enum class Kind { Ports, AllOpened, AllBlocked, Failed, Hidden, Disabled, Expired };
    Kind kind = Kind::Hidden;
    QString ports; // Ports only, exactly as received
    bool operator==(const PortForwardingDisplay &) const = default;
};

// The three fields the display step writes, in this order: the status text
// (none = unchanged), the updated flag, the loading flag.
struct PortForwardingFields {
    std::optional<QString> status;
    bool updated = false;
    bool loading = false;
    bool operator==(const PortForwardingFields &) const = default;
};
PortForwardingFields portForwardingFields(const PortForwardingDisplay &display,
                                          const std::function<QString(const char *key)> &localized);

// The status request: the API client's typed request for the given
// parameters (merged over the device parameters, sent in the query).
using PortForwardingRequest =
    std::function<void(const api::ParameterChanges &parameters,
                       std::function<void(Result<PortForwardingResponseModel>)> completion)>;
// Over a given client (tests) or the shared one (the application).
PortForwardingRequest portForwardingRequestOver(api::Networking &networking);

class ConnectionDetailModel {
public:
    struct Collaborators {
        // The user defaults the user's stores live in.
        std::shared_ptr<platform::UserDefaults> defaults;
        PortForwardingRequest request;
        std::function<void(const QString &event, const QVariantMap &properties)> track;
        // The operator's account page (fragment "#account"), before the
        // application's query items are added.
        std::function<QUrl()> accountPage;
    };
    using Display = std::function<void(const PortForwardingDisplay &display)>;

    explicit ConnectionDetailModel(Collaborators collaborators);

    // One status request; `display` gets the outcome once (at once for a
    // user not migrated to the new sign-in, who is never asked about).
    void fetchPortForwardingStatus(Display display);
    // A reply turned into what is shown, with its analytics event.
    PortForwardingDisplay handleReply(const Result<PortForwardingResponseModel> &reply) const;
    // The port-forwarding add-on is among the account's active add-ons
    // (only for consumer accounts).
    bool hasPortForwardingAddon() const;
    // The purchase page of both add-ons, with the application's query
    // items; none when the configured address is not a valid web address.
    std::optional<QUrl> accountPageURL() const;
    void trackPortForwardingFailure(const QString &reason, int code) const;

private:
    void track(const QString &event, const QVariantMap &properties = {}) const;

    Collaborators c_;
};

} // namespace vorlan::dashboard
