/*
 * Asks the user what was wrong with a connection, sends the answer as a ticket and reports it to
 * analytics. The dialog holds the chosen reason and the request state; its model builds the
 * message and the event properties and reaches the network, the VPN and the tracker through the
 * functions of a RatingEnvironment. A choice goes from optionSelected to submitButtonClicked and
 * submitRating, and the reply returns to the dialog in a callback. Success and cancelling both
 * close the sheet through end(), while a failure leaves it open for another try.
 */
#include "app/engagement/ConnectionRating.h"

#include "app/engagement/EngagementSupport.h"

#include "app/api/AppManager.h"
#include "app/api/Json.h"
#include "app/api/Networking.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/Alert.h"
#include "app/ui/Palette.h"
#include "app/vpn/Kyrel.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <memory>

namespace vorlan::engagement {

namespace {

// The @ names are palette placeholders for ui::setThemedStyleSheet; plain setStyleSheet would not
// know them. The # selectors must match the object names set in the constructor. Both indicator
// states come to 16 px, 12 + 2 * 2 and 6 + 2 * 5, so radius 8 gives a circle and checking one does
// not shift its text.
const char *kSheetStyle =
    "#connectionRating { background: @WindowBackground; }"
    "QLabel#ratingTitle { color: @HeadingText; font-size: 17px; font-weight: 600; }"
    "QLabel#ratingSubtitle { color: @SecondaryText; font-size: 12px; }"
    "QLabel#ratingError { color: @ErrorText; font-size: 12px; }"
    "QLabel#ratingSending { color: @SecondaryText; font-size: 12px; }"
    "QRadioButton { color: @Text; font-size: 13px; spacing: 8px; }"
    // Drawn ourselves: the style's own circles all but vanish on the dark background.
    "QRadioButton::indicator { width: 12px; height: 12px; border-radius: 8px;"
    " border: 2px solid @ControlBorderColor; background: @ControlBackground; }"
    "QRadioButton::indicator:checked { width: 6px; height: 6px; border: 5px solid @ThemeColor;"
    " background: @TextOnTheme; }"
    "QPlainTextEdit { background: @ControlBackground; color: @Text; border: 1px solid @BorderColor;"
    " border-radius: 8px; padding: 4px; font-size: 13px; }"
    "QPushButton#ratingSubmit { background: @ThemeColor; color: @TextOnTheme; border: none;"
    " border-radius: 8px; padding: 7px 20px; font-weight: 600; }"
    "QPushButton#ratingSubmit:disabled { background: @ThemeColorDisabled; }"
    "QPushButton#ratingCancel { background: @ControlBackground; color: @Text; border: 1px solid @BorderColor;"
    " border-radius: 8px; padding: 6px 18px; }";

constexpr int kSheetWidth = 460;

// A reason's text in the interface language: its slug names the keys; a
// reason the translations do not know shows the catalogue's own text.
QString reasonText(const DislikeReasoner::Reason &reason, const char *field, const QString &catalogueText) {
    if (reason.slug.isEmpty()) return catalogueText;
    // For slug "slow" and field "title" the key is "dislike.reason.slow.title".
    const QByteArray key = "dislike.reason." + reason.slug.toUtf8() + '.' + field;
    return localizedOr(key.constData(), catalogueText.toUtf8().constData());
}

} // namespace

QStringList SubmitTicketAPIResponseModel::codingKeys() {
    return {QStringLiteral("ticket_id")};
}

Result<SubmitTicketAPIResponseModel> SubmitTicketAPIResponseModel::decode(const QJsonValue &json) {
    auto object = api::json::object(json, QStringLiteral("SubmitTicketAPIResponseModel"));
    if (!object.ok()) return object.error();
    SubmitTicketAPIResponseModel model;
    // The number is dropped anyway: a reply that says the ticket was made
    // without it must not read as a failed rating (the user would send it again).
    std::optional<qint64> number;
    // A missing number passes and becomes 0 below; an error from readInt64 still fails the reply.
    if (auto failure = api::json::readInt64(object.value(), QStringLiteral("ticket_id"), number)) return *failure;
    model.ticketId = number.value_or(0);
    return model;
}

// The tracker and Kyrel are obtained once and held by the lambdas. Customer id, network and
// reasons are looked up at each call, so a sheet opened earlier still sends the customer id of the
// moment.
RatingEnvironment RatingEnvironment::makeDefault() {
    RatingEnvironment env;
    auto tracker = analytics::EventTracker::makeDefault();
    env.track = [tracker](analytics::AnalyticsEvent event, const QVariantMap &properties) {
        tracker->track(event, properties);
    };
    // None before the SDK is set up: the events then carry an empty connection.
    auto kyrel = vpn::Kyrel::makeDefault();
    env.connectionInfo = [kyrel] { return kyrel ? kyrel->connectionInfo() : vpn::ConnectionInfo{}; };
    env.customerId = [] { return api::AppManager::shared().customer_id(); };
    env.requestRatingTicket = [](const api::ParameterChanges &fields,
                                 std::function<void(Result<SubmitTicketAPIResponseModel>)> completion) {
        api::sendRequest<SubmitTicketAPIResponseModel>(
            api::Networking::shared(), api::RequestMember::RatingTicket, fields, std::move(completion));
    };
    env.showSwitchServer = [] { ui::Alert().showSwitchServer(analytics::EventTracker::makeDefault()); };
    env.loadReasons = [] { return DislikeReasoner::reasons(); };
    return env;
}

ConnectionRatingModel::ConnectionRatingModel(RatingEnvironment environment) : env_(std::move(environment)) {}

// Reason "Slow" with comment "at night" gives "[Slow] at night"; with an empty comment just
// "[Slow]", without a trailing blank.
QString ConnectionRatingModel::ratingMessage(const QString &reasonTitle, const QString &comment) {
    QString message = QLatin1Char('[') + reasonTitle + QLatin1Char(']');
    if (!comment.isEmpty()) message += QLatin1Char(' ') + comment;
    return message;
}

// completion must be callable: it is invoked without a check. With no request function it runs
// inside this call, before submitRating returns, so callers have to set up their state first.
void ConnectionRatingModel::submitRating(const QString &reasonTitle, const QString &comment,
                                         std::function<void(std::optional<Error>)> completion) const {
    const api::ParameterChanges fields{
        {QStringLiteral("message"), QJsonValue(ratingMessage(reasonTitle, comment))},
        {QStringLiteral("uuid"), QJsonValue(env_.customerId ? env_.customerId() : QString())}};
    if (!env_.requestRatingTicket) {
        completion(
            Error{QStringLiteral("ConnectionRating"), 0, QStringLiteral("No connection to the server.")});
        return;
    }
    // The ticket number is not kept: the rating is not a support conversation.
    env_.requestRatingTicket(fields, [completion](Result<SubmitTicketAPIResponseModel> reply) {
        // Only completion is captured, not the model, so the reply may arrive after the model is
        // gone.
        completion(reply.ok() ? std::nullopt : std::optional<Error>(reply.error()));
    });
}

// Reads the connection at the time of the report, not when the sheet opened. Values the connection
// lacks become empty strings, so the set of keys is the same each time.
QVariantMap ConnectionRatingModel::feedbackProperties(const QString &reasonTitle, const QString &comment,
                                                      bool submitted) const {
    const vpn::ConnectionInfo info = env_.connectionInfo ? env_.connectionInfo() : vpn::ConnectionInfo{};
    return QVariantMap{
        {QStringLiteral("server_ip"), info.connectedIp.value_or(QString())},
        {QStringLiteral("server_dns"), info.connectionDns.value_or(QString())},
        {QStringLiteral("selected_protocol_name"), info.selectedProtocol},
        {QStringLiteral("dialed_protocol_name"), info.dialedProtocol.value_or(QString())},
        {QStringLiteral("type"), QStringLiteral("rating")},
        {QStringLiteral("prompt-type"), QStringLiteral("in-session")},
        {QStringLiteral("reason"), reasonTitle},
        {QStringLiteral("comment"), comment},
        {QStringLiteral("submit"), submitted},
    };
}

void ConnectionRatingModel::trackFeedback(const QString &reasonTitle, const QString &comment,
                                          bool submitted) const {
    if (env_.track)
        env_.track(analytics::AnalyticsEvent::FeedbackSession,
                   feedbackProperties(reasonTitle, comment, submitted));
}

void ConnectionRatingModel::trackFeedbackFailure(const QString &reasonTitle, const QString &comment) const {
    if (env_.track)
        env_.track(analytics::AnalyticsEvent::FailFeedbackSession,
                   feedbackProperties(reasonTitle, comment, false));
}

// Builds the widgets, then the layout and style, then one radio button per reason. The texts come
// last because applyLocalizedTexts touches these widgets and measures the finished layout.
ConnectionRating::ConnectionRating(RatingEnvironment environment, QWidget *parent)
    : QDialog(parent), model_(std::move(environment)) {
    setObjectName(QStringLiteral("connectionRating"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("ratingTitle"));
    title_->setWordWrap(true);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName(QStringLiteral("ratingSubtitle"));
    subtitle_->setWordWrap(true);

    options_ = new QButtonGroup(this);
    options_->setExclusive(true);
    optionsStackView_ = new QVBoxLayout;
    optionsStackView_->setSpacing(8);

    messageBox_ = new QPlainTextEdit(this);
    messageBox_->setObjectName(QStringLiteral("messageBox"));
    messageBox_->setTabChangesFocus(true);
    messageBox_->setFixedHeight(96);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("ratingError"));
    error_->setWordWrap(true);
    // Room for two lines always, so the sheet does not jump when a message comes.
    error_->setMinimumHeight(2 * error_->fontMetrics().lineSpacing() + 4);
    error_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    sending_ = new QLabel(this);
    sending_->setObjectName(QStringLiteral("ratingSending"));
    sending_->setVisible(false);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("ratingCancel"));
    // Push buttons in a QDialog are auto-default; without this and the same call for submit_,
    // Enter could press one of them and cancel or send the rating.
    cancel_->setAutoDefault(false);
    submit_ = new QPushButton(this);
    submit_->setObjectName(QStringLiteral("ratingSubmit"));
    submit_->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(sending_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(submit_);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(10);
    layout->addWidget(title_);
    layout->addWidget(subtitle_);
    layout->addSpacing(4);
    layout->addLayout(optionsStackView_);
    layout->addSpacing(4);
    layout->addWidget(messageBox_);
    layout->addWidget(error_);
    layout->addLayout(buttons);
    ui::setThemedStyleSheet(this, QString::fromLatin1(kSheetStyle));

    // The catalogue is read anew for every sheet.
    if (model_.environment().loadReasons) reasons_ = model_.environment().loadReasons();
    // reasons_ stays empty when there is no catalogue; the sheet then has no options, and
    // submitting ends at the message to choose one.
    if (reasons_) {
        for (int i = 0; i < reasons_->size(); ++i) {
            auto *button = new QRadioButton(this);
            // The id is the index into reasons_; optionSelected and applyLocalizedTexts rely on
            // the two being equal.
            options_->addButton(button, i);
            optionsStackView_->addWidget(button);
        }
    }
    // idClicked follows clicks, not setChecked(), so optionSelected can check a button without
    // calling itself.
    connect(options_, &QButtonGroup::idClicked, this, &ConnectionRating::optionSelected);
    connect(submit_, &QPushButton::clicked, this, &ConnectionRating::submitButtonClicked);
    connect(cancel_, &QPushButton::clicked, this, &ConnectionRating::cancelButtonClicked);
    setFixedWidth(kSheetWidth);
    applyLocalizedTexts();
}

// The word-wrapped labels make the height depend on the width, so it is asked for at kSheetWidth;
// without height-for-width the plain size hint will do.
void ConnectionRating::fitHeight() {
    // A fixed sheet as wide as the design and as tall as its reasons and texts need.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kSheetWidth)
                                                     : layout()->totalSizeHint().height();
    setFixedHeight(height);
}

void ConnectionRating::applyLocalizedTexts() {
    setWindowTitle(localizedOr("connection.rating.window.title", "Rate this connection"));
    title_->setText(localizedOr("connection.rating.title", "What went wrong?"));
    subtitle_->setText(
        localizedOr("connection.rating.subtitle", "Tell us about this connection so we can make it better."));
    cancel_->setText(localizedOr("connection.rating.cancel", "Cancel"));
    submit_->setText(localizedOr("connection.rating.submit", "Submit"));
    sending_->setText(localizedOr("connection.rating.sending", "Sending…"));
    if (reasons_) {
        for (int i = 0; i < reasons_->size(); ++i)
            options_->button(i)->setText(reasonText(reasons_->at(i), "title", reasons_->at(i).title));
    }
    // Follows the chosen reason if there is one, so a language change does not bring back the
    // general hint.
    messageBox_->setPlaceholderText(
        selectedReason_ ? reasonText(*selectedReason_, "placeholder", selectedReason_->placeholder)
                        : localizedOr("connection.rating.comment.placeholder", "Add a comment"));
    fitHeight();
}

void ConnectionRating::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) applyLocalizedTexts();
    QDialog::changeEvent(event);
}

