/*
 * Builds the widgets that show web pages and hands them out through a table of plain function
 * pointers, so a caller holding the table needs no WebEngine type. View constructors here pass
 * their parent through preparedParent(), which sets the engine up before the view's base class
 * exists. The FAQ view has three triggers: its first show and a look change go through loadFAQ(),
 * which builds the address afresh, while the hourly timer reloads what is already there.
 */
#include "app/support/WebPages.h"

#include "app/support/AddonDialog.h"

#include "app/account/AppLink.h"
#include "app/api/WebLink.h"
#include "app/foundation/Localized.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/Palette.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineProfile>

namespace vorlan::support {

QUrl FaqWebView::faqAddress() {
    return support::faqAddress();
}

namespace {
// The engine's settings must be in place before the first view makes its context.
QWidget *preparedParent(QWidget *parent) {
    prepareWebEngine();
    return parent;
}
} // namespace

// The base class is built before any statement of the body runs, so the engine's set-up has to
// happen inside the base's argument.
FaqWebView::FaqWebView(QWidget *parent, UrlOpener openInBrowser)
    : QWebEngineView(preparedParent(parent)), open_(std::move(openInBrowser)) {
    setObjectName(QStringLiteral("faqWebView"));
    // The page's child: it goes right after the page is gone, never before.
    auto *profile = new QWebEngineProfile;
    auto *page = new SupportWebPage(profile, this);
    profile->setParent(page);
    // The FAQ keeps its own light look; the "theme" item tells the site the app's.
    page->setBackgroundColor(Qt::white);
    // Returning false cancels the load in the view, even when there is no opener to pass the link
    // to. Loads started by code, redirects and form posts are not link clicks and go through.
    page->setNavigationPolicy([this](const QUrl &url, QWebEnginePage::NavigationType type, bool) {
        if (type == QWebEnginePage::NavigationTypeLinkClicked && url.isValid() && !url.isEmpty()) {
            if (open_) open_(url);
            return false;
        }
        return true;
    });
    setPage(page);
    reloadTimer_ = new QTimer(this);
    reloadTimer_->setInterval(std::chrono::hours(1));
    connect(reloadTimer_, &QTimer::timeout, this, [this] { reload(); });
    reloadTimer_->start();
    // With `this` as context the connection ends with the view, though the palette is shared.
    connect(&ui::Palette::shared(), &ui::Palette::appearanceChanged, this, [this] { loadFAQ(); });
}

void FaqWebView::loadFAQ() {
    // Records that a load was requested, not that it succeeded: after a failed load, showing the
    // view again does not retry.
    loaded_ = true;
    load(faqAddress());
}

void FaqWebView::showEvent(QShowEvent *event) {
    QWebEngineView::showEvent(event);
    // A pane shown for the first time must not stay blank until the look changes.
    if (!loaded_) loadFAQ();
}

FAQViewController::FAQViewController(QWidget *parent) : QWidget(parent), webView_(new FaqWebView(this)) {
    setObjectName(QStringLiteral("FAQViewController"));
    webView_->setObjectName(QStringLiteral("webView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);
    // This sets the view's loaded flag before the first show, so its showEvent() does not load a
    // second time.
    webView_->loadFAQ();
}

void FAQViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Runs on each show event, so hiding and showing the pane again is tracked again.
    analytics::EventTracker::makeDefault()->track(analytics::AnalyticsEvent::ViewFaqs);
}

WebViewController::WebViewController(QWidget *parent)
    : QWidget(parent), webView_(new QWebEngineView(preparedParent(this))) {
    setObjectName(QStringLiteral("WebViewController"));
    webView_->setObjectName(QStringLiteral("webView"));
    // No navigation policy is set, so QWebEnginePage's own rule decides.
    webView_->setPage(new SupportWebPage(webView_));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);
}

LiveChatViewController::LiveChatViewController(QWidget *parent, UrlOpener openInBrowser)
    : QWidget(parent), open_(std::move(openInBrowser)) {
    setObjectName(QStringLiteral("LiveChatViewController"));
    auto *layout = new QVBoxLayout(this);
    auto *button = new QPushButton(foundation::localized("support.livechat.button"), this);
    button->setObjectName(QStringLiteral("liveChatButton"));
    layout->addWidget(button);
    connect(button, &QPushButton::clicked, this, &LiveChatViewController::liveChatClicked);
}

void LiveChatViewController::liveChatClicked() {
    // The address is built at the click, not when the button is made.
    if (open_) open_(liveChatAddress());
}

} // namespace vorlan::support

const vorlan::support::WebViews *vorlan_support_web_views() {
    using namespace vorlan::support;
    // Captureless lambdas convert to plain function pointers. The table is static, so the returned
    // pointer stays valid while this code is loaded.
    static const WebViews views{
        [](QWidget *parent, const UrlOpener &open) -> QWidget * { return new FaqWebView(parent, open); },
        [](const QUrl &url, const UrlOpener &open, QWidget *parent) -> QDialog * {
            return new AddonDialog(url, open, parent);
        },
        [](QWidget *view, const QString &html) {
            // A null widget or one of another type fails the cast and is ignored.
            if (auto *web = qobject_cast<QWebEngineView *>(view)) web->setHtml(html);
        },
    };
    // Loaded after the application object: the sandbox setting still counts.
    prepareWebEngine();
    return &views;
}
