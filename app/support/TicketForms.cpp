/*
 * Implements the two places where a user writes a support ticket: the tab's ticket pane and the
 * form in the side container. In both, an edit passes through the character limit, a click copies
 * the model and sends the copy, and the result comes back to handleSubmitResult() through a weak
 * pointer. Both use a cutting_ flag to keep their own changes to the text from being taken for
 * typing. The pane derives its look from its state in render(), while the form sets its widgets
 * step by step.
 */
#include "app/support/TicketForms.h"

#include "app/support/WebViews.h"

#include "app/account/UserAuthentication.h"
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/support/SupportViewController.h"
#include "app/ui/Alert.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/Palette.h"
#include "app/ui/ValueTransformer.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

namespace vorlan::support {

namespace {

QString ltext(const char *key) {
    return foundation::localized(key);
}

// Counts white space as nothing, so a text of spaces and line breaks is blank.
bool blank(const QString &text) {
    return text.trimmed().isEmpty();
}

// The limit rule on a message view: the model keeps the (cut) text; a cut
// replaces the view's text and warns once per change beyond the limit.
void applyLimit(PlaceholderTextView *view, SupportTicketModel &model, bool &cutting,
                const std::shared_ptr<ui::AlertPresenter> &alerts) {
    // The model stores the text here as well as checking it. With the default limit of 1500, a
    // pasted text of 1510 characters comes back cut, while one of exactly 1500 passes unchanged.
    const auto change = model.textDidChange(view->toPlainText());
    if (!change.cut) return;
    // setPlainText() emits textChanged before it returns. The flag makes the view's handler leave
    // at once, so the replacement does not run the limit rule a second time.
    cutting = true;
    view->setPlainText(change.text);
    // Replacing the whole text puts the cursor at the start. Moving it to the end lets the user go
    // on from where the text was cut.
    view->moveCursor(QTextCursor::End);
    cutting = false;
    ui::Alert(alerts).showCharacterLimitExceeded();
}

QProgressBar *makeActivity(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("activityIndicator"));
    // Equal minimum and maximum make Qt show a busy indicator, as the progress of a send is not
    // known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->hide();
    return bar;
}

// Shared by both forms. The rules select by object name, so a widget renamed in a constructor
// loses its style without any error.
const char *kFormStyle =
    "QLabel#lblTitle, QLabel#paneTitle { color: @HeadingText; font-size: 17px; font-weight: 600; }"
    "QLabel#lblSubtitle1, QLabel#lblSubtitle2 { color: @Text; font-size: 12px; }"
    "QLabel#errorMessage { color: @ErrorText; font-size: 12px; }"
    "QPlainTextEdit { background: @ControlBackground; color: @Text; border: 1px solid @BorderColor;"
    " border-radius: 10px; padding: 6px; font-size: 13px; }"
    "QPushButton#submitButton { background: @ThemeColor; color: @TextOnTheme; border: none; border-radius: 8px;"
    " padding: 7px 18px; font-weight: 600; }"
    "QPushButton#submitButton:disabled { background: @ThemeColorDisabled; }"
    "QPushButton#backButton, QPushButton#memberAreaButton { background: transparent; color: @LinkColor;"
    " border: none; padding: 2px 0; text-align: left; }"
    "QProgressBar { border: none; background: @SeparatorColor; }"
    "QProgressBar::chunk { background: @ThemeColor; }";

} // namespace

// Accepts only a QString: any other type, an empty variant included, gives false. "   " gives
// false and " a " gives true.
QVariant supportButtonEnable(const QVariant &value) {
    if (value.typeId() != QMetaType::QString) return false;
    return !blank(value.toString());
}

void registerSupportValueTransformers() {
    ui::ValueTransformerRegistry::shared().setValueTransformer(QStringLiteral("SupportButtonEnableValueTransformer"),
                                                               supportButtonEnable);
    ui::ValueTransformerRegistry::shared().setValueTransformer(
        QStringLiteral("AddonDateTransformer"), [](const QVariant &value) { return QVariant(formatAddonExpiry(value)); });
}

PlaceholderTextView::PlaceholderTextView(QWidget *parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
}

TicketFormEnvironment TicketFormEnvironment::makeDefault() {
    TicketFormEnvironment e;
    // The opener is looked up at each click and not stored, so one installed after this
    // environment was made is still used. Without an opener the result is false.
    e.openURL = [](const QUrl &url) {
        const auto open = ui::AlertEnvironment::current().openURL;
        return open ? open(url) : false;
    };
    return e;
}

// --- the tab's ticket pane --------------------------------------------------

