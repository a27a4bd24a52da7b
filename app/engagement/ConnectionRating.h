#pragma once
// The connection rating sheet the dashboard opens after a thumbs-down: the
// dislike reasons as radio buttons, a comment, and the rating sent to the
// support desk as a ticket ("/ticket/create"), with its analytics events.
#include "app/api/RequestFamily.h"
#include "app/engagement/DislikeReasoner.h"
#include "app/foundation/analytics/AnalyticsEvent.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/Error.h"

#include <QDialog>
#include <QJsonValue>
#include <QVariantMap>
#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vorlan::engagement {

// The reply to a rating ticket.
struct SubmitTicketAPIResponseModel {
    qint64 ticketId = 0; // "ticket_id"; 0 when the reply leaves it out

    static QStringList codingKeys();
    static Result<SubmitTicketAPIResponseModel> decode(const QJsonValue &json);
};

// What the sheet reaches outside itself.
struct RatingEnvironment {
    std::function<void(analytics::AnalyticsEvent, const QVariantMap &)> track;
    // The connection as the VPN facade sees it now.
    std::function<vpn::ConnectionInfo()> connectionInfo;
    // The signed-in customer's id ("uuid" of the ticket).
    std::function<QString()> customerId;
    // POSTs the ticket's fields; completes once, on the main thread.
    std::function<void(const api::ParameterChanges &,
                       std::function<void(Result<SubmitTicketAPIResponseModel>)>)>
        requestRatingTicket;
    // The switch-server dialog.
    std::function<void()> showSwitchServer;
    std::function<std::optional<QList<DislikeReasoner::Reason>>()> loadReasons;

    // The shared API client, a new VPN facade and tracker, the dialog catalogue,
    // the shipped catalogue with its copy in the user's data folder.
    static RatingEnvironment makeDefault();
};

class ConnectionRatingModel {
public:
    explicit ConnectionRatingModel(RatingEnvironment environment);

    // "[title]", then a blank and the comment when the comment is not empty.
    static QString ratingMessage(const QString &reasonTitle, const QString &comment);
    // Sends the rating; the completion runs once, on the main thread, with the
    // error when the request failed.
    void submitRating(const QString &reasonTitle, const QString &comment,
                      std::function<void(std::optional<Error> failure)> completion) const;
    // "app_feedback_session" / "app_fail_feedback_session" with the connection's properties.
    void trackFeedback(const QString &reasonTitle, const QString &comment, bool submitted) const;
    void trackFeedbackFailure(const QString &reasonTitle, const QString &comment) const;

    const RatingEnvironment &environment() const { return env_; }

private:
    QVariantMap feedbackProperties(const QString &reasonTitle, const QString &comment, bool submitted) const;
    RatingEnvironment env_;
};

class ConnectionRating : public QDialog {
    Q_OBJECT
    Q_PROPERTY(bool submittingTicket READ submittingTicket NOTIFY submittingTicketChanged)
    Q_PROPERTY(bool requestInProcess READ requestInProcess NOTIFY requestInProcessChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
public:
    static constexpr int kSubmitted = 1;
    static constexpr int kCancelled = 0;

    explicit ConnectionRating(RatingEnvironment environment = RatingEnvironment::makeDefault(),
                              QWidget *parent = nullptr);

    const std::optional<QList<DislikeReasoner::Reason>> &reasons() const { return reasons_; }
    const std::optional<DislikeReasoner::Reason> &selectedReason() const { return selectedReason_; }
    bool submittingTicket() const { return false; }
    bool requestInProcess() const { return requestInProcess_; }
    const std::optional<QString> &errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    // The comment box's text and placeholder as shown.
    QString comment() const;
    QString commentPlaceholder() const;
    void setComment(const QString &text);

    // The radio button of reason `index` was clicked.
    void optionSelected(int index);
    // Ignored while a rating is being sent.
    void submitButtonClicked();
    void cancelButtonClicked();
    // Escape and the window's close button cancel.
    void reject() override;

    // The controls, for the view's tests.
    QList<QAbstractButton *> optionButtons() const;
    QPushButton *submitButton() const { return submit_; }
    QPushButton *cancelButton() const { return cancel_; }

signals:
    void submittingTicketChanged(bool value);
    void requestInProcessChanged(bool value);
    void errorMessageChanged(const QString &value);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyLocalizedTexts();
    void fitHeight();
    void setErrorMessage(const std::optional<QString> &message);
    void setRequestInProcess(bool value);
    void end(int returnCode);

    ConnectionRatingModel model_;
    std::optional<QList<DislikeReasoner::Reason>> reasons_;
    std::optional<DislikeReasoner::Reason> selectedReason_;
    std::optional<QString> errorMessage_;
    bool requestInProcess_ = false;
    bool ended_ = false;

    QLabel *title_;
    QLabel *subtitle_;
    QButtonGroup *options_;
    QVBoxLayout *optionsStackView_;
    QPlainTextEdit *messageBox_;
    QLabel *error_;
    QLabel *sending_;
    QPushButton *cancel_;
    QPushButton *submit_;
};

// Shows a new rating sheet window-modal on `window` (nothing when it is null)
// and calls `ended` once with the sheet's return code (1 submitted, 0 cancelled).
void presentConnectionRating(QWidget *window, std::function<void(int returnCode)> ended);
// The same with the given collaborators; returns the sheet (it deletes itself when it ends).
ConnectionRating *presentConnectionRating(QWidget *window, RatingEnvironment environment,
                                          std::function<void(int returnCode)> ended);

} // namespace vorlan::engagement
