/*
 * Runs a browser sign-in with OAuth and PKCE and renews the stored tokens. startSignIn has the
 * client create a state and a verifier, then opens the authorize address; handleRedirect
 * recognises the returning address and gives it to the registered handler, and acceptRedirect
 * checks it against the pending attempt and yields the code with its verifier. The tokens live in
 * the keychain, from which refreshTokens renews them. OAuthSettings supplies the hosts and is read
 * when the client is first built, so settings must be in place before that.
 */
#include "app/account/OAuthService.h"

#include "app/account/AccountLog.h"
#include "app/api/ApiSettings.h"
#include "app/api/WebLink.h"
#include "app/foundation/User.h"
#include "platform/HttpRedirects.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QUuid>
#include <openssl/rand.h>

namespace vorlan::account {

namespace {
std::mutex settingsMutex;
// Touched only with settingsMutex held. An empty slot means that the settings have not been
// resolved yet.
std::optional<OAuthSettings> &settingsSlot() {
    static std::optional<OAuthSettings> slot;
    return slot;
}

// The URL-safe alphabet without padding lets the text stand in a query unescaped; 16 bytes give 22
// characters and 32 give 43.
QString base64Url(const QByteArray &bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

Error oauthError(int code, const QString &message) {
    return Error{kOAuthErrorDomain, code, message};
}

// Error codes of the client's own failures.
enum OAuthErrorCode {
    NotARedirect = -1,
    NoPendingAuthorization = -2,
    StateMismatch = -3,
    MissingCode = -4,
    ProviderRefused = -5,
    TokenRequestFailed = -6,
    NoRefreshToken = -7,
};

// An unset variable arrives here as an empty, invalid address and is refused, so the caller keeps
// its default.
bool acceptableBase(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}
} // namespace

bool isLoopbackHost(const QString &host) {
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

OAuthSettings OAuthSettings::builtIn() {
    OAuthSettings s;
    s.identityBase = QUrl(QStringLiteral("https://id.vorlan.com"));
    s.redirectHost = QStringLiteral("signin.vorlan.com");
    return s;
}

// Each variable is judged by itself, so a bad one leaves its own default and does not affect the
// others. tokenBase has no default here; while it is empty, tokenURI uses the gateway host.
OAuthSettings OAuthSettings::fromEnvironment() {
    OAuthSettings s = builtIn();
    const QUrl identity(qEnvironmentVariable("VORLAN_OAUTH_IDENTITY_URL"));
    if (acceptableBase(identity)) s.identityBase = identity;
    const QUrl token(qEnvironmentVariable("VORLAN_OAUTH_TOKEN_URL"));
    if (acceptableBase(token)) s.tokenBase = token;
    const QString redirect = qEnvironmentVariable("VORLAN_OAUTH_REDIRECT_HOST");
    if (!redirect.isEmpty() &&
        QUrl(QStringLiteral("dalvex://") + redirect + QStringLiteral("/callback")).isValid())
        s.redirectHost = redirect;
    return s;
}

// The environment is read once, at the first call without settings in place; later changes to the
// variables have no effect.
OAuthSettings OAuthSettings::current() {
    std::lock_guard lock(settingsMutex);
    if (!settingsSlot()) settingsSlot() = fromEnvironment();
    return *settingsSlot();
}

void OAuthSettings::setCurrent(const OAuthSettings &settings) {
    std::lock_guard lock(settingsMutex);
    settingsSlot() = settings;
}

QString OAuthSettings::redirectURI() const {
    return kRedirectScheme + QStringLiteral("://") + redirectHost + QStringLiteral("/callback");
}

// The base is checked again because setCurrent stores settings unchecked. A path in the base is
// replaced, not extended: "/x" becomes "/auth/token".
QUrl OAuthSettings::tokenURI() const {
    QUrl url;
    if (!tokenBase.isEmpty() && acceptableBase(tokenBase)) {
        url = tokenBase;
    } else {
        url.setScheme(QStringLiteral("https"));
        api::applyHost(url, api::ApiSettings::current().gatewayHost);
    }
    url.setPath(QStringLiteral("/auth/token"));
    return url;
}

std::shared_ptr<URLOpener> URLOpener::systemBrowser() {
    struct Browser : URLOpener {
        bool open(const QUrl &url) override { return browserAvailable() && QDesktopServices::openUrl(url); }
    };
    return std::make_shared<Browser>();
}

// Tries the cheap checks first and starts a process only as the last resort. That query can block
// the calling thread for up to about four seconds: three waiting for the answer and one after the
// kill.
bool URLOpener::browserAvailable() {
    if (!qEnvironmentVariableIsEmpty("BROWSER")) return true;
    // xdg-open's own fallbacks, graphical and text ones.
    for (const char *name : {"x-www-browser", "firefox", "firefox-esr", "iceweasel", "seamonkey", "mozilla",
                             "epiphany", "konqueror", "chromium", "chromium-browser", "google-chrome",
                             "www-browser", "links2", "elinks", "links", "lynx", "w3m"})
        if (!QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty()) return true;
    // A desktop's default browser, set through its mime associations.
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) return false;
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/https")});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    // A successful exit is not enough: empty output means that no default handler was named.
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

// Both sources give 32 bytes, hence 43 characters, the shortest verifier PKCE allows. Fewer bytes
// would make it too short.
QString makeCodeVerifier() {
    QByteArray random(32, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(random.data()), static_cast<int>(random.size())) != 1) {
        // Never a predictable verifier: fall back to the system's UUID source twice.
        random = QUuid::createUuid().toRfc4122() + QUuid::createUuid().toRfc4122();
    }
    return base64Url(random);
}

// The verifier is plain ASCII, so toLatin1 loses nothing and the provider can compute the same
// hash from the text it later receives.
QString codeChallengeS256(const QString &verifier) {
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

OAuthClient::OAuthClient(QVariantMap settings, platform::Keychain keychain)
    : settings_(std::move(settings)), keychain_(std::move(keychain)) {}

QString OAuthClient::redirectURI() const {
    const QStringList uris = settings_.value(QStringLiteral("redirect_uris")).toStringList();
    return uris.isEmpty() ? QString() : uris.first();
}

QUrl OAuthClient::tokenURI() const {
    return QUrl(settings_.value(QStringLiteral("token_uri")).toString());
}

// Starts an attempt and replaces any earlier one, whose redirect then fails with StateMismatch.
// Only the state and the hashed challenge go into the address; the verifier stays in pending_
// until acceptRedirect hands it out.
QUrl OAuthClient::beginAuthorization() {
    Pending pending{base64Url(QUuid::createUuid().toRfc4122()), makeCodeVerifier()};
    QUrl url(settings_.value(QStringLiteral("authorize_uri")).toString());
    // Starts from the query already in the address, so that client_id and redirect_uri survive
    // setQuery below.
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("scope"), settings_.value(QStringLiteral("scope")).toString());
    query.addQueryItem(QStringLiteral("state"), pending.state);
    query.addQueryItem(QStringLiteral("code_challenge"), codeChallengeS256(pending.codeVerifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    url.setQuery(query);
    std::lock_guard lock(mutex_);
    pending_ = std::move(pending);
    return url;
}

bool OAuthClient::hasPendingAuthorization() const {
    std::lock_guard lock(mutex_);
    return pending_.has_value();
}

// The checks run from the address to the pending attempt, then the state, and only then the
// provider's answer. Failing one of the first three leaves pending_ untouched, so the genuine
// redirect can still arrive.
Result<AuthorizationGrant> OAuthClient::acceptRedirect(const QUrl &redirect) {
    const QUrl expected(redirectURI());
    if (redirect.scheme() != expected.scheme() || redirect.host() != expected.host() ||
        redirect.path() != expected.path())
        return oauthError(NotARedirect, QStringLiteral("The address is not the sign-in redirect."));
    std::optional<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        if (!pending_)
            return oauthError(NoPendingAuthorization, QStringLiteral("No sign-in is in progress."));
        const QUrlQuery query(redirect);
        // A redirect of another attempt (or a forged one) leaves ours pending.
        if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != pending_->state)
            return oauthError(StateMismatch,
                              QStringLiteral("The sign-in response does not match the request."));
        // Taking the attempt under the lock keeps two simultaneous redirects from both getting the
        // verifier. It is used up even if the provider reports an error or sends no code, and a
        // retry needs beginAuthorization again.
        pending.swap(pending_); // one use only
    }
    const QUrlQuery query(redirect);
    // The readable description is preferred; the bare error code serves when there is none.
    if (query.hasQueryItem(QStringLiteral("error"))) {
        return oauthError(
            ProviderRefused,
            query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded).isEmpty()
                ? query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded)
                : query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded));
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty())
        return oauthError(MissingCode, QStringLiteral("The sign-in response carries no code."));
    return AuthorizationGrant{code, pending->codeVerifier};
}