SupportTicketViewController::SupportTicketViewController(TicketFormEnvironment environment, QWidget *parent)
    : QWidget(parent), env_(std::move(environment)), model_(env_.makeModel()) {
    setObjectName(QStringLiteral("SupportTicketViewController"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("paneTitle"));
    title_->setWordWrap(true);
    text_ = new PlaceholderTextView(this);
    text_->setObjectName(QStringLiteral("textViewMessage"));
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("errorMessage"));
    error_->setWordWrap(true);
    activity_ = makeActivity(this);
    submit_ = new QPushButton(this);
    submit_->setObjectName(QStringLiteral("submitButton"));
    submit_->setCursor(Qt::PointingHandCursor);
    memberArea_ = new QPushButton(this);
    memberArea_->setObjectName(QStringLiteral("memberAreaButton"));
    memberArea_->setCursor(Qt::PointingHandCursor);
    column->addWidget(title_);
    column->addWidget(text_, 1);
    column->addWidget(error_);
    column->addWidget(activity_);
    // Long translations shrink before the tab outgrows the window.
    submit_->setMinimumWidth(80);
    memberArea_->setMinimumWidth(80);
    auto *row = new QHBoxLayout;
    row->addWidget(memberArea_);
    row->addStretch(1);
    row->addWidget(submit_);
    column->addLayout(row);
    ui::setThemedStyleSheet(this, QString::fromLatin1(kFormStyle));

    // Connected after the widgets exist but before the texts are set. Later changes to the
    // message, by the user or by code, all arrive in textDidChange().
    connect(text_, &QPlainTextEdit::textChanged, this, &SupportTicketViewController::textDidChange);
    connect(submit_, &QPushButton::clicked, this, &SupportTicketViewController::submitQuery);
    connect(memberArea_, &QPushButton::clicked, this, &SupportTicketViewController::memberAreaClicked);
    auto &center = platform::NotificationCenter::defaultCenter();
    QPointer<SupportTicketViewController> self(this);
    // Used for both the login and the account notification. The work moves to the main thread,
    // where self is checked, because the pane may be destroyed between the notification and the
    // call.
    auto cleared = [self](const platform::Notification &) {
        QMetaObject::invokeMethod(qApp, [self] {
            if (self) self->loggedInPreferenceChanged();
        });
    };
    loggedInToken_ = center.addObserver(QString::fromLatin1(foundation::notifications::kLoggedInChanged), cleared);
    accountToken_ = center.addObserver(account::kVPNAccountDidChange, cleared);
    // Also sets the first state: it ends in render(), which disables the submit button while the
    // message is empty.
    retranslate();
}

SupportTicketViewController::~SupportTicketViewController() = default;

void SupportTicketViewController::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void SupportTicketViewController::retranslate() {
    title_->setText(ltext("support.ticket.pane.title"));
    text_->setPlaceholderText(ltext("support.ticket.palceholder"));
    submit_->setText(ltext("submit.ticket.button.title"));
    memberArea_->setText(ltext("support.member.area"));
    render();
}

// Works out the error line, the activity bar and the button from errorMessage_, submitting_ and
// the text. Code that changes one of these must call it afterwards, or the pane keeps showing the
// old state.
void SupportTicketViewController::render() {
    error_->setText(errorMessage_);
    error_->setVisible(!errorMessage_.isEmpty());
    activity_->setVisible(submitting_);
    // Enabled only while there is something to send.
    submit_->setEnabled(!submitting_ && supportButtonEnable(text_->toPlainText()).toBool());
}

void SupportTicketViewController::setError(const QString &text) {
    errorMessage_ = text;
    render();
    emit stateChanged();
}

// The error goes away at the first edit after it. render() comes last because a cut changes the
// text with cutting_ set, and that nested call returns before it could update the button.
void SupportTicketViewController::textDidChange() {
    if (cutting_) return;
    if (!errorMessage_.isEmpty()) setError({});
    applyLimit(text_, model_, cutting_, env_.alerts);
    render();
}

// The button is disabled during a send and for blank text, but the method checks both itself,
// since it can be reached without the button. A blank text gives an error line and a second call
// during a send does nothing.
void SupportTicketViewController::submitQuery() {
    if (submitting_) return;
    if (blank(text_->toPlainText())) {
        setError(ltext("support.ticket.empty.message"));
        return;
    }
    errorMessage_.clear();
    submitting_ = true;
    render();
    emit stateChanged();
    // Taken from the view again, because the model keeps its earlier message when the view's text
    // becomes empty.
    model_.message = text_->toPlainText();
    // The send works on this copy, so edits made while it runs do not change what is sent.
    const SupportTicketModel copy = model_;
    QPointer<SupportTicketViewController> self(this);
    // The pane may be closed before the reply arrives. The weak pointer then drops the result, but
    // the ticket number has already been stored by the model.
    copy.submit([self](SupportTicketModel::Outcome outcome) {
        if (self) self->handleSubmitResult(outcome);
    });
}

