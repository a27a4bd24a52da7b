#pragma once
// An embedded web sign-in sheet: shows the provider's page, hands the
// navigation that reaches the redirect address to its owner instead of
// loading it, and keeps the page on the start page's https origin (links the
// user clicks to other web sites open in the browser). Nothing in the
// application presents it; an owner sets the fields and shows it.
#include "app/support/WebPages.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QProgressBar;
class QPushButton;

namespace vorlan::support {

// "https://host:port" (lower-cased, 443 when the URL gives no port) for an
// https URL with a host; nothing for anything else, http included.
std::optional<QString> originString(const QUrl &url);
// Whether `url` is the redirect address: scheme and host (case-insensitive)
// and path equal, "/" matching an empty path.
bool matchesIntercept(const QUrl &url, const std::optional<QUrl> &intercept);

class OAuthWebViewController : public QWidget {
    Q_OBJECT
public:
    explicit OAuthWebViewController(QWidget *parent = nullptr, UrlOpener openInBrowser = defaultUrlOpener());
    ~OAuthWebViewController() override;

    // Adds a Cancel button; set before the view is made (before the first show).
    bool willBecomeSheet = false;
    std::function<bool(const QUrl &)> onIntercept;
    std::function<void()> onWillCancel;

    void setStartURL(const std::optional<QUrl> &url);
    const std::optional<QUrl> &startURL() const { return startURL_; }
    // An address that is not a URL is dropped (the field goes back to none).
    void setInterceptURLString(const std::optional<QString> &text);
    const std::optional<QString> &interceptURLString() const { return interceptText_; }
    const std::optional<QUrl> &interceptComponents() const { return intercept_; }

    enum class Decision { allow, cancel };
    // The navigation rule, without a view.
    Decision decide(const QUrl &url, QWebEnginePage::NavigationType type);

    QWebEngineView *webView() const { return webView_; }
    bool loadingCoverShown() const { return cover_ != nullptr; }
    void cancel();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void loadView();
    void load(const QUrl &url);
    void didFinish(bool ok, const QString &errorText);
    void hideLoadingCover();

    UrlOpener open_;
    std::optional<QUrl> startURL_;
    std::optional<QString> interceptText_;
    std::optional<QUrl> intercept_;
    QWebEngineView *webView_ = nullptr;
    QPointer<QWidget> cover_;
    QProgressBar *progressIndicator_ = nullptr;
    bool shownOnce_ = false;
};

} // namespace vorlan::support
