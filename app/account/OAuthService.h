#pragma once
// The process-wide OAuth 2.0 client of the web sign-in: authorization-code
// grant with PKCE (S256) in the system browser, redirect to the custom scheme
// "dalvex", the client's own tokens in the keychain.
#include "platform/Error.h"
#include "platform/Keychain.h"

#include <QDateTime>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;

namespace vorlan::account {

inline const QString kOAuthErrorDomain = QStringLiteral("OAuthSwiftError");
inline const QString kRedirectScheme = QStringLiteral("dalvex");
inline const QString kAuthorizePath = QStringLiteral("/realms/VORLAN/protocol/openid-connect/auth");

// Deployment values: identity host of the login page, token host, host of the
// redirect URI. Overridable from the environment (VORLAN_OAUTH_IDENTITY_URL,
// VORLAN_OAUTH_TOKEN_URL, VORLAN_OAUTH_REDIRECT_HOST). Plain http is accepted
// only for loopback hosts (local test stacks).
struct OAuthSettings {
    QUrl identityBase; // scheme + host (+ port) of the login page
    QUrl tokenBase;    // scheme + host (+ port) of "/auth/token"; empty: the API gateway host
    QString redirectHost;

    static OAuthSettings builtIn();
    static OAuthSettings fromEnvironment();
    static OAuthSettings current();
    static void setCurrent(const OAuthSettings &settings);

    QString redirectURI() const; // "dalvex://<host>/callback"
    QUrl tokenURI() const;
};

// Opens an address in the user's browser (tests drive it themselves).
class URLOpener {
public:
    virtual ~URLOpener() = default;
    virtual bool open(const QUrl &url) = 0;
    // The desktop's browser; false when none can be started.
    static std::shared_ptr<URLOpener> systemBrowser();
    // Whether xdg-open would find a browser: $BROWSER, a program of its
    // list on PATH, or a desktop default for https. xdg-open itself reports
    // success as soon as it starts, also when it then finds none.
    static bool browserAvailable();
};

// What a valid redirect yields.
struct AuthorizationGrant {
    QString code;
    QString codeVerifier;
};

// PKCE helpers (RFC 7636): a 43-character verifier from 32 random bytes and its S256 challenge.
QString makeCodeVerifier();
QString codeChallengeS256(const QString &verifier);

class OAuthClient {
public:
    // The eight settings of the client ("client_id", "client_secret", "token_uri",
    // "redirect_uris", "scope", "use_pkce", "keychain", "authorize_uri").
    OAuthClient(QVariantMap settings, platform::Keychain keychain);

    const QVariantMap &settings() const { return settings_; }
    QString redirectURI() const;
    QUrl tokenURI() const;

    // Starts a new authorization (replacing an unfinished one) and returns the
    // address of the login page: the authorize URI with scope, state and the
    // PKCE challenge appended.
    QUrl beginAuthorization();
    bool hasPendingAuthorization() const;
    // Accepts the redirect of the pending authorization once: the address must
    // be the redirect URI, "state" must match, and "code" must be present.
    Result<AuthorizationGrant> acceptRedirect(const QUrl &redirect);

    // Tokens kept in the keychain.
    void setTokens(const QString &accessToken, const QString &refreshToken);
    std::optional<QString> accessToken() const;
    std::optional<QString> refreshToken() const;
    void forgetTokens();

    // Refresh-token grant against the token URI; the new tokens are stored.
    void renewAccessToken(QNetworkAccessManager *manager, std::function<void(Status)> completion);

private:
    struct Pending {
        QString state;
        QString codeVerifier;
    };
    QVariantMap settings_;
    platform::Keychain keychain_;
    mutable std::mutex mutex_;
    std::optional<Pending> pending_;
};

class OAuthService {
public:
    static OAuthService &shared();

    std::optional<QString> authorizationCode; // unused by any flow

    // Built on first use from the settings in force; the same client afterwards.
    OAuthClient &oauth();
    void refreshTokens(std::function<void(Result<bool>)> completion);

    // Opens the login page in the browser. False when it cannot be opened.
    bool startSignIn();
    // The login page of the latest startSignIn, for the user to open by hand.
    QUrl signInPage();
    // Entry for the redirect (the browser's hand-over through the "dalvex"
    // scheme handler). False when the address is not our redirect URI.
    bool handleRedirect(const QUrl &url);
    void setRedirectHandler(std::function<void(const QUrl &)> handler);
    void setURLOpener(std::shared_ptr<URLOpener> opener);
    void setNetworkAccessManager(QNetworkAccessManager *manager);

    // The authorize URL, computed once per process (plain or light form).
    QString authorizeURL(bool plainForm);
    // The authorize address without the app's parameters (the sign-in links).
    static QString authorizeText(bool plainForm);
    // Tests: forget the client and the cached addresses.
    void resetForTesting();

private:
    OAuthService() = default;
    std::mutex mutex_;
    std::unique_ptr<OAuthClient> client_;
    std::optional<QString> plainURL_, lightURL_;
    std::function<void(const QUrl &)> redirectHandler_;
    std::shared_ptr<URLOpener> opener_;
    QUrl signInPage_;
    QNetworkAccessManager *manager_ = nullptr;
};

// True for the loopback hosts on which plain http is allowed.
bool isLoopbackHost(const QString &host);

} // namespace vorlan::account
