/*
 * Builds the Support tab and its help hub, and keeps the FAQ page's web view alive only while it
 * is shown and for a delay afterwards. embed() fills the left container with the hub or the ticket
 * form, and selectPane() switches the three panes on the right. A click in the hub goes back to
 * the tab through parentController for the forms, or out through the URL opener for pages. The
 * order of steps matters when a form leaves the container, because its hide event can call back
 * into the tab.
 */
#include "app/support/SupportViewController.h"

#include "app/account/AppLink.h"
#include "app/foundation/Localized.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/support/HostedPage.h"
#include "app/support/TroubleshootViewController.h"
#include "app/ui/Buttons.h"
#include "app/ui/Palette.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <malloc.h>

namespace vorlan::support {

namespace {

QString ltext(const char *key) {
    return foundation::localized(key);
}

void track(analytics::AnalyticsEvent event) {
    analytics::EventTracker::makeDefault()->track(event);
}

// Milliseconds, shared by every FAQ pane in the process. A pane reads the value when it is hidden,
// so a change does not touch a timer that is already running.
std::atomic<qint64> webViewReleaseDelayMs{30000};
// Three states: 1 forces the separate program, 0 forces this process, and a negative value leaves
// the decision to pagesOutOfProcess(), which asks the display at the time of the call.
std::atomic<int> pagesOutOfProcessChoice{-1}; // -1: where the display can embed

} // namespace

void SupportViewController1::setWebViewReleaseDelay(std::chrono::milliseconds delay) {
    webViewReleaseDelayMs = delay.count();
}

void SupportViewController1::setPagesOutOfProcess(bool outOfProcess) {
    pagesOutOfProcessChoice = outOfProcess ? 1 : 0;
}

// An explicit choice wins. Without one, -1 is below zero and the answer is whatever
// HostedFaqView::canEmbed() says, so the result is not fixed until somebody calls the setter.
bool SupportViewController1::pagesOutOfProcess() {
    const int choice = pagesOutOfProcessChoice.load();
    return choice < 0 ? HostedFaqView::canEmbed() : choice == 1;
}

std::chrono::milliseconds SupportViewController1::webViewReleaseDelay() {
    return std::chrono::milliseconds(webViewReleaseDelayMs.load());
}

// The FAQ pane makes its web view when shown, so a tab that is never opened
// starts no web engine, and lets it go once hidden for the release delay: a
// web view holds hundreds of MiB (the page's process, caches) for as long as
// it lives. Where the display can hold another program's window, the page is
// shown by the help pages' own program, so that all of the engine's memory
// goes when it ends; the engine started in this process would keep its share
// for good.
class FaqPane : public QWidget {
public:
    // Makes only the empty layout and the timer. The view itself waits for the first show event,
    // so constructing the tab costs no web engine.
    FaqPane(UrlOpener open, QWidget *parent) : QWidget(parent), open_(std::move(open)) {
        setObjectName(QStringLiteral("faqView"));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        release_.setSingleShot(true);
        // Calls releaseView() without its flag, so a timeout that arrives while the pane is
        // visible leaves the view in place.
        QObject::connect(&release_, &QTimer::timeout, this, [this] { releaseView(); });
    }
    // Null while the program shows the page, while no view exists, and when only the "unavailable"
    // label could be made. Callers must not keep the pointer, since releaseView() deletes the
    // view.
    FaqWebView *view() const { return view_; }
    HostedFaqView *hosted() const { return hosted_; }

protected:
    // The timer is stopped first so that a release pending from the last hide cannot take the view
    // away again. A dead program's view is released with the flag set, because Qt already counts
    // the widget as visible during its show event and the plain call would return at once.
    // makeView() then finds widget_ null and builds a new one.
    void showEvent(QShowEvent *event) override {
        release_.stop();
        // A program that ended by itself (it crashed) is started again.
        if (hosted_ && !hosted_->running()) releaseView(true);
        if (!widget_ && !unavailable_) makeView();
        QWidget::showEvent(event);
    }
    // Starting the timer again restarts its countdown, so the delay counts from the latest hide.
    // With the default of 30000 ms, a pane shown again after 10 seconds keeps its view and the
    // page stays loaded.
    void hideEvent(QHideEvent *event) override {
        QWidget::hideEvent(event);
        if (widget_) release_.start(SupportViewController1::webViewReleaseDelay());
    }

private:
    // Tries three ways in turn: the separate program, the web module in this process, and last a
    // label with a message. Expects widget_ to be null, since it overwrites the pointer without
    // deleting what was there.
    void makeView() {
        // An empty path stands for every reason not to use the program: pages are kept in this
        // process, an earlier start failed, or findProgram() returned nothing. The code below then
        // needs just one test.
        const QString program =
            SupportViewController1::pagesOutOfProcess() && !programFailed_ ? HostedFaqView::findProgram() : QString();
        if (!program.isEmpty()) {
            widget_ = hosted_ = new HostedFaqView(program, this, open_);
            // One that cannot start leaves the page to this process.
            QObject::connect(
                hosted_, &HostedFaqView::unavailable, this,
                [this] {
                    // Set before makeView() runs again, or the same program would be tried once
                    // more and could fail in a loop. It is not reset, so this pane stays with the
                    // other ways from then on. The connection is queued because releaseView()
                    // deletes the very object that sent the signal. If the pane was hidden
                    // meanwhile, the next show event makes the view.
                    programFailed_ = true;
                    releaseView(true);
                    if (isVisible()) makeView();
                },
                Qt::QueuedConnection);
        } else if (const WebViews *web = webViews()) {
            // The web engine is loaded only now, with the pages' module.
            widget_ = web->makeFaqView(this, open_);
            view_ = reinterpret_cast<FaqWebView *>(widget_); // made as one; the type is the module's
        } else {
            // Once this label exists, showEvent() no longer calls makeView(), so the message stays
            // for the life of the pane.
            unavailable_ = new QLabel(
                foundation::localizedOr("support.web.unavailable",
                                        "The help pages cannot be shown here. Open them in your browser."),
                this);
            unavailable_->setObjectName(QStringLiteral("webUnavailable"));
            unavailable_->setAlignment(Qt::AlignCenter);
            unavailable_->setWordWrap(true);
            layout_->addWidget(unavailable_);
        }
        if (widget_) {
            layout_->addWidget(widget_);
            widget_->show();
        }
    }