void OAuthClient::setTokens(const QString &accessToken, const QString &refreshToken) {
    keychain_.set(accessToken, QStringLiteral("accessToken"));
    keychain_.set(refreshToken, QStringLiteral("refreshToken"));
}

std::optional<QString> OAuthClient::accessToken() const {
    return keychain_.string(QStringLiteral("accessToken"));
}

std::optional<QString> OAuthClient::refreshToken() const {
    return keychain_.string(QStringLiteral("refreshToken"));
}

// Dropping the pending attempt as well means that a redirect arriving after this gets
// NoPendingAuthorization and cannot sign the user in again.
void OAuthClient::forgetTokens() {
    keychain_.remove(QStringLiteral("accessToken"));
    keychain_.remove(QStringLiteral("refreshToken"));
    std::lock_guard lock(mutex_);
    pending_.reset();
}

// Without a stored token or a manager the completion runs before this returns; otherwise it runs
// when the reply finishes. Callers must cope with both.
void OAuthClient::renewAccessToken(QNetworkAccessManager *manager, std::function<void(Status)> completion) {
    const auto refresh = refreshToken();
    if (!refresh || refresh->isEmpty() || manager == nullptr) {
        completion(oauthError(NoRefreshToken, QStringLiteral("No refresh token is stored.")));
        return;
    }
    QNetworkRequest request(tokenURI());
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(30000);
    // The form carries the refresh token, and the tokens that come back are kept.
    platform::followSameOriginOnly(request);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), *refresh);
    // The provider knows the client by the id of the login page ("apps"), not by the placeholder setting.
    const QUrlQuery authorize(QUrl(settings_.value(QStringLiteral("authorize_uri")).toString()));
    form.addQueryItem(QStringLiteral("client_id"), authorize.queryItemValue(QStringLiteral("client_id")));
    QNetworkReply *reply = manager->post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, completion] {
        reply->deleteLater();
        const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
        const QString access = body.value(QStringLiteral("access_token")).toString();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // With no HTTP response the status attribute is missing and reads as 0, which the range
        // refuses. A 200 without an access token fails too, so the stored tokens are not
        // overwritten by empty ones.
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299 || access.isEmpty()) {
            completion(oauthError(TokenRequestFailed, QStringLiteral("The token refresh failed.")));
            return;
        }
        const QString newRefresh = body.value(QStringLiteral("refresh_token")).toString();
        // setTokens writes both entries, so when the provider sends no new refresh token the
        // stored one is written back; an empty one would prevent the next renewal.
        setTokens(access, newRefresh.isEmpty() ? refreshToken().value_or(QString()) : newRefresh);
        completion(Ok{});
    });
}

