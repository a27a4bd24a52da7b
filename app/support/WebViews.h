#pragma once
// What the application needs from the web pages without linking Qt WebEngine:
// the web engine's libraries (and the OpenGL context it sets up when it is
// loaded) cost more memory than the rest of the application, so they live in
// a module of their own, loaded the first time a web page is shown.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <functional>

class QDialog;
class QWidget;

namespace vorlan::support {

// Opens a page in the user's browser (default: the alert environment's opener).
using UrlOpener = std::function<bool(const QUrl &)>;
UrlOpener defaultUrlOpener();

// The live-chat page with the application parameters.
QUrl liveChatAddress();
// The FAQ page with the application parameters ("theme" the look now).
QUrl faqAddress();

// Where a file of the application's is looked for: the path in the
// environment variable, next to the program, in ../lib/vorlan, in
// $VORLAN_BUILD_DIR/bin.
QStringList besideProgram(const QString &fileName, const char *environmentVariable);

// The server's expiry date ("yyyy-MM-dd", read the same way whatever the
// user's calendar) in the display form "dd MMM, yyyy" of the interface's
// language; anything else gives the empty text.
QString formatAddonExpiry(const QVariant &value);

struct WebViews {
    // A `FaqWebView`.
    QWidget *(*makeFaqView)(QWidget *parent, const UrlOpener &openInBrowser);
    // An `AddonDialog` for the add-on page.
    QDialog *(*makeAddonDialog)(const QUrl &addonURL, const UrlOpener &openInBrowser, QWidget *parent);
    // `QWebEngineView::setHtml` on a view these functions made.
    void (*setHtml)(QWidget *view, const QString &html);
};

// The web pages: linked into the program, or else the module loaded now
// (next to the program, in ../lib/vorlan, in $VORLAN_BUILD_DIR/bin, or
// $VORLAN_WEBVIEWS_MODULE). Null when it cannot be loaded; the reason is
// logged once. Main thread only.
const WebViews *webViews();

} // namespace vorlan::support

// The module's entry point (also found in a program that links the web pages).
extern "C" const vorlan::support::WebViews *vorlan_support_web_views();
