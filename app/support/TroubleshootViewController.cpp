/*
 * Runs the account check when the page is shown for a new connection attempt and turns the verdict
 * into one screen of texts and buttons. Showing the page starts the check; its answer is combined
 * with the last server's type and the protocol setting to pick a screen, whose text keys and
 * actions are stored in the view. Translation then turns the keys into texts, and rendering puts
 * the texts into the widgets and decides what is visible. Button clicks run the stored action,
 * which reports the chosen solution and then works through the environment's functions, so the
 * view itself opens and closes nothing directly.
 */
#include "app/support/TroubleshootViewController.h"

#include "app/account/AppLink.h"
#include "app/api/WebLink.h"
#include "app/foundation/Localized.h"
#include "app/inventory/model/Server.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/Palette.h"
#include "app/ui/PreConnectGate.h"
#include "platform/NotificationCenter.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorlan::support {

namespace {

// A null key stands for "no text" and gives an empty string, which render() treats as a hidden
// widget.
QString text(const char *key) {
    return key ? foundation::localized(key) : QString();
}

} // namespace

TroubleshootEnvironment TroubleshootEnvironment::makeDefault() {
    // Read when used: the shell may bind the alert environment after the page is made.
    TroubleshootEnvironment e;
    e.openURL = [](const QUrl &url) {
        const auto open = ui::AlertEnvironment::current().openURL;
        return open ? open(url) : false;
    };
    e.appendAppParameters = [](const QUrl &url) { return api::appendingAppParameters(url); };
    // Both page addresses are fixed here, when the environment is made; the app parameters are
    // added only at the click, in perform().
    e.accountPage = account::appLinkURL(account::AppLink::account);
    e.liveChatPage = account::appLinkURL(account::AppLink::liveChat);
    e.logout = [] {
        if (const auto logout = ui::AlertEnvironment::current().logout) logout();
    };
    e.openProtocolPreferences = [] { ui::BaseViewController::performPreferencesSegue(); };
    e.showLocations = [] { ui::BaseViewController::showLocationsTab(); };
    e.post = [](const char *name) { platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name)); };
    return e;
}

// The order of the tests is the priority: an account problem wins over everything, then a
// dedicated server, then the protocol setting. An active account last connected to a dedicated
// server gets contactSupport even when the protocol is not automatic.
TroubleshootScreen troubleshootScreen(TroubleshootModel::AccountCheckResult result, bool lastConnectionDedicated,
                                      bool automaticProtocol) {
    using R = TroubleshootModel::AccountCheckResult;
    switch (result) {
    case R::expired:
        return TroubleshootScreen::expired;
    case R::disabled:
        return TroubleshootScreen::disabled;
    case R::invalid:
        return TroubleshootScreen::invalid;
    case R::active:
        break;
    }
    if (lastConnectionDedicated) return TroubleshootScreen::contactSupport;
    return automaticProtocol ? TroubleshootScreen::active : TroubleshootScreen::switchProtocol;
}

// Holds keys rather than texts, so a screen can be translated again later. The values run title,
// message, primary text and action, secondary text and action; a null secondary key leaves that
// button hidden.
TroubleshootScreenContent troubleshootContent(TroubleshootScreen screen, bool hasArticle) {
    using A = TroubleshootAction;
    switch (screen) {
    case TroubleshootScreen::expired:
        return {"troubleshoot.account.expired.title", "troubleshoot.account.expired.message",
                "troubleshoot.account.expired.button.primary", A::renewNow, nullptr, A::none};
    case TroubleshootScreen::disabled:
        return {"troubleshoot.account.disabled.title", "troubleshoot.account.disabled.message",
                "troubleshoot.account.disabled.button.primary", A::disablePrimary, nullptr, A::none};
    case TroubleshootScreen::invalid:
        return {"troubleshoot.account.invalid.title", "troubleshoot.account.invalid.message",
                "troubleshoot.account.invalid.button.primary", A::invalidPrimary, nullptr, A::none};
    case TroubleshootScreen::contactSupport:
        return {"troubleshoot.contact.support.title", "troubleshoot.contact.support.message",
                "troubleshoot.contact.support.button.primary", A::liveChat, nullptr, A::none};
    case TroubleshootScreen::active:
        return {"troubleshoot.account.active.title", "troubleshoot.account.active.message",
                "troubleshoot.account.active.button.primary", A::liveChat, nullptr, A::none};
    // The one screen with a second button. Without an article its action is none, and
    // retranslate() then blanks the text whatever key is given here.
    case TroubleshootScreen::switchProtocol:
        return {"troubleshoot.switch.automatic.protocol.title", "troubleshoot.switch.automatic.protocol.message",
                "troubleshoot.switch.automatic.protocol.button.primary", A::openAppPreferences,
                hasArticle ? "troubleshoot.account.active.button.tertiary" : "troubleshoot.account.active.button.primary",
                hasArticle ? A::activeTertiary : A::none};
    }
    return {};
}