QString ConnectionRating::comment() const {
    return messageBox_->toPlainText();
}

QString ConnectionRating::commentPlaceholder() const {
    return messageBox_->placeholderText();
}

void ConnectionRating::setComment(const QString &text) {
    messageBox_->setPlainText(text);
}

QList<QAbstractButton *> ConnectionRating::optionButtons() const {
    return options_->buttons();
}

// Serves both clicks and calls from code: the button is checked here if no click has done so. An
// index outside 0 to size - 1, such as -1, changes nothing, not even the error text. The reason is
// copied into selectedReason_.
void ConnectionRating::optionSelected(int index) {
    if (!reasons_ || index < 0 || index >= reasons_->size()) return;
    setErrorMessage(std::nullopt);
    if (QAbstractButton *button = options_->button(index); button && !button->isChecked())
        button->setChecked(true);
    selectedReason_ = reasons_->at(index);
    messageBox_->setPlaceholderText(
        reasonText(*selectedReason_, "placeholder", selectedReason_->placeholder));
}

void ConnectionRating::submitButtonClicked() {
    // One ticket per rating: a second click while the first is out does nothing.
    if (requestInProcess_ || ended_) return;
    setErrorMessage(std::nullopt);
    if (!selectedReason_) {
        setErrorMessage(localizedOr("connection.rating.error.no.option.selected", "Please choose a reason."));
        return;
    }
    const QString comment = messageBox_->toPlainText();
    // Blanks count as a comment; only an empty box is refused.
    if (selectedReason_->isReasonRequired && comment.isEmpty()) {
        setErrorMessage(localizedOr("connection.rating.error.no.comment",
                                    "Please tell us a little more in the comment box."));
        return;
    }
    // The options and the comment box stay enabled while the request is out, so the callback works
    // on copies: what is reported is what was sent, whatever is chosen or typed meanwhile.
    const DislikeReasoner::Reason reason = *selectedReason_;
    // Must precede submitRating, which calls back at once when there is no request function; set
    // afterwards, the flag would stay true and submit_ disabled.
    setRequestInProcess(true);
    QPointer<ConnectionRating> self(this);
    // reason.title is the catalogue's own text, not the label on the button, so the ticket and the
    // events do not follow the translated wording.
    model_.submitRating(reason.title, comment, [self, reason, comment](std::optional<Error> failure) {
        // A sheet cancelled meanwhile has told its story already.
        if (!self || self->ended_) return;
        self->setRequestInProcess(false);
        if (failure) {
            // Kept open with what happened, so the user can try again or cancel.
            self->model_.trackFeedbackFailure(reason.title, comment);
            self->setErrorMessage(
                localizedOr("connection.rating.error.not.sent",
                            "Your rating could not be sent. Check your connection and try again."));
            return;
        }
        self->model_.trackFeedback(reason.title, comment, true);
        // Copied before end(): closing can lead to the sheet's destruction, so nothing after it
        // may go through self.
        const auto showSwitchServer = self->model_.environment().showSwitchServer;
        self->end(kSubmitted);
        if (reason.action == DislikeReasoner::Reason::Action::SwitchServer && showSwitchServer)
            showSwitchServer();
    });
}