OAuthService &OAuthService::shared() {
    static OAuthService service;
    return service;
}

// Only the scheme, host and port of identityBase are kept; a path or query in it is dropped before
// the fixed path is added.
QString OAuthService::authorizeText(bool plainForm) {
    const OAuthSettings settings = OAuthSettings::current();
    QString text =
        settings.identityBase.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::StripTrailingSlash) +
        kAuthorizePath + QStringLiteral("?client_id=apps&response_type=code&redirect_uri=") +
        settings.redirectURI();
    if (!plainForm) text += QStringLiteral("&mode=light");
    return text;
}

// Each form is built once and then reused, so later changes to the settings do not reach an
// address already made. oauth() calls this while holding mutex_.
QString OAuthService::authorizeURL(bool plainForm) {
    std::optional<QString> &slot = plainForm ? plainURL_ : lightURL_;
    if (slot) return *slot;
    slot = api::appendingAppParameters(QUrl(authorizeText(plainForm))).toString(QUrl::FullyEncoded);
    return *slot;
}

// Creates the client on first use and returns the same one afterwards. The settings and the login
// form are fixed at that moment.
OAuthClient &OAuthService::oauth() {
    std::lock_guard lock(mutex_);
    if (client_) return *client_;
    const OAuthSettings settings = OAuthSettings::current();
    QVariantMap map{
        {QStringLiteral("client_id"), QStringLiteral("----")},
        {QStringLiteral("client_secret"), QString()},
        {QStringLiteral("token_uri"), settings.tokenURI().toString()},
        {QStringLiteral("redirect_uris"), QStringList{settings.redirectURI()}},
        {QStringLiteral("scope"), QStringLiteral("offline_access")},
        {QStringLiteral("use_pkce"), true},
        {QStringLiteral("keychain"), true},
    };
    // A user recorded as authenticated via login gets the plain form; for others authorizeText
    // appends mode=light.
    const bool plain = platform::UserDefaults::standard()->boolForKey(
        QString::fromLatin1(foundation::UserKeys::kAuthenticatedViaLogin));
    map.insert(QStringLiteral("authorize_uri"), authorizeURL(plain));
    client_ = std::make_unique<OAuthClient>(map, platform::Keychain(QStringLiteral("OAuthService")));
    return *client_;
}

