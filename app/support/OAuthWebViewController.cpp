/*
 * Shows a sign-in page and decides which navigations may load. The first show builds the view and
 * loads the start address; from then on the page's policy asks decide() about main-frame
 * navigations, which are handed to the owner through onIntercept, loaded, opened in the browser or
 * refused. didFinish handles the end of a load: it lifts the cover, or reads the answer from the
 * page title when the redirect address is the out-of-band urn. Cancelling and closing only notify
 * the owner, who decides what happens to the window.
 */
#include "app/support/OAuthWebViewController.h"

#include "app/foundation/Localized.h"

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedLayout>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>

namespace vorlan::support {

std::optional<QString> originString(const QUrl &url) {
    if (url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    // The default port is written out so that an address without a port and the same one with :443
    // give equal text; decide() compares these strings.
    return QStringLiteral("https://%1:%2").arg(url.host().toLower()).arg(url.port(443));
}

// The query is left out of the comparison, because a redirect carries its answer there.
bool matchesIntercept(const QUrl &url, const std::optional<QUrl> &intercept) {
    if (!intercept) return false;
    if (url.scheme().toLower() != intercept->scheme().toLower()) return false;
    if (url.host().toLower() != intercept->host().toLower()) return false;
    const QString a = url.path(), b = intercept->path();
    // The joined paths equal "/" only when one is "/" and the other is empty. "/cb" against "/cb/"
    // joins to "/cb/cb/" and does not match.
    return a == b || a + b == QLatin1String("/");
}

OAuthWebViewController::OAuthWebViewController(QWidget *parent, UrlOpener openInBrowser)
    : QWidget(parent), open_(std::move(openInBrowser)) {
    setObjectName(QStringLiteral("OAuthWebViewController"));
    resize(600, 500);
}

OAuthWebViewController::~OAuthWebViewController() = default;

void OAuthWebViewController::setStartURL(const std::optional<QUrl> &url) {
    const bool changed = url != startURL_;
    startURL_ = url;
    // Before the first show there is no view, and the address is only stored for showEvent.
    // Afterwards a changed, valid one loads at once; setting the same address again does not
    // reload it.
    if (changed && webView_ && url && url->isValid()) load(*url);
}

void OAuthWebViewController::setInterceptURLString(const std::optional<QString> &text) {
    if (!text) {
        interceptText_.reset();
        intercept_.reset();
        return;
    }
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        interceptText_.reset();
        return;
    }
    interceptText_ = text;
    intercept_ = url;
}

OAuthWebViewController::Decision OAuthWebViewController::decide(const QUrl &url, QWebEnginePage::NavigationType type) {
    if (url.isEmpty() || !url.isValid()) return Decision::cancel;
    const auto sameOrigin = [this](const QUrl &a) {
        if (!startURL_) return false;
        // originString gives nothing for http, so with an http start address no navigation counts
        // as same-origin.
        const auto mine = originString(a), start = originString(*startURL_);
        return mine && start && *mine == *start;
    };
    // Asked before the origin rule, so a redirect address on the start page's own origin still
    // reaches the owner. When onIntercept returns true the owner took the address and nothing
    // loads; on false the origin alone decides, and the browser is not opened. With no onIntercept
    // set, the address is treated like any other.
    if (onIntercept && matchesIntercept(url, intercept_)) {
        if (onIntercept(url)) return Decision::cancel;
        return sameOrigin(url) ? Decision::allow : Decision::cancel;
    }
    if (sameOrigin(url)) return Decision::allow;
    const QString scheme = url.scheme().toLower();
    // Only a click leads to the browser; a redirect or script heading for another origin is just
    // refused.
    if (type == QWebEnginePage::NavigationTypeLinkClicked &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        if (open_) open_(url);
    }
    return Decision::cancel;
}

// Runs once, from the first showEvent, so a later change to willBecomeSheet has no effect.
void OAuthWebViewController::loadView() {
    auto *stack = new QStackedLayout(this);
    // StackAll keeps both widgets visible with the current one on top, so the page loads beneath
    // the cover.
    stack->setStackingMode(QStackedLayout::StackAll);
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, willBecomeSheet ? 10 : 0);
    prepareWebEngine();
    webView_ = new QWebEngineView(content);
    webView_->setObjectName(QStringLiteral("webView"));
    auto *page = new SupportWebPage(webView_);
    page->setNavigationPolicy([this](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        if (!isMainFrame) return true; // frames of an allowed page belong to it
        return decide(url, type) == Decision::allow;
    });
    webView_->setPage(page);
    // Hidden until the first page has loaded.
    auto *fade = new QGraphicsOpacityEffect(webView_);
    fade->setOpacity(0.0);
    webView_->setGraphicsEffect(fade);
    column->addWidget(webView_, 1);
    if (willBecomeSheet) {
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        auto *button = new QPushButton(foundation::localized("web.sheet.cancel"), content);
        button->setObjectName(QStringLiteral("cancelButton"));
        button->setFixedWidth(120);
        row->addWidget(button);
        row->setContentsMargins(0, 0, 10, 0);
        column->addLayout(row);
        connect(button, &QPushButton::clicked, this, &OAuthWebViewController::cancel);
    }
    stack->addWidget(content);
    cover_ = new QWidget(this);
    cover_->setObjectName(QStringLiteral("loadingCover"));
    cover_->setAutoFillBackground(true);
    auto *coverLayout = new QVBoxLayout(cover_);
    progressIndicator_ = new QProgressBar(cover_);
    // An empty range turns the bar into a busy indicator; hideLoadingCover gives it a real range
    // to stop it.
    progressIndicator_->setRange(0, 0);
    progressIndicator_->setTextVisible(false);
    progressIndicator_->setFixedWidth(120);
    coverLayout->addWidget(progressIndicator_, 0, Qt::AlignCenter);
    stack->addWidget(cover_);
    stack->setCurrentWidget(cover_);
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            didFinish(true, {});
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            didFinish(false, info.errorString());
            break;
        case QWebEngineLoadingInfo::LoadStartedStatus:
        case QWebEngineLoadingInfo::LoadStoppedStatus: // a cancelled load: the cover stays
            break;
        }
    });
}