// Works while a request is out as well: the event says submit = false, and ended_ makes the late
// reply go unreported. With no reason chosen the event carries an empty one.
void ConnectionRating::cancelButtonClicked() {
    if (ended_) return;
    model_.trackFeedback(selectedReason_ ? selectedReason_->title : QString(), messageBox_->toPlainText(),
                         false);
    end(kCancelled);
}

// QDialog calls this for Escape and for the window's close button, so both are tracked and ended
// like the Cancel button.
void ConnectionRating::reject() {
    cancelButtonClicked();
}

// ended_ is set before done(), so a reject or a click that comes out of closing finds the sheet
// ended and does not track it twice. done() hides the sheet and emits finished with the code.
void ConnectionRating::end(int returnCode) {
    ended_ = true;
    QDialog::done(returnCode);
}

// nullopt clears the label. The signal goes out only on a real change, so setting the same text
// twice in a row emits once.
void ConnectionRating::setErrorMessage(const std::optional<QString> &message) {
    if (message == errorMessage_) return;
    errorMessage_ = message;
    error_->setText(message.value_or(QString()));
    emit errorMessageChanged(errorMessageText());
}

// The flag, the submit button and the sending label change together; set the flag anywhere else
// and they drift apart.
void ConnectionRating::setRequestInProcess(bool value) {
    if (value == requestInProcess_) return;
    requestInProcess_ = value;
    submit_->setEnabled(!value);
    sending_->setVisible(value);
    emit requestInProcessChanged(value);
}

void presentConnectionRating(QWidget *window, std::function<void(int returnCode)> ended) {
    if (!window) return;
    presentConnectionRating(window, RatingEnvironment::makeDefault(), std::move(ended));
}

// Returns at once; the result comes later through ended, at most once. The sheet belongs to the
// window's top-level widget and deletes itself when closed, so the pointer must not be kept past
// that. Without a window the result is null and ended is not called.
ConnectionRating *presentConnectionRating(QWidget *window, RatingEnvironment environment,
                                          std::function<void(int returnCode)> ended) {
    if (!window) return nullptr;
    auto *sheet = new ConnectionRating(std::move(environment), window->window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // Shared, since the lambda is not mutable and could not change a flag captured by value.
    auto called = std::make_shared<bool>(false);
    QObject::connect(sheet, &QDialog::finished, sheet, [called, ended = std::move(ended)](int code) {
        if (*called) return;
        *called = true;
        if (ended) ended(code);
    });
    sheet->show();
    return sheet;
}

} // namespace vorlan::engagement
