/*
 * Turns settings, connection details and the last connection into one flat map of values for a
 * connection event. connectionProperties writes the settings keys, lets addDetailKeys and
 * addSelectionKeys add theirs, and merges the numbered speed-test entries last. The PropertySet
 * decides which groups of keys appear; within a group, missing input mostly gives an empty string
 * rather than a missing key. Nothing is kept between calls, so the result depends on the arguments
 * alone.
 */
#include "app/vpn/ConnectionProperties.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vorlan::vpn {
namespace {

QString text(const std::optional<QString> &value) {
    return value.value_or(QString());
}

// Falls back to a default-constructed record when there are no details, so the same code fills the
// keys in both cases. `have` still tells the cases apart for the three keys whose fallback is not
// that record's default.
void addDetailKeys(QVariantMap &p, PropertySet set, const PropertyInputs &in) {
    const bool have = in.details.has_value();
    const sdk::KyrelConnectionDetails d = in.details.value_or(sdk::KyrelConnectionDetails{});
    p.insert(QStringLiteral("server_ip"), text(d.serverIp));
    p.insert(QStringLiteral("server_dns"), text(d.serverAddress));
    p.insert(QStringLiteral("dialed_protocol_name"), d.protocol ? text(d.protocol->protocol) : QString());
    // A redial leaves this key out altogether instead of sending false.
    if (set != PropertySet::Redial)
        p.insert(QStringLiteral("is_dialed_with_quantum_server"), d.isDialedWithQuantumResistantServer);
    p.insert(QStringLiteral("nas_identifier"), text(d.nasIdentifier));
    p.insert(QStringLiteral("connection_method"), text(d.connectionMethod));
    p.insert(QStringLiteral("session_id"), text(d.sessionId));
    p.insert(QStringLiteral("connect_with_failover"), text(d.fastestServerFindingMethod));
    p.insert(QStringLiteral("is_connection_over_connection"), d.disconnectionType == 2);
    // The whole response as one JSON text; connectionProperties also expands its server list into
    // numbered keys.
    p.insert(QStringLiteral("speed_test_response"),
             d.fastestServerFindingApiResponse ? describe(*d.fastestServerFindingApiResponse) : QString());
    // The attempts go out as text in both branches, so a count of 3 becomes "3". The other two
    // carry the record's own values here but empty strings in the other branch, so a reader of the
    // map must accept both forms.
    if (have) {
        p.insert(QStringLiteral("connection_attempts"), QString::number(d.connectionAttempts));
        p.insert(QStringLiteral("is_filtered_server"), d.isFiltered);
        p.insert(QStringLiteral("time_between_connect_cancel"), d.timeElapsedSinceConnect);
    } else {
        // A dial error without details: what the receiving reports expect.
        p.insert(QStringLiteral("connection_attempts"), QStringLiteral("1"));
        p.insert(QStringLiteral("is_filtered_server"), QString());
        p.insert(QStringLiteral("time_between_connect_cancel"), QString());
    }
    if (set == PropertySet::TimeToConnect) {
        p.insert(QStringLiteral("time_to_connect_server"), d.timeTakenToConnectServer);
        p.insert(QStringLiteral("time_to_find_server"), d.timeTakenToFindFastestServer);
    }
    if (set == PropertySet::Disconnected) p.insert(QStringLiteral("auto_dc"), !d.isDisconnectedManually);
}

// Without a last connection the text keys are still written, as empty strings. The server is
// checked separately because a record can exist without one.
void addSelectionKeys(QVariantMap &p, const PropertyInputs &in) {
    const auto &last = in.lastConnection;
    p.insert(QStringLiteral("connect_via"), last ? last->connectVia : QString());
    p.insert(QStringLiteral("selected_interface"), last ? last->selectedInterface : QString());
    p.insert(QStringLiteral("selected_interface_screen"), last ? last->selectedInterfaceScreen : QString());
    p.insert(QStringLiteral("connection_initiated_by"), last ? last->connectionInitiatedBy : QString());
    p.insert(QStringLiteral("selected_location"), last && last->server ? last->server->name() : QString());
    p.insert(QStringLiteral("connect_to_fallback"), in.connectToFallback);
}

} // namespace

