#pragma once
// The web pages shown inside the application (Qt WebEngine): the page type
// they share (navigation policy, certificate check), the FAQ view and the
// small controllers around web views.
#include "app/support/WebViews.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <functional>

class QTimer;
class QWebEngineCertificateError;
class QWebEngineProfile;

namespace vorlan::support {

// Run before the QApplication is made, or before the first web view: shares
// OpenGL contexts as WebEngine needs and, when running as root (CI), turns off
// Chromium's sandbox, which refuses to start as root. Harmless when called again.
void prepareWebEngine();

// A certificate Chromium refused only for its unknown authority is accepted
// when Qt's trust store (the system's plus the local stack's authority the
// shell adds) verifies the whole chain for the page's host.
bool trustedByApplication(const QWebEngineCertificateError &error);

class SupportWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    // Decides a navigation: true lets the view load it.
    using Policy = std::function<bool(const QUrl &url, NavigationType type, bool isMainFrame)>;
    explicit SupportWebPage(QObject *parent = nullptr);
    // On `profile` (must outlive the page).
    SupportWebPage(QWebEngineProfile *profile, QObject *parent);
    void setNavigationPolicy(Policy policy) { policy_ = std::move(policy); }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

private:
    void acceptTrustedCertificates();
    Policy policy_;
};

// The FAQ page with the application parameters ("theme" carries the look at
// load time). A link the user clicks opens in the browser; everything else
// stays in the view. Loads when first shown and whenever the look changes,
// and reloads every hour. The view has a profile of its own (off the record),
// so deleting the view ends the engine's work for it, profile included.
class FaqWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit FaqWebView(QWidget *parent = nullptr, UrlOpener openInBrowser = defaultUrlOpener());
    void loadFAQ();
    // The address loadFAQ() loads now.
    static QUrl faqAddress();
    bool loadedOnce() const { return loaded_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    UrlOpener open_;
    QTimer *reloadTimer_ = nullptr;
    bool loaded_ = false;
};

// A controller holding a FAQ view: loads it when made, tracks
// "app_view_faqs" whenever it appears.
class FAQViewController : public QWidget {
    Q_OBJECT
public:
    explicit FAQViewController(QWidget *parent = nullptr);
    FaqWebView *webView() const { return webView_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    FaqWebView *webView_;
};

// A plain web view that loads nothing by itself.
class WebViewController : public QWidget {
    Q_OBJECT
public:
    explicit WebViewController(QWidget *parent = nullptr);
    QWebEngineView *webView() const { return webView_; }

private:
    QWebEngineView *webView_;
};

// A button that opens the live-chat page in the browser.
class LiveChatViewController : public QWidget {
    Q_OBJECT
public:
    explicit LiveChatViewController(QWidget *parent = nullptr, UrlOpener openInBrowser = defaultUrlOpener());
    void liveChatClicked();

private:
    UrlOpener open_;
};

} // namespace vorlan::support