    // Does nothing without a view, or while the pane is visible unless evenShown is set. The two
    // callers that set it replace a view whose program has ended or could not start, where being
    // on screen is no reason to keep it.
    void releaseView(bool evenShown = false) {
        if (!widget_ || (isVisible() && !evenShown)) return;
        // The engine in this process frees the view's memory on its own
        // threads over the next moments; what glibc then holds free goes back
        // to the system (some 6 MiB of the 90 MiB it keeps).
        if (view_) QTimer::singleShot(std::chrono::seconds(3), [] { ::malloc_trim(0); });
        // The trim timer above has no context object, so it fires even if the pane is gone by
        // then. It is set only for a view in this process, as the other program's memory goes with
        // that program. view_ and hosted_ are aliases of widget_: one delete frees the object, and
        // all three must be cleared together or the accessors would hand out a dangling pointer.
        delete widget_;
        widget_ = nullptr;
        view_ = nullptr;
        hosted_ = nullptr;
    }

    UrlOpener open_;
    QVBoxLayout *layout_;
    QWidget *widget_ = nullptr;
    FaqWebView *view_ = nullptr;      // widget_ as the module's type
    HostedFaqView *hosted_ = nullptr; // widget_ when the program shows the page
    QLabel *unavailable_ = nullptr;
    QTimer release_;
    bool programFailed_ = false;
};

QString blankPageHtml(bool dark) {
    if (dark)
        return QStringLiteral("<html><head><style>body { background-color: rgb(38, 43, 56); }</style></head>"
                              "<body></body></html>");
    return QStringLiteral("<html><head><style>body { background-color: white; }</style></head><body></body></html>");
}

// --- the help hub ----------------------------------------------------------

GetHelpViewController::GetHelpViewController(UrlOpener openInBrowser, QWidget *parent)
    : QWidget(parent), open_(std::move(openInBrowser)) {
    setObjectName(QStringLiteral("GetHelpViewController"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto *heading = new QLabel(this);
    heading->setObjectName(QStringLiteral("helpHeading"));
    column->addWidget(heading);
    // The order of the rows fixes the tags 0 to 4 that buttonClicked() switches on. Moving a row
    // without changing the switch would make an entry open the wrong thing.
    const struct {
        const char *name, *title, *subtitle;
    } rows[] = {
        {"viewSupportTicket", "help.support.ticket.title", "help.support.ticket.subtitle"},
        {"viewReportBug", "help.report.bug.title", "help.report.bug.subtitle"},
        {"viewFAQ", "help.faq.title", "help.faq.subtitle"},
        {"viewSupportCenter", "help.support.center.title", "help.support.center.subtitle"},
        {"viewLiveChat", "help.live.chat.title", "help.live.chat.subtitle"},
    };
    int tag = 0;
    for (const auto &row : rows) {
        auto *button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(row.name));
        button->setProperty("tag", tag);
        button->setCursor(Qt::PointingHandCursor);
        // Title and subtitle wrap inside the entry instead of being cut.
        auto *texts = new QVBoxLayout(button);
        texts->setContentsMargins(12, 7, 12, 7);
        texts->setSpacing(1);
        auto *title = new QLabel(button);
        title->setObjectName(QStringLiteral("entryTitle"));
        auto *subtitle = new QLabel(button);
        subtitle->setObjectName(QStringLiteral("entrySubtitle"));
        // The labels lie on top of the button, so they are made transparent for the mouse.
        // Otherwise a click on the text would land on a label and not on the button.
        for (QLabel *label : {title, subtitle}) {
            label->setWordWrap(true);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(label);
        }
        button->setMinimumHeight(58);
        // The tag is captured by value: the variable goes on counting, and a reference to it would
        // dangle after the constructor.
        connect(button, &QPushButton::clicked, this, [this, tag] { buttonClicked(tag); });
        column->addWidget(button);
        // Keeps the bare key pointers. They point to string literals, which live as long as the
        // program, so they stay valid after the local rows array is gone.
        entries_.append({button, row.title, row.subtitle});
        ++tag;
    }
    column->addStretch(1);
    btnWebViewClose_ = new QPushButton(QStringLiteral("✕"), this);
    btnWebViewClose_->setObjectName(QStringLiteral("btnWebViewClose"));
    btnWebViewClose_->hide();
    connect(btnWebViewClose_, &QPushButton::clicked, this, &GetHelpViewController::onWebViewClose);
    ui::setThemedStyleSheet(this, QStringLiteral(
        "#GetHelpViewController { background: @CardBackground; }"
        "#helpHeading { color: @HeadingText; font-size: 17px; font-weight: 600; }"
        "QPushButton { background: @ControlBackground; border: 1px solid @BorderColor; border-radius: 10px; }"
        "QPushButton:hover { border-color: @ThemeColor; }"
        "#entryTitle { color: @HeadingText; font-weight: 600; background: transparent; }"
        "#entrySubtitle { color: @SecondaryText; font-size: 11px; background: transparent; }"));
    setAttribute(Qt::WA_StyledBackground, true);
    // Must come after the loop, since it fills the labels of the buttons collected in entries_.
    retranslate();
}

// Looks the labels up by object name within each button, where the names "entryTitle" and
// "entrySubtitle" are unique. Renaming them in the constructor alone would make these lookups
// return null.
void GetHelpViewController::retranslate() {
    if (auto *heading = findChild<QLabel *>(QStringLiteral("helpHeading"))) heading->setText(ltext("help.heading"));
    for (const Entry &entry : entries_) {
        entry.button->findChild<QLabel *>(QStringLiteral("entryTitle"))->setText(ltext(entry.titleKey));
        entry.button->findChild<QLabel *>(QStringLiteral("entrySubtitle"))->setText(ltext(entry.subtitleKey));
        // Read by assistive technology (the labels are the button's picture).
        entry.button->setAccessibleName(ltext(entry.titleKey));
    }
}

void GetHelpViewController::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Tags 0 and 1 need the tab and do nothing when parentController is null, as in a hub made on its
// own. Tags 2 to 4 open a page outside the application, and their event is tracked even when no
// opener is set. Other tags are ignored.
void GetHelpViewController::buttonClicked(int tag) {
    switch (tag) {
    case 0:
        if (parentController) parentController->showSupportTicketForm();
        return;
    case 1:
        if (parentController) parentController->showReportBugForm();
        return;
    case 2:
        if (open_) open_(account::appLinkURL(account::AppLink::faq));
        track(analytics::AnalyticsEvent::ViewFaqs);
        return;
    case 3:
        if (open_) open_(account::appLinkURL(account::AppLink::support));
        track(analytics::AnalyticsEvent::ViewSupportScreen);
        return;
    case 4:
        if (open_) open_(account::appLinkURL(account::AppLink::liveChat));
        track(analytics::AnalyticsEvent::RouteLiveChat);
        return;
    default:
        return;
    }
}

// Reads the palette at each call, so the stored page follows a switch between the light and dark
// look the next time the hub is shown.
void GetHelpViewController::loadBlankPage() {
    blank_ = blankPageHtml(ui::Palette::shared().isDark());
    // The hub's web view is made only by something that shows it; nothing does yet.
    if (webViewWindow_)
        if (const WebViews *web = webViews()) web->setHtml(webViewWindow_, blank_);
}

void GetHelpViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    loadBlankPage();
    if (webViewWindow_) webViewWindow_->hide();
    btnWebViewClose_->hide();
}

void GetHelpViewController::onWebViewClose() {
    loadBlankPage();
    if (webViewWindow_) webViewWindow_->hide();
    btnWebViewClose_->hide();
}

// --- the tab ---------------------------------------------------------------

SupportViewController1::SupportViewController1(TicketFormEnvironment ticketEnvironment, UrlOpener openInBrowser,
                                               QWidget *parent)
    : QWidget(parent), ticketEnv_(std::move(ticketEnvironment)), open_(std::move(openInBrowser)) {
    setObjectName(QStringLiteral("supportScreen"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    containerView_ = new QWidget(this);
    containerView_->setObjectName(QStringLiteral("containerView"));
    containerView_->setFixedWidth(230);
    // The stack has no member of its own. containerChild() and embed() find it by the name given
    // here.
    auto *containerLayout = new QStackedWidget(containerView_);
    containerLayout->setObjectName(QStringLiteral("containerStack"));
    auto *holder = new QVBoxLayout(containerView_);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(containerLayout);
    row->addWidget(containerView_);

    auto *right = new QWidget(this);
    right->setObjectName(QStringLiteral("panesArea"));
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(6);
    const char *names[3] = {"btn_faq", "btn_support", "btn_chat"};
    for (int i = 0; i < 3; ++i) {
        auto *button = new ui::SupportButton(right);
        button->setObjectName(QString::fromLatin1(names[i]));
        button->setProperty("round", 8.0);
        button->setRoundCorners(true);
        button->setMinimumHeight(30);
        // The three share the row whatever their texts' lengths; the tab must fit beside the sidebar.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        button->setMinimumWidth(64);
        button->setCursor(Qt::PointingHandCursor);
        // Each button passes its index as the pane number, so the order in names, the order of the
        // pages added to panes_ and the texts set in retranslate() must agree.
        connect(button, &QPushButton::clicked, this, [this, i] { selectPane(i); });
        buttonRow->addWidget(button, 1);
        buttons_[i] = button;
    }
    column->addLayout(buttonRow);
    panes_ = new QStackedWidget(right);
    panes_->setObjectName(QStringLiteral("panes"));
    auto *faqView = new FaqPane(open_, panes_);
    faqPane_ = faqView;
    ticketPane_ = new SupportTicketViewController(ticketEnv_, panes_);
    ticketPane_->setObjectName(QStringLiteral("supportTicketView"));
    auto *chatView = new QWidget(panes_);
    chatView->setObjectName(QStringLiteral("liveChatView"));
    auto *chatLayout = new QVBoxLayout(chatView);
    chatLayout->setContentsMargins(0, 16, 0, 0);
    chatText_ = new QLabel(chatView);
    chatText_->setObjectName(QStringLiteral("liveChatText"));
    chatText_->setWordWrap(true);
    // The kit's plain plate in the theme colour, its corners rounded to the
    // height it has when they are asked for.
    auto *chatNow = new ui::CustomButton(chatView);
    chatNow->setObjectName(QStringLiteral("chatNowButton"));
    chatNow->setCursor(Qt::PointingHandCursor);
    chatNow->setMinimumWidth(80);
    chatNow->setFixedHeight(34);
    chatNow->setProperty("roundCorners", true);
    ui::bindThemeColor(chatNow, "backgroundColor", QStringLiteral("ThemeColor"));
    chatNow_ = chatNow;
    connect(chatNow_, &QPushButton::clicked, this, &SupportViewController1::openLiveChat);
    chatLayout->addWidget(chatText_);
    chatLayout->addWidget(chatNow_, 0, Qt::AlignLeft);
    chatLayout->addStretch(1);
    // These three calls give the pages their indices: 0 FAQ, 1 ticket, 2 chat. selectPane() passes
    // its number straight to the stack and relies on this order.
    panes_->addWidget(faqView);
    panes_->addWidget(ticketPane_);
    panes_->addWidget(chatView);
    column->addWidget(panes_, 1);
    row->addWidget(right, 1);

    ui::setThemedStyleSheet(this, QStringLiteral(
        "#supportScreen, #panesArea { background: @WindowBackground; }"
        "#containerView { background: @CardBackground; border-right: 1px solid @BorderColor; }"
        "#liveChatText { color: @Text; font-size: 13px; }"
        "QPushButton#chatNowButton { color: @TextOnTheme; border: none; padding: 7px 18px; font-weight: 600; }"));
    setAttribute(Qt::WA_StyledBackground, true);
    // A button's current colour is a copy of one of its two fills, so new fills alone would not
    // show. Selecting the pane again copies them afresh. Before any selection pane_ is -1, and the
    // FAQ pane at 0 is chosen instead.
    ui::onThemeChange(this, [this] {
        for (ui::SupportButton *button : buttons_) {
            button->setSelectedColor(ui::themeColor(QStringLiteral("ThemeColor")));
            button->setDeselectedColor(ui::themeColor(QStringLiteral("CardBackground")));
        }
        selectPane(pane_ < 0 ? 0 : pane_);
    });

    QPointer<SupportViewController1> self(this);
    // The bool is read inside the observer and only the resulting number travels on, so nothing
    // refers to the notification later. A notification whose object is not a bool is ignored.
    showFaqToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kShowFAQ), [self](const platform::Notification &n) {
            const bool *faq = n.objectAs<bool>();
            if (!faq) return;
            const int pane = *faq ? 0 : 1;
            // Widgets may be touched only on the main thread. The call runs at once when posted
            // from there and is queued otherwise, by which time the tab may be gone, hence the
            // check of self.
            QMetaObject::invokeMethod(qApp, [self, pane] {
                if (self) self->selectPane(pane);
            });
        });
    retranslate();
    showGetHelp();
}

SupportViewController1::~SupportViewController1() = default;

// Only the tab's own texts are set here. The hub, the ticket pane and the form handle their own
// language change events.
void SupportViewController1::retranslate() {
    buttons_[0]->setText(ltext("support.tab.faq"));
    buttons_[1]->setText(ltext("support.tab.ticket"));
    buttons_[2]->setText(ltext("support.tab.chat"));
    chatText_->setText(ltext("support.livechat.message"));
    chatNow_->setText(ltext("support.livechat.button"));
}

void SupportViewController1::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Shows the page and repaints all three buttons, so the earlier choice loses its mark without
// being remembered. For pane 1, marked is 1: the second button gets its selected fill and white
// text, while the first and third get the deselected fill and the tab colour.
void SupportViewController1::selectPane(int pane) {
    pane_ = pane;
    if (pane >= 0 && pane <= 2) panes_->setCurrentIndex(pane);
    const int marked = pane == 0 ? 0 : pane == 1 ? 1 : 2;
    for (int i = 0; i < 3; ++i) {
        ui::SupportButton *button = buttons_[i];
        const bool chosen = i == marked;
        const QColor fill = chosen ? button->selectedColor() : button->deselectedColor();
        // A button whose colours have not been set yet may report an invalid colour, and
        // transparent is used in its place.
        button->setCurrentColor(fill.isValid() ? fill : QColor(Qt::transparent));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, chosen ? QColor(Qt::white) : ui::themeColor(QStringLiteral("TabTextColor")));
        button->setPalette(palette);
        button->update();
    }
}