void OAuthService::refreshTokens(std::function<void(Result<bool>)> completion) {
    // The manager is copied in its own short lock because oauth() below takes mutex_ itself.
    QNetworkAccessManager *manager = nullptr;
    {
        std::lock_guard lock(mutex_);
        manager = manager_;
    }
    // Made on the first call without a configured manager and then kept, since a reply needs its
    // manager to outlive it.
    static QNetworkAccessManager *fallback = nullptr;
    if (manager == nullptr) {
        if (fallback == nullptr) {
            fallback = new QNetworkAccessManager();
            platform::followSameOriginOnly(*fallback);
        }
        manager = fallback;
    }
    oauth().renewAccessToken(manager, [completion](Status status) {
        if (status.ok())
            completion(true);
        else
            completion(status.error());
    });
}

// The attempt is stored before the browser opens, so even a very quick redirect finds it pending.
// A false result means that the page did not open; its address is already saved, and signInPage
// can supply it for opening by other means.
bool OAuthService::startSignIn() {
    const QUrl url = oauth().beginAuthorization();
    std::shared_ptr<URLOpener> opener;
    {
        std::lock_guard lock(mutex_);
        if (!opener_) opener_ = URLOpener::systemBrowser();
        opener = opener_;
        signInPage_ = url;
    }
    accountLog(QStringLiteral("[OAuthService] opening the sign-in page"));
    return opener->open(url);
}

QUrl OAuthService::signInPage() {
    std::lock_guard lock(mutex_);
    return signInPage_;
}

// True says only that the address is the sign-in redirect, even if no handler is set. The state
// and code are not examined here; that is left to acceptRedirect.
bool OAuthService::handleRedirect(const QUrl &url) {
    const QUrl expected(oauth().redirectURI());
    if (url.scheme() != expected.scheme() || url.host() != expected.host() || url.path() != expected.path())
        return false;
    std::function<void(const QUrl &)> handler;
    {
        std::lock_guard lock(mutex_);
        // The handler is copied under the lock and called after its release, so it can call back
        // into the service, for instance to replace itself.
        handler = redirectHandler_;
    }
    if (handler) handler(url);
    return true;
}

void OAuthService::setRedirectHandler(std::function<void(const QUrl &)> handler) {
    std::lock_guard lock(mutex_);
    redirectHandler_ = std::move(handler);
}

// After a null opener the next startSignIn goes back to the system browser.
void OAuthService::setURLOpener(std::shared_ptr<URLOpener> opener) {
    std::lock_guard lock(mutex_);
    opener_ = std::move(opener);
}

// The service stores the bare pointer and does not delete the manager, which must stay alive while
// it is set; null selects the fallback in refreshTokens.
void OAuthService::setNetworkAccessManager(QNetworkAccessManager *manager) {
    std::lock_guard lock(mutex_);
    manager_ = manager;
}

void OAuthService::resetForTesting() {
    std::lock_guard lock(mutex_);
    // The pending attempt lives in the client and goes with it. The next oauth() builds a new
    // client from the settings then current, which also needs the two cached addresses cleared.
    client_.reset();
    plainURL_.reset();
    lightURL_.reset();
    redirectHandler_ = {};
    opener_.reset();
    manager_ = nullptr;
}

} // namespace vorlan::account