// Compact output has no line breaks or padding, and an empty map gives "{}", not an empty string.
QString describe(const QVariantMap &map) {
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

// A city whose name is missing or empty does not count, so the country is used then. With neither,
// or without details, the result is an empty string.
QString dialedLocation(const std::optional<sdk::KyrelConnectionDetails> &details) {
    if (!details) return QString();
    if (details->city && details->city->name && !details->city->name->isEmpty()) return *details->city->name;
    return details->country.value_or(QString());
}

// Checks the type at each level before unpacking it, so a response of another shape, such as a
// text body, gives an empty map instead of an error.
QVariantMap speedTestServers(const std::optional<QVariantMap> &response) {
    QVariantMap out;
    if (!response) return out;
    const QVariant body = response->value(QStringLiteral("body"));
    if (body.typeId() != QMetaType::QVariantMap) return out;
    const QVariantMap bodyMap = body.toMap();
    if (bodyMap.isEmpty()) return out;
    const QVariant servers = bodyMap.value(QStringLiteral("servers"));
    if (servers.typeId() != QMetaType::QVariantList) return out;
    const QVariantList list = servers.toList();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // An element that is no dictionary is skipped; later ones keep their positions.
        if (list[i].typeId() != QMetaType::QVariantMap) continue;
        // Numbers are list positions counted from 1: a list of map, number, map gives
        // speed_test_server_1 and speed_test_server_3.
        out.insert(QStringLiteral("speed_test_server_%1").arg(i + 1), describe(list[i].toMap()));
    }
    return out;
}

QVariantMap connectionProperties(PropertySet set, const PropertyInputs &in) {
    QVariantMap p;
    p.insert(QStringLiteral("selected_protocol_name"), in.selectedProtocolName);
    p.insert(QStringLiteral("iks_enabled"), in.killSwitch);
    p.insert(QStringLiteral("auto_reconnect"), in.autoReconnect);
    p.insert(QStringLiteral("personalise_server_selection_enabled"), in.personaliseServer);
    p.insert(QStringLiteral("is_filtered_server_requested"), in.lastServerLiked);
    p.insert(QStringLiteral("included_nas_identifiers"), in.liked.join(QLatin1Char(',')));
    p.insert(QStringLiteral("excluded_nas_identifiers"), in.disliked.join(QLatin1Char(',')));
    addDetailKeys(p, set, in);
    // TimeToConnect carries neither the selection keys nor a location under either spelling below.
    if (set != PropertySet::TimeToConnect) addSelectionKeys(p, in);
    if (set == PropertySet::NoInternet)
        p.insert(QStringLiteral("dialedLocation"), dialedLocation(in.details));
    else if (set != PropertySet::TimeToConnect)
        p.insert(QStringLiteral("dialed_location"), dialedLocation(in.details));
    // Both sets always carry the error keys: without an error the code is -1 and the message
    // empty. `shown` is what separates a dial error (true) from a redial (false).
    if (set == PropertySet::Redial || set == PropertySet::DialError) {
        p.insert(QStringLiteral("kyrel_inner_exception_code"), in.error ? in.error->code : -1);
        p.insert(QStringLiteral("kyrel_inner_exception_message"), in.error ? in.error->message : QString());
        p.insert(QStringLiteral("shown"), set == PropertySet::DialError);
    }
    if (in.details) {
        const QVariantMap results = speedTestServers(in.details->fastestServerFindingApiResponse);
        // insert replaces an equal key, but no fixed key starts with speed_test_server_, so the
        // merge cannot overwrite one.
        for (auto it = results.cbegin(); it != results.cend(); ++it)
            p.insert(it.key(), it.value());
    }
    return p;
}

} // namespace vorlan::vpn