// submitting_ is cleared first, since both ways out of here call render(), which would otherwise
// leave the bar visible and the button disabled.
void SupportTicketViewController::handleSubmitResult(const SupportTicketModel::Outcome &outcome) {
    submitting_ = false;
    if (!outcome.ok) {
        // The message stays, so nothing the user wrote is lost.
        setError(ltext("api.unknown.error.message"));
        return;
    }
    // The flag keeps textDidChange() out while the text is cleared, so render() has to be called
    // by hand below.
    cutting_ = true;
    text_->clear();
    cutting_ = false;
    render();
    emit stateChanged();
    // The copy stored the number, yet model_ can read it, because copies of a model share the same
    // defaults object.
    if (const auto number = model_.storedTicketNumber())
        ui::Alert(env_.alerts).showTicketSubmitted(*number);
}

void SupportTicketViewController::memberAreaClicked() {
    if (env_.openURL) env_.openURL(model_.memberAreaURL());
}

// Empties the draft when the login or account changes, so it is not left for the next user.
// setError() also renders, which disables the button. A send in progress goes on.
void SupportTicketViewController::loggedInPreferenceChanged() {
    cutting_ = true;
    text_->clear();
    cutting_ = false;
    setError({});
}

// --- the container's ticket form ------------------------------------------

SubmitTicketNewViewController::SubmitTicketNewViewController(TicketFormEnvironment environment, QWidget *parent)
    : QWidget(parent), env_(std::move(environment)), model_(env_.makeModel()) {
    setObjectName(QStringLiteral("SubmitTicketNewViewController"));
    // These English texts are replaced before the constructor ends, when applyLocalizedTexts()
    // assigns all five strings from the translations.
    strTitle = QStringLiteral("Submit a Ticket");
    btnTitle = QStringLiteral("Submit");
    strSubtitle1 = QStringLiteral(
        "Facing issues while using Vorlan VPN? Explain your issues below and we'll get back to you with a solution.");
    strSubtitle2 = QStringLiteral("Tell us about the issue");
    strPlaceHolder = QStringLiteral("Describe the issue");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    back_ = new QPushButton(this);
    back_->setObjectName(QStringLiteral("backButton"));
    back_->setCursor(Qt::PointingHandCursor);
    lblTitle_ = new QLabel(this);
    lblTitle_->setObjectName(QStringLiteral("lblTitle"));
    lblTitle_->setWordWrap(true);
    lblSubtitle1_ = new QLabel(this);
    lblSubtitle1_->setObjectName(QStringLiteral("lblSubtitle1"));
    lblSubtitle1_->setWordWrap(true);
    lblSubtitle2_ = new QLabel(this);
    lblSubtitle2_->setObjectName(QStringLiteral("lblSubtitle2"));
    lblSubtitle2_->setWordWrap(true);
    text_ = new PlaceholderTextView(this);
    text_->setObjectName(QStringLiteral("textViewMessage"));
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("errorMessage"));
    error_->setWordWrap(true);
    error_->hide();
    activity_ = makeActivity(this);
    submit_ = new QPushButton(this);
    submit_->setObjectName(QStringLiteral("submitButton"));
    submit_->setCursor(Qt::PointingHandCursor);
    column->addWidget(back_, 0, Qt::AlignLeft);
    column->addWidget(lblTitle_);
    column->addWidget(lblSubtitle1_);
    column->addWidget(lblSubtitle2_);
    column->addWidget(text_, 1);
    column->addWidget(error_);
    column->addWidget(activity_);
    column->addWidget(submit_, 0, Qt::AlignRight);
    ui::setThemedStyleSheet(this, QString::fromLatin1(kFormStyle));
    connect(text_, &QPlainTextEdit::textChanged, this, &SubmitTicketNewViewController::textDidChange);
    connect(submit_, &QPushButton::clicked, this, &SubmitTicketNewViewController::submitClicked);
    connect(back_, &QPushButton::clicked, this, &SubmitTicketNewViewController::backButtonClicked);
    applyLocalizedTexts();
    // A new form has no text, and setting the labels does not touch the button, so it is disabled
    // here.
    setSubmitEnabled(false);
}

SubmitTicketNewViewController::~SubmitTicketNewViewController() = default;

// Only stores the choice. The texts change at the next applyLocalizedTexts(), which showForm()
// calls after this.
void SubmitTicketNewViewController::setVariant(Variant variant) {
    variant_ = variant;
}

