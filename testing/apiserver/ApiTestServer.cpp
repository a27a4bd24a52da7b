/*
 * Serves canned and scripted API replies over HTTPS from one request handler, which start()
 * installs for GET and POST and answer() can also run directly. A request is first recorded, then
 * meets the redirect, delay and dead-host switches, the package signature and the token refresh,
 * and only then the route table, the session check and a reply chosen by the route's kind. Setters
 * and handler share the state in Impl under one mutex, while the public atomics are read without
 * it. start() has to come before answer(); the destructor runs stop(), which ends the listening
 * thread.
 */
#include "testing/apiserver/ApiTestServer.h"

#include <deque>
#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vorlan::testing {
namespace {

// The shape of a route's reply, and the case the handler's final switch takes. Envelope puts a
// header beside the body, Wrapped has a body only, and Plain is the bare object. SignIn, Package
// and RemoteConfig also exempt the route from the session check.
enum class Kind { Envelope, KillSession, Wrapped, Plain, SignIn, Package, RemoteConfig };

struct Route {
    // Doubles as the key for scripted replies and delays and as the "endpoint" value in echoes, so
    // renaming a route changes what tests must pass and expect.
    const char *name;
    const char *path; // as sent, prefix included
    Kind kind;
};

// The operator's operations by path (the contract, kept apart from the client's table).
const Route kRoutes[] = {
    {"Login", "/VORLAN/user/login/v3", Kind::Envelope},
    {"Password", "/VORLAN/vpn/account/password", Kind::Wrapped},
    {"Profile", "/VORLAN/user/profile/v3", Kind::Envelope},
    {"SubmitTicket", "/VORLAN/ticket/create", Kind::Envelope},
    {"CheckSurvey", "/VORLAN/deviceapi/getAppContent/v3", Kind::Envelope},
    {"EmailSignUp", "/VORLAN/user/signup/v3", Kind::Envelope},
    {"VerifyEmail", "/VORLAN/user/verifyemail/v3", Kind::Envelope},
    {"RegisterPushToken", "/VORLAN/push/register/v3", Kind::Envelope},
    {"PushToken", "/VORLAN/user/device/token", Kind::Envelope},
    {"CheckDedicatedIPStatus", "/VORLAN/status/dedicated/ip", Kind::Wrapped},
    {"KillDedicatedIPSession", "/VORLAN/kill/session/dedicated/ip", Kind::KillSession},
    {"CheckUpdateMac", "/VORLAN/app/latest/version/mac", Kind::Wrapped},
    {"CheckUpdateiOS", "/VORLAN/app/latest/version/ios", Kind::Wrapped},
    {"ReferAFriend", "/VORLAN/refer-a-friend/", Kind::Envelope}, // + customer number
    {"UpdateClientEmail", "/VORLAN/user/updateemail/v3", Kind::Envelope},
    {"GetPublicIpAddress", "/VORLAN/user/ipaddress/v3", Kind::Envelope},
    {"DedicatedIp", "/VORLAN/user/dedicatedipdetail/v3", Kind::Envelope},
    {"KillDedicatedSession", "/VORLAN/user/killsession/v3", Kind::Envelope},
    {"DesiredOutcome", "/VORLAN/user/setdesiredoutcome/v3", Kind::Envelope},
    {"PortForwarding", "/VORLAN/user/portforwarding/v3", Kind::Envelope},
    {"FirebaseToken", "/VORLAN/user/firestoretoken/v3", Kind::Envelope},
    {"AccountStatus", "/VORLAN/user/accountstatus/v3", Kind::Envelope},
    {"OtherDevices", "/VORLAN/device/setupotherdevices/v3", Kind::Envelope},
    {"ReadNotification", "/VORLAN/notification/markread/v3", Kind::Envelope},
    {"DeleteNotification", "/VORLAN/notification/delete/v3", Kind::Envelope},
    {"MigrateToEmail", "/VORLAN/user/migrateemail/v3", Kind::Envelope},
    {"MigrateToken", "/VORLAN/user/importtoken", Kind::Envelope},
    {"SourceLocation", "/VORLAN/ip2location", Kind::Plain},
    {"DownloadUpdateQA", "/VORLAN/mac-2.0/packages/QA/VORLANVPN.pkg", Kind::Package},
    {"DownloadUpdateAlpha", "/VORLAN/mac-2.0/packages/Alpha/VORLANVPN.pkg", Kind::Package},
    {"DownloadUpdateBeta", "/VORLAN/mac-2.0/packages/Beta/VORLANVPN.pkg", Kind::Package},
    {"DownloadUpdate", "/VORLAN/macOS/VORLANVPN.pkg", Kind::Package},
    {"UserInfo", "/VORLAN/oauth2/userinfo", Kind::Plain},
    {"UserInfo1", "/VORLAN/user/profile", Kind::Wrapped},
    {"authToken", "/auth/token", Kind::SignIn},
    {"AppSignup", "/VORLAN/app/signup", Kind::Plain},
    {"ForgetPassword", "/VORLAN/forgot/password", Kind::Plain},
    {"OtpUser", "/VORLAN/auth/otp/user", Kind::Plain},
    {"OtpLogin", "/VORLAN/auth/otp/login", Kind::Plain},
    {"OtpResend", "/VORLAN/auth/otp/resend", Kind::Plain},
    {"OtpVerify", "/VORLAN/auth/otp/verify", Kind::Plain},
    {"DownloadRemoteConfig", "/VORLAN/mac-2.0/assets/v1/remoteconfig", Kind::RemoteConfig},
};

// Looks the path up in table order. The result points into the static table, so it stays valid for
// the whole run; null means no such operation.
const Route *findRoute(const std::string &path) {
    for (const Route &r : kRoutes) {
        const std::string p = r.path;
        // A table path ending in a slash is a prefix that needs something after it:
        // "/VORLAN/refer-a-friend/77" matches, while the bare "/VORLAN/refer-a-friend/" does not.
        // Other paths must match exactly.
        if (p.back() == '/') {
            if (path.size() > p.size() && path.compare(0, p.size(), p) == 0) return &r;
        } else if (path == p) {
            return &r;
        }
    }
    return nullptr;
}

bool needsSession(const Route &r) {
    // Sign-in has to work before a session exists. The rfind at position 0 is a starts-with test,
    // which also frees both update checks, although their kind is Wrapped.
    return r.kind != Kind::SignIn && r.kind != Kind::Package && r.kind != Kind::RemoteConfig &&
           std::string(r.path).rfind("/VORLAN/app/latest/version/", 0) != 0;
}

std::string hex(const unsigned char *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, in lower case: byte 0xAF becomes "af". The signature check compares
        // text exactly, so the letter case matters.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string hmacHex(const std::string &key, const std::string &message) {
    // Room for the largest digest OpenSSL produces. SHA-256 fills 32 bytes and reports that in
    // length, so the result has 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(message.data()), message.size(), digest, &length);
    return hex(digest, length);
}

std::string unhex(const std::string &text) {
    std::string out;
    // Takes two digits at a time: "0aff" gives the bytes 0x0A and 0xFF. A leftover single digit is
    // dropped, and a pair such as "zz" makes std::stoi throw.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// AES-GCM seal: ciphertext followed by the 16-byte tag, Base64.
std::string seal(const std::string &key, const std::string &iv, const std::string &plaintext) {
    // The key's length in bytes picks the AES variant: 16 for AES-128, 24 for AES-192, and any
    // other length is taken as AES-256.
    const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_gcm()
                               : key.size() == 24 ? EVP_aes_192_gcm()
                                                  : EVP_aes_256_gcm();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // GCM does not pad, so the ciphertext is as long as the plaintext and only the 16-byte tag
    // needs extra room.
    std::string out(plaintext.size() + 16, '\0');
    int len = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    // The IV length must be set after the cipher is chosen and before the IV is loaded, because
    // GCM otherwise assumes 12 bytes. That is why initialisation is split into two calls.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                       reinterpret_cast<const unsigned char *>(iv.data()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                      reinterpret_cast<const unsigned char *>(plaintext.data()),
                      static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &tail);
    // The tag exists only once the final step has run; it is written directly behind the
    // ciphertext.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16,
                        reinterpret_cast<unsigned char *>(out.data()) + len + tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(len + tail) + 16);
    return QByteArray::fromStdString(out).toBase64().toStdString();
}

