/*
 * Collects a support ticket's fields, sends them and keeps the ticket number. textDidChange holds
 * the message within the limit as the text changes; submit then packs it with account, version and
 * device details and passes them to the sender given at construction, by default the one that
 * calls the API. When the reply succeeds, the number goes to the shared user, where
 * storedTicketNumber reads it.
 */
#include "app/support/SupportTicketModel.h"

#include "app/account/AppLink.h"
#include "app/api/RequestFamily.h"
#include "app/api/WebLink.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/BundleConfig.h"
#include "app/support/GraphemeText.h"

#include <QOperatingSystemVersion>
#include <QRegularExpression>
#include <QSysInfo>

namespace vorlan::support {

TicketSender apiTicketSender() {
    return [](const api::ParameterChanges &fields, std::function<void(Result<TicketReply>)> done) {
        api::sendRequest<TicketReply>(api::Networking::shared(), api::RequestMember::SupportTicket, fields,
                                      std::move(done));
    };
}

QString osVersionText() {
    // The distribution's release ("12", "12.4"); the kernel's when it gives none.
    QString version = QSysInfo::productVersion();
    // QSysInfo returns "unknown" when it cannot tell the system's version.
    if (version.isEmpty() || version == QLatin1String("unknown")) version = QSysInfo::kernelVersion();
    QStringList parts;
    const QRegularExpression number(QStringLiteral("\\d+"));
    // Takes the first three runs of digits, whatever stands between them, and drops leading zeros:
    // "22.04" gives 22 and 4 and is padded to "22.4.0", while a kernel's "6.1.0-18-amd64" stops at
    // "6.1.0".
    for (auto it = number.globalMatch(version); it.hasNext() && parts.size() < 3;)
        parts << QString::number(it.next().captured().toLongLong());
    while (parts.size() < 3)
        parts << QStringLiteral("0");
    return parts.join(QLatin1Char('.'));
}

SupportTicketModel::SupportTicketModel()
    : SupportTicketModel(std::make_shared<foundation::User>(), platform::UserDefaults::standard(),
                         apiTicketSender()) {}

SupportTicketModel::SupportTicketModel(std::shared_ptr<foundation::User> user,
                                       std::shared_ptr<platform::UserDefaults> defaults, TicketSender sender)
    : user_(std::move(user)), defaults_(std::move(defaults)), sender_(std::move(sender)) {}

// Values are read at the time of the call. Each is text, the client id included, and a missing
// user name, email or version becomes an empty string, so the set of keys stays the same.
QList<QPair<QString, QString>> SupportTicketModel::ticketFields() const {
    const auto version = foundation::BundleConfig::main().versionAndBuild();
    return {
        {QStringLiteral("message"), message},
        {QStringLiteral("client_id"), QString::number(user_->clientId())},
        {QStringLiteral("subject"), QString::fromLatin1(kSubject)},
        {QStringLiteral("username"), user_->vpnUsername().value_or(QString())},
        {QStringLiteral("email"), user_->email().value_or(QString())},
        {QStringLiteral("os_version"), osVersionText()},
        {QStringLiteral("app_version"), version.ok() ? version.value() : QString()},
        {QStringLiteral("locale"), foundation::AppPreferences(defaults_).preferredLanguageCode()},
        {QStringLiteral("device_type"), QStringLiteral("mac")},
        {QStringLiteral("device_model"), api::hardwareModel()},
    };
}

void SupportTicketModel::submit(std::function<void(Outcome)> completion) const {
    api::ParameterChanges fields;
    for (const auto &[key, value] : ticketFields())
        fields.append({key, QJsonValue(value)});
    // The callback shares ownership of the user and does not touch the model, so the reply may
    // arrive after the model is gone.
    auto user = user_;
    sender_(fields, [user, completion](Result<TicketReply> reply) {
        if (!reply.ok()) {
            completion(Outcome{false, reply.error()});
            return;
        }
        // Stored before completion runs, so the caller can already read the number there. A
        // successful reply without a number passes an empty string.
        user->setSupportTicketNo(reply.value().tid.value_or(QString()));
        completion(Outcome{true, std::nullopt});
    });
}

std::optional<QString> SupportTicketModel::storedTicketNumber() const {
    return user_->supportTicketNo();
}

QUrl SupportTicketModel::memberAreaURL() const {
    return api::appendingAppParameters(account::appLinkURL(account::AppLink::account));
}

SupportTicketModel::TextChange SupportTicketModel::textDidChange(const QString &text) {
    if (text.isEmpty()) return {text, false};
    // Counted in user-perceived characters: a flag emoji, four UTF-16 units long, is one. Text of
    // exactly the limit passes; anything longer is cut after a whole character, and the true flag
    // tells the caller that the returned text differs from what was typed.
    if (graphemeCount(text) > limit) {
        message = firstGraphemes(text, limit);
        return {message, true};
    }
    message = text;
    return {text, false};
}

} // namespace vorlan::support
