#include "app/support/WebPages.h"

#include "app/support/AddonDialog.h"

#include "app/account/AppLink.h"
#include "app/api/WebLink.h"
#include "app/foundation/Localized.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/Palette.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QLabel>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>
#include <unistd.h>

// QtGui's own setter of the context all others share with (exported, not
// in its public headers); the attribute Qt::AA_ShareOpenGLContexts uses it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace vorlan::support {

void prepareWebEngine() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!QCoreApplication::instance()) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return;
    }
    // Loaded after the application object (the application's web pages
    // module): the engine needs the shared context the attribute would have
    // made at start, so it is made now. Kept to the end of the process, as
    // the engine may use it while it shuts down.
    if (!QOpenGLContext::globalShareContext() && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        auto *context = new QOpenGLContext;
        context->setFormat(QSurfaceFormat::defaultFormat());
        if (!context->create()) qWarning("[Support] no OpenGL context for the web pages");
        qt_gl_set_global_share_context(context);
    }
}

bool trustedByApplication(const QWebEngineCertificateError &error) {
    if (error.type() != QWebEngineCertificateError::CertificateAuthorityInvalid) return false;
    const QList<QSslCertificate> chain = error.certificateChain();
    if (chain.isEmpty()) return false;
    return QSslCertificate::verify(chain, error.url().host()).isEmpty();
}

SupportWebPage::SupportWebPage(QObject *parent) : QWebEnginePage(parent) {
    acceptTrustedCertificates();
}

SupportWebPage::SupportWebPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {
    acceptTrustedCertificates();
}

void SupportWebPage::acceptTrustedCertificates() {
    prepareWebEngine();
    connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError &error) {
        auto copy = error;
        if (trustedByApplication(copy))
            copy.acceptCertificate();
        else
            copy.rejectCertificate();
    });
}

bool SupportWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) {
    if (policy_) return policy_(url, type, isMainFrame);
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QUrl FaqWebView::faqAddress() {
    return api::appendingAppParameters(account::appLinkURL(account::AppLink::faq));
}

namespace {
// The engine's settings must be in place before the first view makes its context.
QWidget *preparedParent(QWidget *parent) {
    prepareWebEngine();
    return parent;
}
} // namespace

FaqWebView::FaqWebView(QWidget *parent, UrlOpener openInBrowser)
    : QWebEngineView(preparedParent(parent)), open_(std::move(openInBrowser)) {
    setObjectName(QStringLiteral("faqWebView"));
    // The page's child: it goes right after the page is gone, never before.
    auto *profile = new QWebEngineProfile;
    auto *page = new SupportWebPage(profile, this);
    profile->setParent(page);
    // The FAQ keeps its own light look; the "theme" item tells the site the app's.
    page->setBackgroundColor(Qt::white);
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
    connect(&ui::Palette::shared(), &ui::Palette::appearanceChanged, this, [this] { loadFAQ(); });
}

void FaqWebView::loadFAQ() {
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
    webView_->loadFAQ();
}

void FAQViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    analytics::EventTracker::makeDefault()->track(analytics::AnalyticsEvent::ViewFaqs);
}

WebViewController::WebViewController(QWidget *parent)
    : QWidget(parent), webView_(new QWebEngineView(preparedParent(this))) {
    setObjectName(QStringLiteral("WebViewController"));
    webView_->setObjectName(QStringLiteral("webView"));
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
    if (open_) open_(liveChatAddress());
}

} // namespace vorlan::support

const vorlan::support::WebViews *vorlan_support_web_views() {
    using namespace vorlan::support;
    static const WebViews views{
        [](QWidget *parent, const UrlOpener &open) -> QWidget * { return new FaqWebView(parent, open); },
        [](const QUrl &url, const UrlOpener &open, QWidget *parent) -> QDialog * {
            return new AddonDialog(url, open, parent);
        },
        [](QWidget *view, const QString &html) {
            if (auto *web = qobject_cast<QWebEngineView *>(view)) web->setHtml(html);
        },
    };
    // Loaded after the application object: the sandbox setting still counts.
    prepareWebEngine();
    return &views;
}