std::optional<QUrl> supportArticle(const std::optional<QString> &urlText) {
    if (!urlText || urlText->isEmpty()) return std::nullopt;
    // One link and nothing else: no blanks, a web scheme and a host.
    for (QChar c : *urlText)
        if (c.isSpace()) return std::nullopt;
    // Strict parsing refuses a malformed link instead of repairing it. A link without a scheme
    // parses as a plain path, so its host is empty and the next test refuses it.
    const QUrl url(*urlText, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    return url;
}

// A null model is replaced by the default one, so the other methods use model_ without a check.
// The environment's functions may be empty; perform() tests each before calling it.
TroubleshootViewController::TroubleshootViewController(std::unique_ptr<TroubleshootModel> model,
                                                       TroubleshootEnvironment environment, QWidget *parent)
    : QWidget(parent), model_(model ? std::move(model) : TroubleshootModel::makeDefault()),
      env_(std::move(environment)) {
    setObjectName(QStringLiteral("TroubleshootViewController"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 28, 32, 24);
    column->setSpacing(12);
    titleLabel_ = new QLabel(this);
    // The object names are also the selectors of the style sheet below, so the two have to change
    // together.
    titleLabel_->setObjectName(QStringLiteral("userStatusTitle"));
    titleLabel_->setWordWrap(true);
    messageLabel_ = new QLabel(this);
    messageLabel_->setObjectName(QStringLiteral("userStatusMessage"));
    messageLabel_->setWordWrap(true);
    noteLabel_ = new QLabel(this);
    noteLabel_->setObjectName(QStringLiteral("checkNote"));
    noteLabel_->setWordWrap(true);
    loadingLabel_ = new QLabel(this);
    loadingLabel_->setObjectName(QStringLiteral("loadingLabel"));
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName(QStringLiteral("loadingIndicator"));
    // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedHeight(4);
    column->addWidget(titleLabel_);
    column->addWidget(messageLabel_);
    column->addWidget(noteLabel_);
    column->addWidget(loadingLabel_);
    column->addWidget(spinner_);
    column->addStretch(1);

    auto makeButton = [this](const char *name) {
        auto *button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(34);
        return button;
    };
    primary_ = makeButton("buttonPrimary");
    secondary_ = makeButton("buttonSecondary");
    tertiary_ = makeButton("buttonTertiary");
    cancel_ = makeButton("buttonCancel");
    column->addWidget(primary_);
    column->addWidget(secondary_);
    column->addWidget(tertiary_);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel_);
    column->addLayout(row);
    // The action is read at the click, not at connection time, so this one connection serves
    // whichever screen is showing.
    connect(primary_, &QPushButton::clicked, this, [this] { perform(primaryAction_); });
    connect(secondary_, &QPushButton::clicked, this, [this] { perform(secondaryAction_); });
    // No screen gives the third button a title; it stays hidden.
    connect(cancel_, &QPushButton::clicked, this, &TroubleshootViewController::cancelButtonClicked);

    ui::setThemedStyleSheet(this, QStringLiteral(
        "#TroubleshootViewController { background: @WindowBackground; }"
        "#userStatusTitle { color: @HeadingText; font-size: 19px; font-weight: 600; }"
        "#userStatusMessage, #loadingLabel { color: @Text; font-size: 13px; }"
        "#checkNote { color: @SecondaryText; font-size: 12px; font-style: italic; }"
        "QProgressBar { border: none; background: @SeparatorColor; }"
        "QProgressBar::chunk { background: @ThemeColor; }"
        "#buttonPrimary { background: @ThemeColor; color: @TextOnTheme; border: none; border-radius: 8px;"
        " padding: 6px 16px; font-weight: 600; }"
        "#buttonSecondary, #buttonTertiary { background: transparent; color: @ThemeColor;"
        " border: 1px solid @ThemeColor; border-radius: 8px; padding: 6px 16px; }"
        "#buttonCancel { background: transparent; color: @SecondaryText; border: none; padding: 4px 8px; }"));
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // sets.
    setAttribute(Qt::WA_StyledBackground, true);
    // Comes last because it ends in render(), which touches every label and button created above.
    retranslate();
}

TroubleshootViewController::~TroubleshootViewController() = default;

// Takes the article from the current error and signals only a real change. With no error set, the
// article found earlier stays.
void TroubleshootViewController::errorDidChange() {
    if (!error_) return;
    // A later error without an article must not offer the earlier one.
    const auto article = supportArticle(error_->url);
    if (article == article_) return;
    article_ = article;
    emit supportArticleURLChanged();
}

void TroubleshootViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    willAppear();
}

