#pragma once
// The page type every web view of the application shares (navigation policy,
// certificate check) and the engine's set-up; Qt only, so the help pages'
// own program uses them too.
#include <QUrl>
#include <QWebEnginePage>
#include <functional>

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

} // namespace vorlan::support
