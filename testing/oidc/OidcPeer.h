#pragma once
// The test identity provider (oidc-provider under node, loopback) and a
// scripted browser that signs in on its pages, for the sign-in tests.
#include <QProcess>
#include <QString>
#include <QUrl>
#include <optional>

namespace vorlan::testing {

class OidcTestProvider {
public:
    ~OidcTestProvider();

    // Why the provider cannot run here (node or the npm package missing).
    static std::optional<QString> unavailableReason();
    // Starts it for one client redirect address; false with `error` set
    // when it did not come up within 20 s.
    bool start(const QString &redirectUri, QString *error = nullptr);
    void stop();
    int port() const { return port_; }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }

private:
    QProcess process_;
    int port_ = 0;
};

// The user's browser: follows redirects from `url`, fills the login form with
// `login` and `password`, allows access, and returns the redirect to
// `redirectScheme` once one comes. Nothing when a page fails; `lastStatus`
// gets the last non-redirect HTTP status seen.
std::optional<QUrl> driveLoginBrowser(QUrl url, const QString &redirectScheme, const QString &login,
                                      const QString &password, int *lastStatus = nullptr);

} // namespace vorlan::testing
