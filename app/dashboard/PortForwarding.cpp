/*
 * Asks the API for the account's port-forwarding policy and turns the outcome into a display kind,
 * then into the text and flags a view writes. fetchPortForwardingStatus sends the request through
 * the injected function; the decoded reply goes to handleReply, which also records the analytics
 * event, and the result reaches the caller's callback. portForwardingFields is a separate last
 * step, so choosing the kind needs no translations. The model keeps nothing between calls but its
 * collaborators and reads the user afresh from the defaults each time.
 */
#include "app/dashboard/PortForwarding.h"

#include "app/api/Json.h"
#include "app/api/Networking.h"
#include "app/api/RequestFamily.h"
#include "app/api/WebLink.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"

#include <QPointer>

namespace vorlan::dashboard {

namespace {
const QString kStatusKey = QStringLiteral("status");
const QString kAddonSlug = QStringLiteral("port_forwarding");
} // namespace

// The match is exact and case-sensitive, so "Active" gives none just as an unknown word does.
std::optional<PortForwardingResponseModel::Status> portForwardingStatusFromText(const QString &text) {
    using S = PortForwardingResponseModel::Status;
    if (text == QLatin1String("active")) return S::Active;
    if (text == QLatin1String("disabled")) return S::Disabled;
    if (text == QLatin1String("expired")) return S::Expired;
    return std::nullopt;
}

QStringList PortForwardingResponseModel::codingKeys() {
    return {QStringLiteral("open_all_ports"),
            QStringLiteral("block_all_ports"),
            QStringLiteral("block_all_ports_except"),
            QStringLiteral("ports"),
            kStatusKey,
            QStringLiteral("expiry_date")};
}

Result<PortForwardingResponseModel> PortForwardingResponseModel::decode(const QJsonValue &json) {
    auto object = api::json::object(json, QStringLiteral("PortForwardingResponseModel"));
    if (!object.ok()) return object.error();
    const QJsonObject &o = object.value();
    PortForwardingResponseModel m;
    QString status;
    // Each reader fills its field and gives back an error only on failure, so the first bad key
    // ends the decoding and its error is what the caller sees.
    if (auto f = api::json::readBool(o, QStringLiteral("open_all_ports"), m.allOpened)) return *f;
    if (auto f = api::json::readBool(o, QStringLiteral("block_all_ports"), m.allBlocked)) return *f;
    if (auto f = api::json::readBool(o, QStringLiteral("block_all_ports_except"), m.blockAllExcept))
        return *f;
    if (auto f = api::json::readString(o, QStringLiteral("ports"), m.enabledPorts)) return *f;
    if (auto f = api::json::readString(o, kStatusKey, status)) return *f;
    if (auto f = api::json::readString(o, QStringLiteral("expiry_date"), m.expiryDate)) return *f;
    const auto known = portForwardingStatusFromText(status);
    // The status text is judged after all the keys are read: a reply that lacks "expiry_date" and
    // has an unknown status reports the date, not the status.
    if (!known) return api::json::dataCorrupted(kStatusKey);
    m.status = *known;
    return m;
}

PortForwardingFields portForwardingFields(const PortForwardingDisplay &display,
                                          const std::function<QString(const char *key)> &localized) {
    // Without a translator the key itself becomes the text, so the view still gets something to
    // show.
    auto text = [&localized](const char *key) {
        return localized ? localized(key) : QString::fromLatin1(key);
    };
    using K = PortForwardingDisplay::Kind;
    switch (display.kind) {
    case K::AllOpened:
        return {text("connection.details.port.forwarding.all.opened"), true, false};
    case K::AllBlocked:
        return {text("connection.details.port.forwarding.all.blocked"), true, false};
    case K::Failed:
        return {text("connection.details.port.forwarding.failed.to.load"), true, false};
    case K::Disabled:
        return {text("connection.details.port.forwarding.disabled"), true, false};
    case K::Expired:
        return {text("connection.details.port.forwarding.expired"), true, false};
    case K::Ports:
        return {display.ports, true, false};
    // Hidden has no text and leaves the updated flag false, unlike the other kinds; the loading
    // flag is false for all of them.
    case K::Hidden:
        break;
    }
    return {std::nullopt, false, false};
}

PortForwardingRequest portForwardingRequestOver(api::Networking &networking) {
    // The returned function may outlive the client, so it holds a guarded pointer that turns null
    // when the client is destroyed.
    QPointer<api::Networking> client(&networking);
    return [client](const api::ParameterChanges &parameters,
                    std::function<void(Result<PortForwardingResponseModel>)> completion) {
        // A client that is gone still answers through the completion. The code -2 is negative, so
        // handleReply makes it Hidden rather than Failed.
        if (!client) {
            if (completion)
                completion(Error{QStringLiteral("Dashboard"), -2, QStringLiteral("no API client")});
            return;
        }
        api::sendRequest<PortForwardingResponseModel>(*client, api::RequestMember::PortForwarding, parameters,
                                                      std::move(completion));
    };
}

ConnectionDetailModel::ConnectionDetailModel(Collaborators collaborators) : c_(std::move(collaborators)) {
    // Later calls build the user's stores from these defaults without a check, so a missing store
    // is replaced here once.
    if (!c_.defaults) c_.defaults = platform::UserDefaults::standard();
}

void ConnectionDetailModel::track(const QString &event, const QVariantMap &properties) const {
    if (c_.track) c_.track(event, properties);
}

void ConnectionDetailModel::trackPortForwardingFailure(const QString &reason, int code) const {
    track(QStringLiteral("app_fail_get_firewall_policies"),
          {{QStringLiteral("reason"), reason}, {QStringLiteral("api_error_code"), code}});
}

void ConnectionDetailModel::fetchPortForwardingStatus(Display display) {
    const foundation::User user(c_.defaults);
    // Both cases answer before this call returns and record no analytics event.
    if (user.isUserNotMigratedToFA() || !c_.request) {
        if (display) display({PortForwardingDisplay::Kind::Failed, {}});
        return;
    }
    // A missing username or uuid is sent as empty text; its key stays in the request.
    const api::ParameterChanges parameters{
        {QStringLiteral("username"), QJsonValue(user.vpnUsername().value_or(QString()))},
        {QStringLiteral("uuid"), QJsonValue(user.uuid().value_or(QString()))},
        {QStringLiteral("addon_status"), QJsonValue(kAddonSlug)},
    };
    // The reply is applied whenever it comes; a copy of this model's
    // collaborators goes with it, so the model may go first.
    const ConnectionDetailModel model(c_);
    c_.request(parameters, [model, display](Result<PortForwardingResponseModel> reply) {
        const PortForwardingDisplay shown = model.handleReply(reply);
        if (display) display(shown);
    });
}

PortForwardingDisplay
ConnectionDetailModel::handleReply(const Result<PortForwardingResponseModel> &reply) const {
    using K = PortForwardingDisplay::Kind;
    using S = PortForwardingResponseModel::Status;
    if (!reply.ok()) {
        const Error &error = reply.error();
        trackPortForwardingFailure(error.message, error.code);
        // The failure is tracked either way, but the sign of the code decides what is shown: -2
        // hides the field, 500 shows the failed-to-load text.
        return {error.code < 0 ? K::Hidden : K::Failed, {}};
    }
    track(QStringLiteral("app_view_firewall_policies"));
    const PortForwardingResponseModel &m = reply.value();
    // The status outranks the port flags: a disabled add-on whose reply also says "open_all_ports"
    // is shown as Disabled. Between the two flags, all opened wins over all blocked.
    if (m.status == S::Disabled) return {K::Disabled, {}};
    if (m.status == S::Expired) return {K::Expired, {}};
    if (m.allOpened) return {K::AllOpened, {}};
    if (m.allBlocked) return {K::AllBlocked, {}};
    return {K::Ports, m.enabledPorts};
}

bool ConnectionDetailModel::hasPortForwardingAddon() const {
    const foundation::User user(c_.defaults);
    if (!foundation::PreservedPreferences(c_.defaults, user).isB2C()) return false;
    // An add-on without a slug is skipped. The slug need only contain the name, so
    // "port_forwarding_x" counts too, while "Port_Forwarding" does not.
    for (const account::ActiveAddon &addon : user.activeAddons())
        if (addon.slug && addon.slug->contains(kAddonSlug, Qt::CaseSensitive)) return true;
    return false;
}

std::optional<QUrl> ConnectionDetailModel::accountPageURL() const {
    const QUrl page = c_.accountPage ? c_.accountPage() : QUrl();
    // An http address or one without a host gives none, and so does a missing accountPage
    // function, because a default QUrl is not valid.
    if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host().isEmpty())
        return std::nullopt;
    return api::appendingAppParameters(page);
}

} // namespace vorlan::dashboard