// Picks each text by variant_, so one form serves both purposes: the title key is
// "report.bug.title" for a bug report and "submit.ticket" for a ticket. It leaves the message and
// the sending state alone, which makes it fit for a language change during typing.
void SubmitTicketNewViewController::applyLocalizedTexts() {
    const bool bug = variant_ == Variant::bugReport;
    strTitle = ltext(bug ? "report.bug.title" : "submit.ticket");
    btnTitle = ltext(bug ? "report.bug.button.title" : "submit.ticket.button.title");
    strSubtitle1 = ltext(bug ? "report.bug.title.one" : "sumbit.ticket.title.one");
    strSubtitle2 = ltext(bug ? "report.bug.title.two" : "sumbit.ticket.title.two");
    strPlaceHolder = ltext(bug ? "report.bug.placeholder" : "submit.ticket.placeholder");
    lblTitle_->setText(strTitle);
    submit_->setText(btnTitle);
    lblSubtitle1_->setText(strSubtitle1);
    lblSubtitle2_->setText(strSubtitle2);
    text_->setPlaceholderText(strPlaceHolder);
    back_->setText(QStringLiteral("‹ ") + ltext("support.back"));
}

void SubmitTicketNewViewController::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) applyLocalizedTexts();
    QWidget::changeEvent(event);
}

void SubmitTicketNewViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    applyLocalizedTexts();
    // A form that comes back during a send keeps its text, its bar and its disabled button.
    // handleSubmitResult() will settle them.
    if (sending_) return;
    // Every appearance starts empty; a failed send's text survives only while the form stays up.
    cutting_ = true;
    text_->clear();
    cutting_ = false;
    error_->hide();
    setSubmitEnabled(false);
    activity_->hide();
}

// A form hidden while the window stays up gives its place back to the hub. tabMenuChanged() clears
// parentController first to prevent this call, and embed() is written to bear it.
void SubmitTicketNewViewController::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous() && window()->isVisible() && parentController) parentController->showGetHelp();
}

bool SubmitTicketNewViewController::sendingEnabled() const {
    return submit_->isEnabled();
}

QString SubmitTicketNewViewController::errorText() const {
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false when
    // only the form is off screen, and the error would be lost to the caller.
    return error_->isHidden() ? QString() : error_->text();
}

void SubmitTicketNewViewController::setSubmitEnabled(bool enabled) {
    submit_->setEnabled(enabled);
}

// Leaves early on an empty text, so the limit rule is not run for it. During a send the user may
// go on typing, but the button stays disabled until the result is in.
void SubmitTicketNewViewController::textDidChange() {
    if (cutting_) return;
    error_->hide();
    if (text_->toPlainText().isEmpty()) {
        setSubmitEnabled(false);
        return;
    }
    if (!sending_) setSubmitEnabled(true);
    applyLimit(text_, model_, cutting_, env_.alerts);
}

void SubmitTicketNewViewController::submitClicked() {
    // Tests for blank text again, as textDidChange() enables the button for anything that is not
    // empty. Spaces alone end here with nothing sent.
    if (sending_ || blank(text_->toPlainText())) return;
    sending_ = true;
    activity_->show();
    error_->hide();
    setSubmitEnabled(false);
    // The view is the source of the message, and the copy made next fixes it for this send,
    // whatever is typed later.
    model_.message = text_->toPlainText();
    const SupportTicketModel copy = model_;
    QPointer<SubmitTicketNewViewController> self(this);
    copy.submit([self](SupportTicketModel::Outcome outcome) {
        if (self) self->handleSubmitResult(outcome);
    });
}

void SubmitTicketNewViewController::handleSubmitResult(const SupportTicketModel::Outcome &outcome) {
    sending_ = false;
    activity_->hide();
    if (!outcome.ok) {
        // Keep what the user wrote and say what happened; they can send again.
        error_->setText(ltext("api.unknown.error.message"));
        error_->show();
        // Looks at the text as it is now, since it may have been edited or emptied while the send
        // was running.
        setSubmitEnabled(!blank(text_->toPlainText()));
        return;
    }
    cutting_ = true;
    text_->clear();
    cutting_ = false;
    // Needed because clearing with cutting_ set skips textDidChange(), which would normally
    // disable the button for an empty text.
    setSubmitEnabled(false);
    if (const auto number = model_.storedTicketNumber())
        ui::Alert(env_.alerts).showTicketSubmitted(*number);
}

// The hub takes the form's place but the form object stays with the tab, so the next showForm()
// uses it again and its show event empties it.
void SubmitTicketNewViewController::backButtonClicked() {
    if (parentController) parentController->showGetHelp();
}

} // namespace vorlan::support