std::string json(const QJsonObject &object) {
    // Compact form, with no added whitespace. The sealed sign-in reply encrypts exactly this text.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Builds the header and body shape the enveloped operations share. The code lives inside the JSON
// and is separate from the HTTP status, so a refusal such as 1002 can travel in a successful HTTP
// reply.
QJsonObject envelope(int code, const QString &message, const QJsonValue &body) {
    QJsonObject o{{"header", QJsonObject{{"response_code", code}, {"message", message}}}};
    // An undefined body leaves the key out altogether, whereas a JSON null would still be written
    // as "body": null.
    if (!body.isUndefined()) o.insert("body", body);
    return o;
}

// ---- port forwarding ----
QJsonObject portForwardingEnvelope(const ApiTestServer::PortForwardingAnswer &a, QJsonObject body) {
    const QString message = QString::fromStdString(a.message);
    // Any code but 200 drops the whole body, the request's echo included, whatever withBody says.
    if (a.responseCode != 200) return envelope(a.responseCode, message, QJsonValue::Undefined);
    if (!a.withBody) return envelope(200, message, QJsonValue::Undefined);
    // The body arrives holding the echo. Inserting afterwards lets the policy win if a key occurs
    // in both.
    body.insert("open_all_ports", a.openAllPorts);
    body.insert("block_all_ports", a.blockAllPorts);
    body.insert("block_all_ports_except", a.blockAllPortsExcept);
    body.insert("ports", QString::fromStdString(a.ports));
    body.insert("status", QString::fromStdString(a.status));
    if (a.withExpiryDate) body.insert("expiry_date", QString::fromStdString(a.expiryDate));
    return envelope(200, message, body);
}
// ---- end of port forwarding ----

} // namespace

