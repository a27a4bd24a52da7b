#pragma once
// One support ticket: the message with its limit, the request's fields, the
// send through the operator API and the stored ticket number. A value type:
// every form owns one; a send works on a copy taken when the user sends.
#include "app/account/AccountReplies.h"
#include "app/api/DeviceParameters.h"
#include "app/foundation/User.h"
#include "platform/Error.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::support {

using TicketReply = account::SupportTicketModel::SupportAPIResponseModel;
// Sends the ticket's parameters (merged over the device parameters by the
// API client's calling convention); the completion runs once, on the main thread.
using TicketSender =
    std::function<void(const api::ParameterChanges &fields, std::function<void(Result<TicketReply>)> done)>;

// The operator API's "/ticket/create" through the shared client.
TicketSender apiTicketSender();

class SupportTicketModel {
public:
    static constexpr int kDefaultLimit = 1500;
    static constexpr const char *kSubject = "Support ticket from Vorlan VPN Mac.";

    // A new User over the standard user defaults and the keychain; the API sender.
    SupportTicketModel();
    SupportTicketModel(std::shared_ptr<foundation::User> user, std::shared_ptr<platform::UserDefaults> defaults,
                       TicketSender sender);

    QString buttonTitle = QStringLiteral("Member area");
    QString message;
    int limit = kDefaultLimit;

    // The ten fields of the request, in order, read from the stores now.
    QList<QPair<QString, QString>> ticketFields() const;

    // A failure leaves the stored ticket number alone and says why.
    struct Outcome {
        bool ok = false;
        std::optional<Error> error;
    };
    // Sends; on success stores the reply's "tid" (empty when absent) under
    // "UserPreferences.supportTicketNo" before calling back.
    void submit(std::function<void(Outcome)> completion) const;

    // The stored number of the last ticket sent with success.
    std::optional<QString> storedTicketNumber() const;

    // The account page with the application parameters.
    QUrl memberAreaURL() const;

    // The limit rule for a message view's new text. An empty text leaves
    // `message` alone; a longer one than `limit` user-perceived characters is
    // cut (the view must show `text`).
    struct TextChange {
        QString text;
        bool cut = false;
    };
    TextChange textDidChange(const QString &text);

    const std::shared_ptr<foundation::User> &user() const { return user_; }

private:
    std::shared_ptr<foundation::User> user_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    TicketSender sender_;
};

// The operating system's version as "major.minor.patch".
QString osVersionText();

} // namespace vorlan::support