void OAuthWebViewController::load(const QUrl &url) {
    webView_->load(url);
}

void OAuthWebViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!webView_) loadView();
    // A widget hidden and shown again keeps its page: the start address is loaded here only on the
    // first show, and not over a page that already has history.
    if (webView_->history()->canGoBack()) return;
    if (shownOnce_) return;
    shownOnce_ = true;
    if (!startURL_)
        webView_->setHtml(QStringLiteral("There is no `startURL`"));
    else
        load(*startURL_);
}

void OAuthWebViewController::didFinish(bool ok, const QString &errorText) {
    const QString title = webView_->title();
    // With the out-of-band address no redirect happens; the page title carries the parameters. A
    // title "Success code=abc&state=x" becomes a loopback address with the query code=abc&state=x,
    // so the owner can read it like an ordinary redirect.
    if (ok && intercept_ && intercept_->scheme() == QLatin1String("urn") &&
        intercept_->path().startsWith(QLatin1String("ietf:wg:oauth:2.0:oob")) &&
        title.startsWith(QLatin1String("Success "))) {
        QString query = title;
        query.remove(QStringLiteral("Success "));
        QUrl url(QStringLiteral("http://127.0.0.1/"));
        url.setQuery(query);
        if (url.isValid()) {
            // The result of onIntercept is not used here, and returning now leaves a cover that is
            // still up in place.
            if (onIntercept) onIntercept(url);
            return;
        }
    }
    if (!ok) {
        hideLoadingCover();
        // Escaped so that markup characters in the error text show as text.
        webView_->setHtml(QStringLiteral("<p style=\"text-align:center;font:'helvetica neue', sans-serif;"
                                         "color:red\">%1</p>")
                              .arg(errorText.toHtmlEscaped()));
        return;
    }
    hideLoadingCover();
}

void OAuthWebViewController::hideLoadingCover() {
    // Removing the effect at the end of the fade deletes it, so a later load finds none here and
    // skips the animation.
    if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(webView_->graphicsEffect())) {
        auto *animation = new QPropertyAnimation(fade, "opacity", this);
        animation->setDuration(200);
        animation->setEndValue(1.0);
        connect(animation, &QPropertyAnimation::finished, webView_, [this] { webView_->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Later loads come here too, but the cover goes only once. The progress bar is the cover's
    // child and is deleted with it, so it may be touched only while cover_ is set.
    if (!cover_) return;
    progressIndicator_->setRange(0, 1);
    cover_->deleteLater();
    // Cleared now because the deletion waits for the event loop, while loadingCoverShown() has to
    // report false at once.
    cover_ = nullptr;
}

void OAuthWebViewController::cancel() {
    // There is no view to stop before the first show; the owner is told either way.
    if (webView_) webView_->stop();
    if (onWillCancel) onWillCancel();
}

void OAuthWebViewController::closeEvent(QCloseEvent *event) {
    // The owner closes the window; the close button only tells it.
    if (onWillCancel) onWillCancel();
    // An ignored close event leaves the widget shown and makes close() return false, so the owner
    // has to hide or delete it.
    event->ignore();
}

} // namespace vorlan::support