// HTTP header names ignore case, but the multimap's ordering does not, so this scans instead of
// using find(). With repeated headers the first in map order is returned; an absent header and an
// empty one both give an empty string.
std::string RecordedRequest::header(const std::string &name) const {
    for (const auto &[k, v] : headers) {
        // The lengths are compared first because std::equal reads as many characters from name as
        // k has.
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(a) == std::tolower(b);
            }))
            return v;
    }
    return {};
}

// State shared between the test's thread and the threads that run the handler. The values the
// setters change are read and written under the mutex.
struct ApiTestServer::Impl {
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;
    // The session accepted before setTokens(), a refresh or a sign-in replaces it.
    std::string accessToken = "access-0";
    std::string refreshToken = "refresh-0";
    std::string deadHost;
    std::string redirectHost;
    int redirectStatus = 0;
    std::string redirectTo;
    std::string packageSignature;
    QJsonObject updateReply;
    // Number of the last access token issued by a refresh. setTokens() does not reset it, so the
    // numbers keep rising over the server's life.
    int issued = 0;
    PortForwardingAnswer portForwarding;
    struct Scripted {
        int code;
        QString message;
        QJsonValue body;
    };
    // Keyed by route name and read only for Envelope routes that reach the final switch. Ticket
    // posts, Login posts after setLoginAccounts() and PortForwarding are answered earlier and do
    // not use it.
    std::map<std::string, Scripted> scripted;
    // Milliseconds still to be used per route name; a request takes its delay from the front.
    std::map<std::string, std::deque<int>> delays;
    // Incremented before use, so the first accepted ticket is 1001.
    int tickets = 1000;
    // A copy of the handler given to the server, for answer(). stop() leaves it in place.
    std::function<void(const httplib::Request &, httplib::Response &)> handler;
    std::string loginPassword;
    std::vector<std::pair<std::string, std::string>> loginAccounts;
};

