/*
 * Shows an add-on's web page in a modal dialog with Cancel and Get it buttons, and holds the page
 * to its own origin. The constructor marks the dialog as loading and sends a plain request for the
 * address; when that ends, in success or failure, loadPage() loads the view, and loadFinished
 * clears the mark. Navigation in the main frame is judged by decideNavigation(), which hands
 * clicked web links to other origins to the opener.
 */
#include "app/support/AddonDialog.h"

#include "app/foundation/Localized.h"
#include "app/support/OAuthWebViewController.h"
#include "app/ui/Palette.h"
#include "platform/HttpRedirects.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace vorlan::support {

bool AddonDialog::decideNavigation(const QUrl &addon, const QUrl &target, bool linkClicked, const UrlOpener &open) {
    if (target.isEmpty()) return false;
    // Both origins must exist as well as match, so two addresses without an origin do not count as
    // equal.
    const auto mine = originString(target), page = originString(addon);
    if (mine && page && *mine == *page) return true;
    const QString scheme = target.scheme().toLower();
    // The page itself stays where it is: a clicked link goes to the opener, while a redirect or
    // script navigation elsewhere is just dropped.
    if (linkClicked && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && open) open(target);
    return false;
}

AddonDialog::AddonDialog(QUrl addonURL, UrlOpener openInBrowser, QWidget *parent)
    : QDialog(parent), addonURL_(std::move(addonURL)), open_(std::move(openInBrowser)) {
    setObjectName(QStringLiteral("addonDialog"));
    setModal(true);
    setSizeGripEnabled(false);
    resize(640, 480);
    ui::setThemedStyleSheet(this, QStringLiteral("#addonDialog { background: @WindowBackground; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    webView_ = new QWebEngineView(this);
    webView_->setObjectName(QStringLiteral("webview"));
    auto *page = new SupportWebPage(webView_);
    // Copies, so the policy needs no pointer back to the dialog.
    const QUrl addon = addonURL_;
    const UrlOpener open = open_;
    page->setNavigationPolicy([addon, open](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        // Inner frames skip decideNavigation(), so a link clicked in one never reaches the opener.
        if (!isMainFrame) return originString(url).has_value() && originString(url) == originString(addon);
        return decideNavigation(addon, url, type == QWebEnginePage::NavigationTypeLinkClicked, open);
    });
    webView_->setPage(page);
    layout->addWidget(webView_, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(foundation::localizedOr("addon.dialog.cancel", "Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *get = new QPushButton(foundation::localizedOr("addon.dialog.get", "Get it"), this);
    get->setObjectName(QStringLiteral("getButton"));
    get->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(get);
    layout->addLayout(buttons);
    connect(get, &QPushButton::clicked, this, [this] { getClicked(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    connect(webView_, &QWebEngineView::loadFinished, this, [this](bool) { setLoading(false); });

    // A plain request first; whatever it answers, the page loads after it.
    setLoading(true);
    probe_ = new QNetworkAccessManager(this);
    platform::followSameOriginOnly(*probe_);
    QNetworkRequest request(addonURL_);
    request.setTransferTimeout(60000);
    QNetworkReply *reply = probe_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Deleted later because the reply is still sending its signal here.
        reply->deleteLater();
        loadPage();
    });
}

void AddonDialog::loadPage() {
    webView_->load(addonURL_);
}

void AddonDialog::setLoading(bool value) {
    // An unchanged value sends no signal, so listeners hear real changes only.
    if (loading_ == value) return;
    loading_ = value;
    emit loadingChanged(value);
}

} // namespace vorlan::support
