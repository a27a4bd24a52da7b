/*
 * Keeps a connection's small records in user defaults and answers questions about them. The
 * on-going id and the last connection are each read and written under one preference key, and
 * lastConnectionOrDefaults builds on storedLastConnection to give callers a filled record. The
 * rest are stateless helpers that name the protocol, sort SDK errors by domain and code, and split
 * the personalised servers of a country into liked and disliked.
 */
#include "app/vpn/ConnectionRecords.h"

#include "app/inventory/PersonalizeServerModel.h"
#include "app/vpn/KyrelTypes.h"

#include <QDateTime>
#include <QLocale>

namespace vorlan::vpn {
namespace {

// 1 January 2001 00:00:00 UTC in seconds since 1970.
constexpr double kReferenceDate = 978307200.0;

QString key(const char *name) {
    return QString::fromLatin1(name);
}

} // namespace

// Takes the wall clock in milliseconds and moves it to the 2001 epoch. 978307201500 ms gives
// "1.5"; 978307202000 ms gives "2", which the check for a point turns into "2.0".
QString connectionIdNow() {
    const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceDate;
    QString text = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

std::optional<QString> onGoingConnectionId(const platform::UserDefaults &defaults) {
    const QVariant value = defaults.object(key(foundation::AppPreferenceKeys::kOnGoingConnectionId));
    // A stored value of another type counts as no id, while an empty string is still returned as a
    // value.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

void setOnGoingConnectionId(platform::UserDefaults &defaults, const std::optional<QString> &id) {
    const QString name = key(foundation::AppPreferenceKeys::kOnGoingConnectionId);
    if (id)
        defaults.setObject(name, *id);
    else
        defaults.remove(name);
}

std::optional<foundation::LastConnection> storedLastConnection(const platform::UserDefaults &defaults) {
    return foundation::decodedLastConnection(defaults, key(foundation::AppPreferenceKeys::kLastConnection));
}

void storeLastConnection(platform::UserDefaults &defaults,
                         const std::optional<foundation::LastConnection> &record) {
    foundation::setEncodedLastConnection(defaults, record,
                                         key(foundation::AppPreferenceKeys::kLastConnection));
}

foundation::LastConnection lastConnectionOrDefaults(const platform::UserDefaults &defaults) {
    // Starts from a fresh record and copies five fields, so anything else in the stored one is not
    // carried over.
    foundation::LastConnection record;
    if (auto stored = storedLastConnection(defaults)) {
        record.selectedInterface = stored->selectedInterface;
        record.connectVia = stored->connectVia;
        record.selectedInterfaceScreen = stored->selectedInterfaceScreen;
        record.connectionInitiatedBy = stored->connectionInitiatedBy;
        record.server = stored->server;
    } else {
        record.selectedInterface = rawValue(SelectedInterface::Recommended);
        record.connectVia = rawValue(ConnectVia::Country);
        record.selectedInterfaceScreen = rawValue(SelectedInterfaceScreen::Dashboard);
        record.connectionInitiatedBy = rawValue(ConnectionInitiatedBy::User);
    }
    // Applies to both branches: a stored record may lack a server too, and callers get the empty
    // country server in that case.
    if (!record.server)
        record.server = inventory::Server::make(QString(), inventory::ServerType::Country, {}, {});
    return record;
}

QString sdkProtocolText(foundation::VPNProtocol protocol) {
    return foundation::sdkName(protocol);
}

QString selectedProtocolName(const foundation::PreservedPreferences &preserved) {
    // Automatic wins: the stored protocol is not even read then.
    if (preserved.automaticProtocol()) return QStringLiteral("Automatic");
    return sdkProtocolText(preserved.selectedProtocol());
}

bool isAlreadyUnderWay(const Error &error) {
    return error.domain == QLatin1String(sdk::kKyrelErrorDomain) &&
           (error.code == sdk::KyrelErrorCode::kAlreadyConnected ||
            error.code == sdk::KyrelErrorCode::kAlreadyConnecting);
}

// Needs both domain and code, as isAlreadyUnderWay does; the same number from another domain gives
// false.
bool isAuthenticationRefused(const Error &error) {
    return error.domain == QLatin1String(sdk::kKyrelErrorDomain) &&
           error.code == sdk::KyrelErrorCode::kAuthenticationFailed;
}

// A missing country code, missing preferences or a country without records gives empty lists and
// firstLiked false.
PersonalisedChoices personalisedChoices(const std::shared_ptr<foundation::PreservedPreferences> &preserved,
                                        const std::optional<QString> &countryCode) {
    PersonalisedChoices choices;
    if (!countryCode || !preserved) return choices;
    const auto records = inventory::PersonalizeServerModel(preserved, nullptr).records();
    if (!records || !records->contains(*countryCode)) return choices;
    const auto &list = (*records)[*countryCode];
    for (const auto &record : list)
        (record.liked() ? choices.liked : choices.disliked).append(record.identifier());
    // Follows the first record alone: a disliked "a" before a liked "b" gives false although
    // `liked` holds "b". The empty check must come first, since first() needs an element.
    choices.firstLiked = !list.isEmpty() && list.first().liked();
    return choices;
}

} // namespace vorlan::vpn
