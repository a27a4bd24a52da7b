/*
 * Answers account requests over HTTPS on a loopback port, from state a test sets through the
 * setters and public atomics. start() registers the routes, binds a port and serves on a thread of
 * its own. Each fixed route first records its request, while the fallback routes record nothing.
 * The code exchange and the refresh add access tokens to the set that the profile route checks, so
 * a test can follow a token from issue to use to revocation. Handlers run on server threads and
 * share Impl with the test's thread under one mutex.
 */
#include "testing/accountserver/AccountTestServer.h"

#include "testing/accountserver/PasswordSealing.h"

#include <chrono>
#include <ctime>
#include <httplib.h>

namespace vorlan::testing {

namespace {
// Formats a time in UTC, as the trailing Z promises. gmtime_r fills the local tm, so handlers
// running at the same time share no static buffer. Fractions of a second are dropped.
std::string isoTime(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// Quotes text as a JSON string, putting a backslash before each quote and backslash: a"b becomes
// "a\"b".
std::string jsonText(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Builds the reply shape with a header and an optional body. The code lives in the JSON, apart
// from the HTTP status, and body must already be JSON text because it is spliced in as it is. An
// empty body leaves the member out altogether.
std::string envelope(int code, const std::string &message, const std::string &body = "") {
    std::string out =
        R"({"header":{"response_code":)" + std::to_string(code) + R"(,"message":)" + jsonText(message) + "}";
    if (!body.empty()) out += R"(,"body":)" + body;
    return out + "}";
}

// A JSON member of a flat object, good enough for the provider's token reply.
std::string member(const std::string &json, const std::string &name) {
    // Searches for the name with its quotes on, so looking for token does not stop at
    // access_token. The first match wins, wherever it stands in the text.
    const std::string key = "\"" + name + "\"";
    auto at = json.find(key);
    if (at == std::string::npos) return {};
    at = json.find(':', at + key.size());
    if (at == std::string::npos) return {};
    ++at;
    while (at < json.size() && json[at] == ' ')
        ++at;
    // A string value runs to the next quote and is returned as written, with no unescaping. One
    // without a closing quote counts as absent.
    if (at < json.size() && json[at] == '"') {
        const auto end = json.find('"', at + 1);
        return end == std::string::npos ? std::string() : json.substr(at + 1, end - at - 1);
    }
    // Otherwise digits and minus signs are collected: from "expires_in": 300} this returns 300. A
    // value such as true, null or an object yields an empty string, the same as a missing member.
    auto end = at;
    while (end < json.size() && (std::isdigit(static_cast<unsigned char>(json[end])) || json[end] == '-'))
        ++end;
    return json.substr(at, end - at);
}
} // namespace

// HTTP header names ignore case but the map's keys do not, so this walks the entries instead of
// using find(). A missing header and an empty one look alike to the caller.
std::string AccountRequest::header(const std::string &name) const {
    for (const auto &[k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

std::string AccountRequest::param(const std::string &name) const {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

// State shared by the test's thread and the server's handlers. The mutex guards the settings,
// tokens, counters and request list; server and thread are handled only by start() and stop(),
// apart from the listening call.
struct AccountTestServer::Impl {
    mutable std::mutex mutex;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    std::vector<AccountRequest> requests;
    std::string identityProvider;
    std::string profile;
    std::map<std::string, std::string> passwords;
    std::string issuedAccessToken;
    std::set<std::string> acceptedAccess;
    std::set<std::string> acceptedRefresh;
    int refreshes = 0;
    int tickets = 1000;
    AccountTestServer::Fallback fallback;
};

AccountTestServer::AccountTestServer() : impl_(std::make_unique<Impl>()) {}
// The handlers hold raw pointers to this object and its Impl, so the server thread has to be
// joined before either goes away.
AccountTestServer::~AccountTestServer() {
    stop();
}

void AccountTestServer::setIdentityProvider(const std::string &baseUrl) {
    std::lock_guard lock(impl_->mutex);
    impl_->identityProvider = baseUrl;
}
// The text goes into the profile reply unchecked and unquoted, so it must be a complete JSON
// value.
void AccountTestServer::setProfile(const std::string &bodyJson) {
    std::lock_guard lock(impl_->mutex);
    impl_->profile = bodyJson;
}
void AccountTestServer::setPassword(const std::string &vpnUsername, const std::string &password) {
    std::lock_guard lock(impl_->mutex);
    impl_->passwords[vpnUsername] = password;
}
void AccountTestServer::acceptAccessToken(const std::string &token) {
    std::lock_guard lock(impl_->mutex);
    impl_->acceptedAccess.insert(token);
}
bool AccountTestServer::acceptsAccessToken(const std::string &token) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->acceptedAccess.count(token) > 0;
}
// start() looks at this once to decide whether to register the catch-all routes, so a first
// fallback set later is not reached.
void AccountTestServer::setFallback(Fallback fallback) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(fallback);
}
// Refresh tokens stay accepted, so a test can revoke and then watch a client get a new access
// token through /refresh/token.
void AccountTestServer::revokeAccessTokens() {
    std::lock_guard lock(impl_->mutex);
    impl_->acceptedAccess.clear();
}
void AccountTestServer::acceptRefreshToken(const std::string &token) {
    std::lock_guard lock(impl_->mutex);
    impl_->acceptedRefresh.insert(token);
}
// Returns a copy made under the mutex, so the caller can walk it while more requests arrive.
std::vector<AccountRequest> AccountTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}
// Set by the code exchange and by /refresh/token. A refresh handed through to the provider leaves
// it unchanged, and it is empty before the first issue.
std::string AccountTestServer::lastIssuedAccessToken() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->issuedAccessToken;
}

// Returns true once the server is accepting connections. An unusable certificate or key, or a
// failed bind, returns false before any member is changed.
bool AccountTestServer::start(const TestPki &pki) {
    auto server = std::make_unique<httplib::SSLServer>(pki.serverCertPath.c_str(), pki.serverKeyPath.c_str());
    if (!server->is_valid()) return false;
    Impl *impl = impl_.get();
    // Takes the mutex itself and releases it on return. The mutex is not recursive, so a handler
    // must call this before locking, or it would deadlock.
    const auto record = [impl](const httplib::Request &req) {
        AccountRequest r{req.method, req.path, {}, {}, req.body};
        for (const auto &[k, v] : req.params)
            r.query.emplace(k, v);
        for (const auto &[k, v] : req.headers)
            r.headers.emplace(k, v);
        std::lock_guard lock(impl->mutex);
        impl->requests.push_back(r);
        return r;
    };
    const auto json = [](httplib::Response &res, const std::string &body, int status = 200) {
        res.status = status;
        res.set_content(body, "application/json");
    };

    // Two kinds of request share this path, told apart by content type: JSON is a code exchange
    // that is translated for the provider, and anything else is passed on as a form.
    server->Post("/auth/token", [impl, record, json](const httplib::Request &req, httplib::Response &res) {
        const AccountRequest r = record(req);
        std::string provider;
        {
            // Copies the address and releases the mutex before calling the provider, which may
            // take seconds and would otherwise block the other routes and the test's own calls.
            std::lock_guard lock(impl->mutex);
            provider = impl->identityProvider;
        }
        if (provider.empty()) return json(res, envelope(400, "no identity provider"));
        httplib::Client client(provider);
        client.set_connection_timeout(5);
        client.set_read_timeout(10);
        httplib::Params form;
        const bool fromClient = r.header("Content-Type").find("application/json") != std::string::npos;
        if (!fromClient) {
            // The OAuth client's own refresh: handed through as it is.
            auto forwarded = client.Post("/auth/token", req.body, "application/x-www-form-urlencoded");
            // This branch answers with real HTTP statuses and the provider's own body. Tokens in
            // that body are not added to the accepted sets.
            if (!forwarded) return json(res, R"({"error":"unreachable"})", 502);
            return json(res, forwarded->body, forwarded->status);
        }
        form.emplace("grant_type", "authorization_code");
        form.emplace("client_id", "apps");
        // The verifier is passed on unchecked; whether it fits the code is for the provider to
        // decide.
        form.emplace("code", member(req.body, "authorization_code"));
        form.emplace("redirect_uri", member(req.body, "redirect_uri"));
        form.emplace("code_verifier", member(req.body, "code_verifier"));
        auto reply = client.Post("/auth/token", form);
        if (!reply) return json(res, envelope(502, "identity provider unreachable"));
        const std::string access = member(reply->body, "access_token");
        // The refusal travels as code 400 inside an envelope whose HTTP status is still 200, so a
        // client has to read response_code.
        if (reply->status != 200 || access.empty())
            return json(res, envelope(400, member(reply->body, "error_description")));
        {
            // Both tokens are registered before the reply is sent, so the client's next request
            // cannot arrive ahead of them.
            std::lock_guard lock(impl->mutex);
            impl->issuedAccessToken = access;
            impl->acceptedAccess.insert(access);
            impl->acceptedRefresh.insert(member(reply->body, "refresh_token"));
        }
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // The provider gives a lifetime, the reply an absolute time in Unix seconds: with
        // expires_in 300, oem-ate is now + 300. A missing lifetime reads as 0, which makes the
        // token expire at once. The refresh token's time is fixed at one hour ahead.
        const long long expiresIn = std::atoll(member(reply->body, "expires_in").c_str());
        const std::string body = std::string("{") + R"("oem-at":)" + jsonText(access) + R"(,"oem-rt":)" +
                                 jsonText(member(reply->body, "refresh_token")) + R"(,"oem-type":"Bearer")" +
                                 R"(,"oem-ate":)" + std::to_string(now + expiresIn) + R"(,"oem-rte":)" +
                                 std::to_string(now + 3600) + R"(,"customer_id":"cust-7")" + "}";
        json(res, envelope(200, "OK", body));
    });

    server->Get("/VORLAN/user/profile",
                [this, impl, record, json](const httplib::Request &req, httplib::Response &res) {
                    const AccountRequest r = record(req);
                    std::lock_guard lock(impl->mutex);
                    const std::string bearer = r.header("Authorization");
                    // The prefix "Bearer " is seven characters long, so substr(7) is the bare
                    // token. The result matters only while requireBearer is set.
                    const bool known = bearer.rfind("Bearer ", 0) == 0 &&
                                       impl->acceptedAccess.count(bearer.substr(7)) > 0;
                    if (requireBearer.load() && !known) return json(res, R"({"error":"unauthorized"})", 401);
                    json(res, R"({"body":)" + impl->profile + "}");
                });

    server->Post("/refresh/token", [this, impl, record, json](const httplib::Request &req,
                                                              httplib::Response &res) {
        record(req);
        std::lock_guard lock(impl->mutex);
        const std::string refresh = member(req.body, "refresh_token");
        // The refresh token is not used up and the reply carries no new one, so the same token
        // works again until refuseRefresh is set.
        if (refuseRefresh.load() || impl->acceptedRefresh.count(refresh) == 0)
            return json(res, R"({"error":"invalid_grant"})", 401);
        // The counter makes each token distinct: refreshed-access-1, then refreshed-access-2. A
        // test can tell from the name how many refreshes took place.
        const std::string access = "refreshed-access-" + std::to_string(++impl->refreshes);
        impl->acceptedAccess.insert(access);
        impl->issuedAccessToken = access;
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        json(res, envelope(200, "OK",
                           std::string("{") + R"("oem-at":)" + jsonText(access) + R"(,"oem-type":"Bearer")" +
                               R"(,"oem-ate":)" + std::to_string(now + 3600) + "}"));
    });

    server->Get("/VORLAN/vpn/account/password", [this, impl, record, json](const httplib::Request &req,
                                                                           httplib::Response &res) {
        const AccountRequest r = record(req);
        // Read once, so that a test changing the mode during a request cannot get a reply mixed
        // from two modes. NotMigrated is answered before the account is looked up, so it applies
        // to unknown names too.
        const PasswordReply mode = passwordReply.load();
        if (mode == PasswordReply::NotMigrated) return json(res, R"({"error":"not migrated"})", 500);
        std::string password;
        {
            std::lock_guard lock(impl->mutex);
            auto it = impl->passwords.find(r.param("username"));
            if (it == impl->passwords.end()) return json(res, R"({"error":"unknown account"})", 404);
            password = it->second;
        }
        // The header carries the whole PEM text in base64, since PEM has line breaks that a header
        // value cannot hold.
        const auto pem = base64Decode(r.header("x-public-key"));
        if (!pem) return json(res, R"({"error":"no public key"})", 400);
        auto sealed = sealPassword(*pem, password);
        if (!sealed) return json(res, R"({"error":"bad public key"})", 400);
        // Flips the lowest bit of the middle byte: byte 128 of a 256-byte ciphertext. Length and
        // base64 stay valid, so the client's failure comes from decryption and not from decoding.
        if (mode == PasswordReply::Tampered) {
            auto raw = base64Decode(*sealed);
            (*raw)[raw->size() / 2] ^= 0x01;
            sealed = base64Encode(*raw);
        }
        const auto now = std::chrono::system_clock::now();
        std::string body = R"({"encrypted_password":)" + jsonText(*sealed);
        // From here each mode spoils one field and leaves the rest correct, so a test can show
        // that the client checks that very field.
        body += R"(,"algorithm":)" +
                jsonText(mode == PasswordReply::OtherAlgorithm ? "RSA-OAEP" : "RSA-OAEP-256");
        body += R"(,"request_id":)" +
                jsonText(mode == PasswordReply::OtherRequestId ? "replayed-request" : r.param("request_id"));
        if (mode != PasswordReply::NoExpiry)
            body += R"(,"expires_at":)" +
                    jsonText(isoTime(mode == PasswordReply::Expired ? now - std::chrono::seconds(30)
                                                                    : now + std::chrono::seconds(60)));
        // The first brace closes the body object opened above, the second the outer one.
        json(res, R"({"body":)" + body + "}}");
    });

    server->Post("/VORLAN/user/importtoken", [this, record, json](const httplib::Request &req,
                                                                  httplib::Response &res) {
        record(req);
        // A code other than 200 is reported in the envelope only; the HTTP status remains 200.
        const int code = migrateTokenCode.load();
        if (code != 200) return json(res, envelope(code, "token migration refused"));
        json(res, envelope(200, "OK", R"({"token":"migrated-access","refreshToken":"migrated-refresh"})"));
    });
    server->Post("/VORLAN/user/migrateemail/v3",
                 [this, record, json](const httplib::Request &req, httplib::Response &res) {
                     record(req);
                     const int code = migrateEmailCode.load();
                     if (code != 200) return json(res, envelope(code, "migration refused"));
                     json(res, envelope(200, "OK", R"({"migrated":"yes"})"));
                 });
    server->Post("/VORLAN/kill/session/dedicated/ip",
                 [record, json](const httplib::Request &req, httplib::Response &res) {
                     record(req);
                     // Here the header sits inside body, unlike in envelope(), so the text is
                     // written out.
                     json(res, R"({"body":{"header":{"response_code":200,"message":"Session killed"}}})");
                 });
    server->Get("/VORLAN/app/latest/version/mac", [record, json](const httplib::Request &req,
                                                                 httplib::Response &res) {
        record(req);
        // Nothing newer than any app: an app started against this server is not
        // taken over by an update offer (the offer is tested with testing/apiserver).
        json(
            res,
            R"({"body":{"device":"mac","version":"0.0.0","download_url":"https://cdn.example/v.deb","app_hash":"ab12"}})");
    });

    // Support tickets, numbered, so the stack's ticket forms get an answer: the
    // support form reads "tid", a connection rating "ticket_id".
    server->Post("/VORLAN/ticket/create", [impl, record, json](const httplib::Request &req, httplib::Response &res) {
        record(req);
        int number = 0;
        {
            std::lock_guard lock(impl->mutex);
            // Incremented before use, so the first ticket is 1001 and its tid is VL-1001. The two
            // id members are numbers, tid is a string.
            number = ++impl->tickets;
        }
        const std::string n = std::to_string(number);
        json(res, envelope(200, "OK", R"({"result":"success","id":)" + n + R"(,"ticket_id":)" + n + R"(,"tid":"VL-)" + n +
                                       R"(","c":"1"})"));
    });

    // Registered last: only what no route above serves.
    if (impl->fallback) {
        // Calls the fallback without the mutex, so it may use this server's public methods. It
        // must therefore not be replaced while the server runs.
        const auto handOn = [impl](const httplib::Request &req, httplib::Response &res) { impl->fallback(req, res); };
        server->Get(".*", handOn);
        server->Post(".*", handOn);
    }

    // Binding before the thread starts makes the port known, and a failure reportable, by the time
    // start() returns.
    const int bound = server->bind_to_any_port("127.0.0.1");
    if (bound <= 0) return false;
    port_ = bound;
    // The thread reaches the server through Impl, so the pointer has to be in place before the
    // thread is created.
    impl_->server = std::move(server);
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // Waits up to about two seconds (200 times 10 ms) for the listener, so a caller can connect as
    // soon as this returns true.
    for (int i = 0; i < 200 && !impl_->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return impl_->server->is_running();
}

// Does nothing before a successful bind or on a second call. The server is destroyed only after
// the join, because the thread is still inside it until then.
void AccountTestServer::stop() {
    if (!impl_ || !impl_->server) return;
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->server.reset();
}

} // namespace vorlan::testing