HostedFaqView *SupportViewController1::hostedFaqView() const {
    return faqPane_->hosted();
}

FaqWebView *SupportViewController1::faqWebView() const {
    return faqPane_->view();
}

// Returns null when the container is empty. tabMenuChanged() uses this to learn whether the form
// is the widget now on display.
QWidget *SupportViewController1::containerChild() const {
    auto *stack = containerView_->findChild<QStackedWidget *>(QStringLiteral("containerStack"));
    return stack ? stack->currentWidget() : nullptr;
}

// Replaces the container's content and fades the new widget in. A null controller just empties the
// container. Widgets taken out are hidden but not deleted, so the hub can be put back later.
void SupportViewController1::embed(QWidget *controller) {
    auto *stack = containerView_->findChild<QStackedWidget *>(QStringLiteral("containerStack"));
    // Removing a visible form sends it a hide event, and its handler may call showGetHelp() and so
    // enter embed() again before this call returns. The nested call can already have added the
    // hub.
    if (QWidget *previous = stack->currentWidget(); previous && previous != controller) stack->removeWidget(previous);
    if (!controller) return;
    // Adds the widget only if the stack does not hold it, which covers both a repeated request and
    // the nested call described above.
    if (stack->indexOf(controller) < 0) stack->addWidget(controller);
    stack->setCurrentWidget(controller);
    auto *fade = new QGraphicsOpacityEffect(controller);
    // The widget takes ownership of the effect and deletes any earlier one, so a fade begun while
    // another is running starts over with a fresh effect.
    controller->setGraphicsEffect(fade);
    auto *animation = new QPropertyAnimation(fade, "opacity", controller);
    animation->setDuration(350);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // The effect is dropped at the end because the widget would otherwise go on being drawn
    // through it at full opacity. The controller is the context object, so nothing runs if it was
    // destroyed during the 350 ms.
    connect(animation, &QPropertyAnimation::finished, controller, [controller] { controller->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The hub is made on first use and then kept. parentController has to be set, or its two form
// entries would do nothing.
void SupportViewController1::showGetHelp() {
    if (!getHelp_) {
        getHelp_ = new GetHelpViewController(open_, containerView_);
        getHelp_->parentController = this;
    }
    embed(getHelp_);
}

// Makes the form now if there is none, but puts it on display in the next turn of the event loop.
// This lets the hub's click handler return before the hub is taken out of the container.
void SupportViewController1::showForm(SubmitTicketNewViewController::Variant variant) {
    if (!form_) form_ = new SubmitTicketNewViewController(ticketEnv_, containerView_);
    QPointer<SupportViewController1> self(this);
    // A weak pointer, because tabMenuChanged() can give the form up between this call and the
    // timer.
    QPointer<SubmitTicketNewViewController> form(form_);
    QTimer::singleShot(0, this, [self, form, variant] {
        if (!self) return;
        if (!form) {
            self->embed(nullptr);
            return;
        }
        form->parentController = self;
        // The variant goes in before embed(), whose show event already sets the texts from it. The
        // second call to applyLocalizedTexts() is for a form that was on display already, which
        // gets no new show event when its variant changes.
        form->setVariant(variant);
        self->embed(form);
        form->applyLocalizedTexts();
    });
}

void SupportViewController1::showSupportTicketForm() {
    showForm(SubmitTicketNewViewController::Variant::supportTicket);
}

void SupportViewController1::showReportBugForm() {
    showForm(SubmitTicketNewViewController::Variant::bugReport);
}

void SupportViewController1::openLiveChat() {
    if (open_) open_(liveChatAddress());
}

// Gives up the current form, so that the next showForm() makes a new one. Without a form there is
// nothing to reset.
void SupportViewController1::tabMenuChanged() {
    if (!form_) return;
    SubmitTicketNewViewController *form = form_;
    // Both links are cut before the hub is shown. Otherwise the form's hide event would call
    // showGetHelp() on its own while embed() is still removing it.
    form_ = nullptr;
    form->parentController = nullptr;
    if (containerChild() == form) showGetHelp();
    // Deleted later and not at once, since this can run inside a hide event, with Qt still working
    // through the widgets below the tab.
    form->deleteLater();
}

// Minimising the window gives a spontaneous hide, and closing it makes window() invisible. In both
// cases the form is kept, and only a change of tab discards it.
void SupportViewController1::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Hidden while the window stays up: another tab was chosen.
    if (!event->spontaneous() && window()->isVisible()) tabMenuChanged();
}

// Each factory uses the constructors' default arguments. A hub made through the registry has no
// parentController until somebody sets it.
void registerSupportScreens(ui::ControllerRegistry &registry) {
    registerSupportValueTransformers();
    registry.registerController(QStringLiteral("Main"), QStringLiteral("supportScreen"),
                                [] { return std::make_unique<SupportViewController1>(); });
    registry.registerController(QString::fromLatin1(kSupportStoryboard), QStringLiteral("GetHelpViewController"),
                                [] { return std::make_unique<GetHelpViewController>(); });
    registry.registerController(QString::fromLatin1(kSupportStoryboard),
                                QStringLiteral("SubmitTicketNewViewController"),
                                [] { return std::make_unique<SubmitTicketNewViewController>(); });
    registry.registerController(QStringLiteral("Main"), QStringLiteral("TroubleshootViewController"),
                                [] { return std::make_unique<TroubleshootViewController>(); });
}

} // namespace vorlan::support
