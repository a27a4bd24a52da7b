#pragma once
// A local HTTPS stand-in for the operator's account operations: the code
// exchange (forwarded with the PKCE verifier to a local OpenID Connect
// provider), the profile, the VPN password sealed with the client's
// temporary public key, the token and e-mail migrations, the dedicated-IP
// kill and the update check. Listens on 127.0.0.1 only; records requests.
#include "testing/apiserver/TestPki.h"

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}

namespace vorlan::testing {

struct AccountRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> query;
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string header(const std::string &name) const;
    std::string param(const std::string &name) const;
};

class AccountTestServer {
public:
    enum class PasswordReply {
        Sealed,
        Expired,
        NoExpiry,
        OtherRequestId,
        Tampered,
        OtherAlgorithm,
        NotMigrated
    };

    AccountTestServer();
    ~AccountTestServer();

    bool start(const TestPki &pki);
    void stop();
    int port() const { return port_; }

    // "http://127.0.0.1:<port>" of the provider whose token endpoint checks the code.
    void setIdentityProvider(const std::string &baseUrl);
    // The profile "body" the server answers (JSON text).
    void setProfile(const std::string &bodyJson);
    void setPassword(const std::string &vpnUsername, const std::string &password);

    std::atomic<PasswordReply> passwordReply{PasswordReply::Sealed};
    std::atomic<int> migrateEmailCode{200};
    std::atomic<int> migrateTokenCode{200};
    // When set, the profile answers 401 unless its bearer token is one this
    // server issued (code exchange, refresh) or was told to accept.
    std::atomic<bool> requireBearer{false};
    void acceptAccessToken(const std::string &token);
    // Whether a bearer token is one this server issued or was told to accept.
    bool acceptsAccessToken(const std::string &token) const;
    // Operations this server does not serve go here (set before start()); 404 without.
    using Fallback = std::function<void(const httplib::Request &, httplib::Response &)>;
    void setFallback(Fallback fallback);
    // Every access token handed out or accepted so far stops being taken.
    void revokeAccessTokens();
    // POST /refresh/token: a new access token for the refresh token this
    // server was told to accept; 401 when refused or unknown.
    std::atomic<bool> refuseRefresh{false};
    void acceptRefreshToken(const std::string &token);

    std::vector<AccountRequest> requests() const;
    std::string lastIssuedAccessToken() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

} // namespace vorlan::testing