void ApiTestServer::setEnvelopeReply(const std::string &operation, int responseCode, const QString &message,
                                     const QJsonValue &body) {
    std::lock_guard lock(impl_->mutex);
    // Replaces an earlier script for the same operation. The name is not checked against the route
    // table, so a misspelt one is stored and simply never matches.
    impl_->scripted[operation] = Impl::Scripted{responseCode, message, body};
}

void ApiTestServer::clearEnvelopeReplies() {
    std::lock_guard lock(impl_->mutex);
    impl_->scripted.clear();
}

void ApiTestServer::setReplyDelays(const std::string &operation, std::vector<int> delaysMs) {
    std::lock_guard lock(impl_->mutex);
    // Discards delays left from an earlier call; an empty list therefore cancels them.
    impl_->delays[operation] = std::deque<int>(delaysMs.begin(), delaysMs.end());
}

ApiTestServer::ApiTestServer(Options options)
    : impl_(std::make_unique<Impl>()), options_(std::move(options)) {}

ApiTestServer::~ApiTestServer() {
    // The thread must be joined before Impl goes: it uses Impl's server, and destroying a joinable
    // std::thread ends the program.
    stop();
}

void ApiTestServer::setTokens(const std::string &access, const std::string &refresh) {
    std::lock_guard lock(impl_->mutex);
    impl_->accessToken = access;
    impl_->refreshToken = refresh;
}

std::string ApiTestServer::validAccessToken() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, as a refresh or sign-in on another thread may replace the token right after
    // the lock is released.
    return impl_->accessToken;
}

void ApiTestServer::setLoginAccounts(const std::string &password,
                                     std::vector<std::pair<std::string, std::string>> accounts) {
    std::lock_guard lock(impl_->mutex);
    impl_->loginPassword = password;
    impl_->loginAccounts = std::move(accounts);
    // Set last, so a request that sees the flag finds the password and accounts already stored.
    loginConfigured = true;
}

void ApiTestServer::answer(const httplib::Request &request, httplib::Response &response) {
    // Empty until start() has built the handler. Afterwards the call runs on the caller's thread,
    // is recorded like a network request and sleeps through the same delays.
    if (!impl_->handler) {
        response.status = 503;
        return;
    }
    impl_->handler(request, response);
}

void ApiTestServer::setDeadHost(const std::string &hostHeader) {
    std::lock_guard lock(impl_->mutex);
    // Compared with the whole Host header, port included. An empty string switches the dead host
    // off.
    impl_->deadHost = hostHeader;
}

void ApiTestServer::setRedirect(const std::string &hostHeader, int status, const std::string &toAuthority) {
    std::lock_guard lock(impl_->mutex);
    // All three values change under one lock, so a request cannot pair the new host with the old
    // status or target.
    impl_->redirectHost = hostHeader;
    impl_->redirectStatus = status;
    impl_->redirectTo = toAuthority;
}

std::vector<RecordedRequest> ApiTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A snapshot in the order the handler recorded them. Refused, redirected and unknown requests
    // are in it too.
    return impl_->requests;
}

void ApiTestServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

