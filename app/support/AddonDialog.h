#pragma once
// The add-on sheet: an add-on's web page with Get and Cancel. Navigation stays
// inside the sheet only on the page's own https origin; links the user clicks
// to other http(s) pages open in the browser; anything else is refused.
#include "app/support/WebPages.h"

#include <QDialog>
#include <QUrl>
#include <QVariant>

class QNetworkAccessManager;
class QWebEngineView;

namespace vorlan::support {

class AddonDialog : public QDialog {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
public:
    static constexpr int kGet = 1;
    static constexpr int kCancel = -1001;

    // The page is required: a dialog without one would only ever show loading.
    explicit AddonDialog(QUrl addonURL, UrlOpener openInBrowser = defaultUrlOpener(), QWidget *parent = nullptr);

    bool loading() const { return loading_; }
    QUrl addonURL() const { return addonURL_; }
    QWebEngineView *webView() const { return webView_; }

    // The navigation rule alone: true loads in the sheet; a refused link click to
    // another http(s) page goes to `open`.
    static bool decideNavigation(const QUrl &addon, const QUrl &target, bool linkClicked, const UrlOpener &open);

    void getClicked() { done(kGet); }
    void cancelClicked() { done(kCancel); }

signals:
    void loadingChanged(bool loading);

private:
    void loadPage();
    void setLoading(bool value);

    QUrl addonURL_;
    UrlOpener open_;
    QWebEngineView *webView_;
    QNetworkAccessManager *probe_;
    bool loading_ = false;
};

} // namespace vorlan::support
