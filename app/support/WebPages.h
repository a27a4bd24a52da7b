#pragma once
// The web pages shown inside the application (Qt WebEngine): the page type
// they share (navigation policy, certificate check), the FAQ view and the
// small controllers around web views.
#include "app/support/WebPage.h"
#include "app/support/WebViews.h"

#include <QUrl>
#include <QWebEngineView>
#include <QWidget>
#include <functional>

class QTimer;

namespace vorlan::support {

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