bool ApiTestServer::start(const TestPki &pki, int port) {
    auto server = std::make_unique<httplib::SSLServer>(pki.serverCertPath.c_str(), pki.serverKeyPath.c_str());
    // The constructor loads the certificate and key; if that fails there is nothing to bind, and
    // port() keeps its former value.
    if (!server->is_valid()) return false;
    Impl *impl = impl_.get();

    // Can run on several server threads at once, so it copies shared state under short locks and
    // sleeps only while holding none. The order of the checks below decides which switch wins when
    // several are set.
    auto handler = [this, impl](const httplib::Request &req, httplib::Response &res) {
        RecordedRequest record{req.method, req.path, req.get_header_value("Host"), {}, {}, req.body};
        for (const auto &[k, v] : req.params)
            record.query.emplace(k, v);
        for (const auto &[k, v] : req.headers)
            record.headers.emplace(k, v);
        std::string deadHost;
        std::string redirect;
        int redirectStatus = 0;
        {
            std::lock_guard lock(impl->mutex);
            // Recording comes before any reply is chosen, so tests can also count requests that
            // end in an error.
            impl->requests.push_back(record);
            deadHost = impl->deadHost;
            if (!impl->redirectHost.empty() && record.host == impl->redirectHost) {
                // The target still carries the query, so "/auth/token?x=1" arrives at the new
                // authority unchanged.
                redirect = "https://" + impl->redirectTo + req.target;
                redirectStatus = impl->redirectStatus;
            }
        }
        // Redirects leave before the general delay and before any token check.
        if (!redirect.empty()) {
            res.status = redirectStatus;
            res.set_header("Location", redirect);
            return;
        }
        if (const int delay = slowReplyMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // Uses the host copied when the request arrived, so a change made during the delay affects
        // later requests only.
        if (!deadHost.empty() && record.host == deadHost) {
            res.status = 503;
            res.set_content(R"({"error":"unavailable"})", "application/json");
            return;
        }
        // The suffix is 8 characters long, and something must precede it. Signature paths are not
        // in the route table, so they have to be caught before the lookup would answer 404; they
        // need no session.
        if (req.path.size() > 8 && req.path.compare(req.path.size() - 8, 8, ".pkg.sig") == 0) {
            std::lock_guard lock(impl->mutex);
            if (impl->packageSignature.empty()) {
                res.status = 404;
            } else {
                res.set_content(impl->packageSignature, "application/octet-stream");
            }
            return;
        }
        // Also outside the table, and handled before the session check because a client refreshes
        // when its access token is no longer accepted.
        if (req.path == "/refresh/token" && req.method == "POST") {
            if (const int delay = refreshDelayMs.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            // Invalid JSON yields an empty object, which fails the realm comparison below and ends
            // in 401.
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
            // Held from the check to the reply, so two refreshes at once get different tokens.
            // Taken only after the delay, which would otherwise block other requests.
            std::lock_guard lock(impl->mutex);
            if (expiredRefresh.load() ||
                body.value("refresh_token").toString().toStdString() != impl->refreshToken ||
                body.value("realm") != "VORLAN" || body.value("device_type") != "mac") {
                res.status = 401;
                res.set_content(R"({"error":"refresh token expired"})", "application/json");
                return;
            }
            // Counts successful refreshes only; refused ones have already returned.
            ++refreshCount;
            // The first refresh gives "access-1", the next "access-2". The previous access token
            // stops matching at once, while the refresh token stays the same and can be used
            // again.
            impl->accessToken = "access-" + std::to_string(++impl->issued);
            // The reply leaves out the refresh token and customer id on purpose.
            res.set_content(json(envelope(200, "OK",
                                          QJsonObject{{"oem-at", QString::fromStdString(impl->accessToken)},
                                                      {"oem-ate", 3600}})),
                            "application/json");
            return;
        }
        const Route *route = findRoute(req.path);
        // Comes before the session check, so an unknown path gives 404 even without a token.
        if (!route) {
            res.status = 404;
            res.set_content(R"({"error":"no such operation"})", "application/json");
            return;
        }
        // Parameters: the query for GET, the JSON body for POST.
        QJsonObject params;
        if (req.method == "POST") {
            params = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        } else {
            // A JSON object holds one value per key, so for a repeated query parameter the first
            // value is kept.
            for (const auto &[k, v] : req.params)
                if (!params.contains(QString::fromStdString(k)))
                    params.insert(QString::fromStdString(k), QString::fromStdString(v));
        }
        if (needsSession(*route)) {
            std::string access;
            {
                std::lock_guard lock(impl->mutex);
                access = impl->accessToken;
            }
            const std::string bearer = req.get_header_value("Authorization");
            // acceptsToken, when set, replaces the comparison with the stored token. It receives
            // the text after the 7 characters of "Bearer " and is called without the mutex held,
            // so it may call this server's own methods.
            const bool held = options_.acceptsToken
                                  ? bearer.rfind("Bearer ", 0) == 0 && options_.acceptsToken(bearer.substr(7))
                                  : bearer == "Bearer " + access;
            if (!held) {
                res.status = 401;
                res.set_content(R"({"error":"unauthorized"})", "application/json");
                return;
            }
            // The Token header must be the HMAC of the user name or, when that is missing, empty
            // or not a string, of the device id: an empty "username" with "device_id" "d1" signs
            // "d1". A mismatch gives 403, which tells it apart from the 401 of a missing session.
            if (!options_.signingKey.empty()) {
                const QJsonValue user = params.value("username");
                const std::string message = user.isString() && !user.toString().isEmpty()
                                                ? user.toString().toStdString()
                                                : params.value("device_id").toString().toStdString();
                if (req.get_header_value("Token") != hmacHex(options_.signingKey, message)) {
                    res.status = 403;
                    res.set_content(R"({"error":"bad signature"})", "application/json");
                    return;
                }
            }
        }
        // Placed after the session check, so bad tokens still get their 401 or 403. Refresh and
        // signature requests have returned earlier and are not affected.
        if (malformedBodies.load()) {
            res.set_content("<html>maintenance</html>", "text/html");
            return;
        }
        // Support tickets and the user-name sign-in check answer as the operator's would.
        if (std::string(route->name) == "SubmitTicket" && req.method == "POST") {
            // A refused ticket uses up no number.
            if (const int code = ticketRefusal.load()) {
                res.set_content(json(envelope(code, "Ticket could not be created", QJsonObject{})), "application/json");
                return;
            }
            int number = 0;
            {
                std::lock_guard lock(impl->mutex);
                // Incremented under the lock, so simultaneous tickets get distinct numbers.
                number = ++impl->tickets;
            }
            // The request's echo stays beside the ticket, as every operation's does.
            QJsonObject ticket{{"endpoint", route->name}, {"method", "POST"}, {"path", QString::fromStdString(req.path)},
                               {"params", params}, {"result", "success"}, {"id", number}, {"c", "1"},
                               {"ticket_id", number}}; // the connection rating reads this one
            // Number 1001 becomes "VL-1001". Without it the reply still has the plain number in
            // "id" and "ticket_id".
            if (!ticketWithoutNumber.load()) ticket.insert("tid", QStringLiteral("VL-%1").arg(number));
            res.set_content(json(envelope(200, "OK", ticket)), "application/json");
            return;
        }
        // Until accounts are set, a Login post falls through to the echo, where scripted replies
        // and delays apply.
        if (std::string(route->name) == "Login" && req.method == "POST" && loginConfigured.load()) {
            // Takes precedence over the password, so even a correct one is refused.
            if (const int code = loginRefusal.load()) {
                res.set_content(json(envelope(code, "Login refused", QJsonObject{})), "application/json");
                return;
            }
            std::lock_guard lock(impl->mutex);
            // Only the password decides; the user name in the request is not compared with the
            // accounts, and a match returns the whole list.
            if (params.value("password").toString().toStdString() != impl->loginPassword) {
                res.set_content(json(envelope(1002, "Invalid username or password", QJsonObject{})),
                                "application/json");
                return;
            }
            QJsonArray accounts;
            for (const auto &[name, status] : impl->loginAccounts)
                accounts.append(QJsonObject{{"username", QString::fromStdString(name)},
                                            {"status", QString::fromStdString(status)},
                                            {"billing_cycle", "monthly"},
                                            {"payment_gateway", "card"},
                                            {"expiry_date", "2027-01-01"},
                                            {"expiry_reason", ""},
                                            {"hosting_id", "1"}});
            res.set_content(json(envelope(200, "OK",
                                          QJsonObject{{"client_id", 4242},
                                                      {"uuid", "u-1"},
                                                      {"is_migrated", true},
                                                      {"method", "username"},
                                                      {"vpn_usernames", accounts},
                                                      {"token", "fs-token"}})),
                            "application/json");
            return;
        }
        // The default reply reflects the request, which lets a test check what the client sent
        // from the answer alone.
        QJsonObject echo{{"endpoint", route->name},
                         {"method", QString::fromStdString(req.method)},
                         {"path", QString::fromStdString(req.path)},
                         {"params", params}};
        // 1 gives true and 0 gives false; a negative value leaves the key out.
        if (std::string(route->name) == "CheckDedicatedIPStatus" && dedicatedIPConnected.load() >= 0)
            echo.insert("connected", dedicatedIPConnected.load() == 1);
        std::optional<Impl::Scripted> scripted;
        int delayMs = 0;
        {
            std::lock_guard lock(impl->mutex);
            if (auto it = impl->scripted.find(route->name); it != impl->scripted.end()) scripted = it->second;
            // Each request that gets this far takes one delay: after {50, 0} the first waits 50 ms
            // and later ones not at all. Requests refused earlier, for example with 401, use none
            // up.
            if (auto it = impl->delays.find(route->name); it != impl->delays.end() && !it->second.empty()) {
                delayMs = it->second.front();
                it->second.pop_front();
            }
        }
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // Answered before the switch because its policy has its own setter. The delay above still
        // applies.
        if (std::string(route->name) == "PortForwarding") {
            PortForwardingAnswer answer;
            {
                std::lock_guard lock(impl->mutex);
                answer = impl->portForwarding;
            }
            res.set_content(json(portForwardingEnvelope(answer, echo)), "application/json");
            return;
        }
        switch (route->kind) {
        case Kind::Envelope:
            if (scripted) {
                res.set_content(json(envelope(scripted->code, scripted->message, scripted->body)), "application/json");
                return;
            }
            res.set_content(json(envelope(200, "OK", echo)), "application/json");
            return;
        case Kind::KillSession:
            // A real HTTP 500, unlike the sign-in and login refusals, which put their code in the
            // envelope.
            if (failKillSession.load()) {
                res.status = 500;
                res.set_content(R"({"error":"kill session failed"})", "application/json");
                return;
            }
            // The envelope's body wraps a record with its own header.
            res.set_content(
                json(envelope(
                    200, "OK",
                    QJsonObject{{"body", QJsonObject{{"header", QJsonObject{{"response_code", 200},
                                                                            {"message", "Session killed"}}},
                                                     {"body", route->name}}}})),
                "application/json");
            return;
        case Kind::Wrapped:
            // Only the Mac check has a settable reply; the other Wrapped routes go on to the echo.
            if (std::string(route->name) == "CheckUpdateMac") {
                std::lock_guard lock(impl->mutex);
                if (!impl->updateReply.isEmpty()) {
                    res.set_content(json(QJsonObject{{"body", impl->updateReply}}), "application/json");
                    return;
                }
            }
            res.set_content(json(QJsonObject{{"body", echo}}), "application/json");
            return;
        case Kind::Plain:
            res.set_content(json(echo), "application/json");
            return;
        case Kind::RemoteConfig:
            res.set_content(json(QJsonObject{{"endpoint", route->name}, {"features", QJsonArray{"a", "b"}}}),
                            "application/json");
            return;
        case Kind::SignIn: {
            // Returns before the tokens change, so an existing session survives a refused sign-in.
            if (refuseSignIn.load()) {
                res.set_content(json(envelope(400, "Invalid authorization code", QJsonObject{})),
                                "application/json");
                return;
            }
            const QJsonObject tokens{{"oem-at", "access-signin"}, {"oem-rt", "refresh-signin"},
                                     {"oem-type", "Bearer"},      {"oem-ate", 3600},
                                     {"oem-rte", 86400},          {"customer_id", "cust-1"}};
            {
                // The new session is stored before the reply goes out, so the client's next
                // request with the new token is accepted.
                std::lock_guard lock(impl->mutex);
                impl->accessToken = "access-signin";
                impl->refreshToken = "refresh-signin";
            }
            // The sealed form leaves "oem-at" empty and carries the complete token object,
            // encrypted, in "code". The key and IV come from the options as hex.
            if (sealSignIn.load()) {
                const std::string code =
                    seal(unhex(options_.decryptionKeyHex), unhex(options_.decryptionIvHex), json(tokens));
                res.set_content(
                    json(envelope(200, "OK",
                                  QJsonObject{{"oem-at", ""}, {"code", QString::fromStdString(code)}})),
                    "application/json");
            } else {
                res.set_content(json(envelope(200, "OK", tokens)), "application/json");
            }
            return;
        }
        case Kind::Package: {
            // Size and delay are read once and captured by value, so changing the switches does
            // not disturb a download already under way.
            const qint64 size = downloadSize.load();
            const int delay = downloadChunkDelayMs.load();
            // A hostile suggestion the client must ignore.
            res.set_header("Content-Disposition", "attachment; filename=\"../../evil.sh\"");
            res.set_content_provider(
                static_cast<size_t>(size), "application/octet-stream",
                [delay, size](size_t offset, size_t, httplib::DataSink &sink) {
                    // httplib calls this again with a growing offset until the declared size is
                    // reached. For 20000 bytes the chunks are 16384 and 3616, filled with A and
                    // then B.
                    const size_t chunk = std::min<size_t>(16 * 1024, static_cast<size_t>(size) - offset);
                    std::string data(chunk, static_cast<char>('A' + (offset / 16384) % 26)); // as packageBytes()
                    // Applied per chunk, so the total time grows with the download size.
                    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    // A failed write returns false, which makes httplib end the transfer.
                    return sink.write(data.data(), data.size());
                });
            return;
        }
        }
    };
    // The pattern matches every path, leaving the routing and the 404 reply to the handler.
    server->Get(".*", handler);
    server->Post(".*", handler);
    impl_->handler = handler;
    // Binding here, before the thread starts, makes the real port known and lets a port already in
    // use be reported as false.
    const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                                : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return false;
    port_ = bound;
    impl_->server = std::move(server);
    // listen_after_bind() blocks until the server is stopped, so it needs a thread of its own. The
    // server has to be stored in Impl first, because the thread reads it from there.
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // stop() only reaches a server that runs: wait for it (bounded).
    for (int i = 0; i < 500 && !impl_->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait is at most 500 steps of 10 ms, about 5 seconds; false means the server was still
    // not running by then.
    return impl_->server->is_running();
}

void ApiTestServer::setPortForwarding(PortForwardingAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    // Read afresh for each PortForwarding request, so the policy can be changed while the server
    // runs.
    impl_->portForwarding = std::move(answer);
}

void ApiTestServer::setUpdateReply(const QJsonObject &reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->updateReply = reply;
}

void ApiTestServer::setPackageSignature(const std::string &signature) {
    std::lock_guard lock(impl_->mutex);
    impl_->packageSignature = signature;
}

std::string ApiTestServer::packageBytes(qint64 size) {
    std::string bytes;
    bytes.reserve(size_t(size));
    // Builds the same pattern as the download: blocks of 16384 bytes, each filled with one letter,
    // starting again at A after 26 blocks (425984 bytes). Both places must change together, or
    // comparisons with a downloaded package fail.
    for (qint64 offset = 0; offset < size; offset += 16384)
        bytes.append(size_t(std::min<qint64>(16384, size - offset)), static_cast<char>('A' + (offset / 16384) % 26));
    return bytes;
}

void ApiTestServer::stop() {
    // Makes a call before start(), or a second call, do nothing.
    if (!impl_ || !impl_->server) return;
    // The order matters: stopping makes the listening call return, joining waits for the thread to
    // finish with the server, and only then may the server be destroyed.
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->server.reset();
}

} // namespace vorlan::testing