void TroubleshootViewController::changeEvent(QEvent *event) {
    // The view keeps the keys of its screen, so a language change needs no new account check.
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Starts one check per connection attempt. Showing the page again with the same id, for instance
// after it was hidden, keeps the screen and sends nothing.
void TroubleshootViewController::willAppear() {
    const auto id = model_->collaborators().appPreference->onGoingConnectionId();
    if (id == shownFor_) return;
    primaryText_.clear();
    secondaryText_.clear();
    // The keys are cleared along with the texts; otherwise a language change during the check
    // would bring the old button texts back through retranslate().
    primaryKey_ = secondaryKey_ = nullptr;
    primaryAction_ = secondaryAction_ = TroubleshootAction::none;
    note_.clear();
    // Handed over before the check starts, because trackResult() builds its event from these
    // properties when the answer arrives.
    model_->utcProperties = utcProperties_;
    shownFor_ = id;
    // setLoading(true) returns early if an earlier check is still running, so the cleared texts
    // are rendered here.
    render();
    setLoading(true);
    // Each check keeps its own number. If one took 4 and a new attempt takes 5, the late answer of
    // the first finds 4 != 5 and is dropped. The QPointer covers a view that is deleted before the
    // answer comes.
    const int generation = ++checkGeneration_;
    QPointer<TroubleshootViewController> self(this);
    model_->checkAccountStatus([self, generation](TroubleshootModel::Outcome outcome) {
        // Only the latest attempt's answer may set the screen.
        if (!self || generation != self->checkGeneration_) return;
        self->setLoading(false);
        // Has to be set before showScreen(), which decides through retranslate() whether the
        // "could not be checked" note appears.
        self->checked_ = outcome.checked;
        const auto &c = self->model_->collaborators();
        const auto last = c.appPreference->lastConnection();
        // No last connection, or one without a server, counts as not dedicated.
        const bool dedicated = last && last->server && last->server->type() == inventory::ServerType::DedicatedIp;
        const auto screen = troubleshootScreen(outcome.result, dedicated, c.preservedPreference->automaticProtocol());
        self->showScreen(screen);
        using R = TroubleshootModel::AccountCheckResult;
        using T = TroubleshootModel::TrackedResult;
        switch (outcome.result) {
        case R::expired:
            self->model_->trackResult(T::expired);
            break;
        case R::disabled:
            self->model_->trackResult(T::disabled);
            break;
        case R::invalid:
            self->model_->trackResult(T::invalid);
            break;
        // TrackedResult has no value for an active account, so this verdict is recorded as
        // switchProtocol whichever screen was chosen.
        case R::active:
            self->model_->trackResult(T::switchProtocol);
            break;
        }
    });
}

// Copies the screen's keys and actions into the view and lets retranslate() do the rest. Whether
// the article button is offered is settled here, from the article known at this moment.
void TroubleshootViewController::showScreen(TroubleshootScreen screen) {
    screen_ = screen;
    const auto content = troubleshootContent(screen, article_.has_value());
    showStatus_ = true;
    titleKey_ = content.title;
    messageKey_ = content.message;
    primaryKey_ = content.primary;
    secondaryKey_ = content.secondary;
    primaryAction_ = content.primaryAction;
    secondaryAction_ = content.secondaryAction;
    retranslate();
}

void TroubleshootViewController::setLoading(bool loading) {
    // Leaving early when nothing changes keeps loadingChanged to real transitions.
    if (loading_ == loading) return;
    loading_ = loading;
    render();
    emit loadingChanged(loading);
}

// Rebuilds every text from the stored keys and state, then renders. It can run before a screen is
// chosen: the note needs screen_, and null keys give empty texts.
void TroubleshootViewController::retranslate() {
    title_ = text(titleKey_);
    message_ = text(messageKey_);
    primaryText_ = text(primaryKey_);
    // A button without an action would be a dead control: it is not shown.
    secondaryText_ = secondaryAction_ == TroubleshootAction::none ? QString() : text(secondaryKey_);
    note_ = screen_ && !checked_ ? foundation::localized("troubleshoot.account.unchecked.message") : QString();
    loadingLabel_->setText(foundation::localized("troubleshoot.checking"));
    cancel_->setText(foundation::localized("troubleshoot.button.cancel"));
    render();
    emit contentChanged();
}

// The single place where stored state reaches the widgets. Empty texts hide their widgets, and
// while loading the note and the buttons above Cancel are hidden too, so no action of an
// unfinished check can be clicked.
void TroubleshootViewController::render() {
    titleLabel_->setText(title_);
    messageLabel_->setText(message_);
    noteLabel_->setText(note_);
    noteLabel_->setVisible(!note_.isEmpty() && !loading_);
    titleLabel_->setVisible(showStatus_ && !title_.isEmpty());
    messageLabel_->setVisible(showStatus_ && !message_.isEmpty());
    loadingLabel_->setVisible(loading_);
    spinner_->setVisible(loading_);
    primary_->setText(primaryText_);
    primary_->setVisible(!primaryText_.isEmpty() && !loading_);
    secondary_->setText(secondaryText_);
    secondary_->setVisible(!secondaryText_.isEmpty() && !loading_);
    tertiary_->setVisible(false);
}

// Reports the solution before acting on it, so the event is sent even when the environment
// function for the action is empty. Renewing, the disabled account's chat and logging out leave
// the page up; the other actions also post the dismissal.
void TroubleshootViewController::perform(TroubleshootAction action) {
    using A = TroubleshootAction;
    using S = TroubleshootModel::Solution;
    auto open = [this](const QUrl &url) {
        if (env_.openURL && url.isValid()) env_.openURL(url);
    };
    auto withParameters = [this](const QUrl &url) {
        return env_.appendAppParameters ? env_.appendAppParameters(url) : url;
    };
    // The view does not close itself; it posts the notification and leaves the closing to whoever
    // observes it.
    auto dismiss = [this] {
        if (env_.post) env_.post(kDismissTroubleshootForUTC);
    };
    switch (action) {
    case A::none:
        return;
    case A::renewNow:
        model_->trackSolution(S::renew);
        open(withParameters(env_.accountPage));
        return;
    case A::liveChat:
        model_->trackSolution(S::contactLiveChat);
        open(withParameters(env_.liveChatPage));
        dismiss();
        return;
    case A::disablePrimary:
        model_->trackSolution(S::contactSupport);
        open(withParameters(env_.liveChatPage));
        return;
    case A::invalidPrimary:
        model_->trackSolution(S::logout);
        if (env_.logout) env_.logout();
        return;
    case A::activeTertiary:
        // The article may have been withdrawn by a later error since the button was shown, so it
        // is tested again before anything is tracked or dereferenced.
        if (!article_) return;
        model_->trackSolution(S::contactSupport);
        // The article opens exactly as the error gave it; app parameters are added only to the
        // account and live chat pages.
        open(*article_);
        dismiss();
        return;
    case A::openAppPreferences:
        model_->trackSolution(S::switchProtocol);
        if (env_.openProtocolPreferences) env_.openProtocolPreferences();
        dismiss();
        return;
    case A::activePrimary:
    case A::resolutionPrimary:
        model_->trackSolution(S::switchLocation);
        if (env_.showLocations) env_.showLocations();
        dismiss();
        return;
    case A::cancel:
        model_->trackSolution(S::cancel);
        dismiss();
        return;
    }
}

} // namespace vorlan::support
