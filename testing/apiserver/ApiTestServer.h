#pragma once
// A local HTTPS stand-in for the operator's API: every operation of the
// client's endpoint table under its path, the token refresh, the sign-in
// exchange (plain or sealed) and the update-package download, with switches
// for the failures the client must survive. Listens on 127.0.0.1 only.
#include "testing/apiserver/TestPki.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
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

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string host;
    std::multimap<std::string, std::string> query; // decoded
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string header(const std::string &name) const;
};

class ApiTestServer {
public:
    struct Options {
        std::string signingKey = "vK7rQ2"; // checks the "Token" header when not empty
        std::string decryptionKeyHex;      // seals the sign-in reply when set with the IV
        std::string decryptionIvHex;
        // When set, decides which bearer tokens hold a session (a gateway
        // that hands its other operations here, the local stack's).
        std::function<bool(const std::string &token)> acceptsToken;
    };

    explicit ApiTestServer(Options options);
    ApiTestServer() : ApiTestServer(Options{}) {}
    ~ApiTestServer();

    // Starts on 127.0.0.1 (port 0 = any free port). False when it cannot.
    bool start(const TestPki &pki, int port = 0);
    void stop();
    int port() const { return port_; }
    // Answers one request as if it had come to this server (after start()).
    void answer(const httplib::Request &request, httplib::Response &response);

    // Session the server accepts; a refresh issues "access-<n>".
    void setTokens(const std::string &access, const std::string &refresh);
    std::string validAccessToken() const;

    // Switches.
    std::atomic<bool> expiredRefresh{false};  // /refresh/token answers 401
    std::atomic<bool> malformedBodies{false}; // every operation answers 200 with HTML
    std::atomic<int> slowReplyMs{0};          // delay before every answer
    std::atomic<int> refreshDelayMs{0};       // extra delay before the refresh answer
    std::atomic<bool> sealSignIn{false};      // sign-in reply carries the sealed "code"
    std::atomic<bool> refuseSignIn{false};    // sign-in reply header 400
    std::atomic<qint64> downloadSize{256 * 1024};
    std::atomic<int> downloadChunkDelayMs{0};
    void setDeadHost(const std::string &hostHeader); // answers 503 to this Host header
    // Answers requests to this Host header with `status` and a Location of the
    // same path and query at `toAuthority` ("host:port"); empty: none.
    void setRedirect(const std::string &hostHeader, int status, const std::string &toAuthority);
    // The detached signature served at "<package path>.sig" (404 while empty).
    void setPackageSignature(const std::string &signature);
    // The update check's reply body ("version", "release_note_url", "app_binary_url", "app_hash");
    // empty: the operation's echo.
    void setUpdateReply(const QJsonObject &reply);
    // The bytes every package path serves (downloadSize of them).
    static std::string packageBytes(qint64 size);
    // "/status/dedicated/ip": "connected" in the body (-1 leaves it out).
    std::atomic<int> dedicatedIPConnected{-1};
    std::atomic<bool> failKillSession{false}; // the kill-session operation answers 500

    // "/user/portforwarding/v3": the account's port-forwarding policy. The
    // body carries the request's echo too; the policy's keys come on top.
    struct PortForwardingAnswer {
        int responseCode = 200;         // the envelope header's code; not 200: no body
        std::string message = "OK";     // the header's message
        bool withBody = true;           // false: header 200 without a body
        std::string status = "active";  // "active", "disabled", "expired" or any other text
        bool openAllPorts = false;
        bool blockAllPorts = false;
        bool blockAllPortsExcept = true;
        std::string ports = "8080, 51413";
        bool withExpiryDate = true;     // false leaves "expiry_date" out
        std::string expiryDate = "2027-06-30";
    };
    void setPortForwarding(PortForwardingAnswer answer);
    // A scripted answer for one enveloped operation (by its name, e.g. "ReferAFriend"):
    // the header's code and message and the body; replaces the echo until cleared.
    void setEnvelopeReply(const std::string &operation, int responseCode, const QString &message,
                          const QJsonValue &body);
    void clearEnvelopeReplies();
    // Delays the answers of one operation (milliseconds, applied per request in order; then none).
    void setReplyDelays(const std::string &operation, std::vector<int> delaysMs);
    // Support tickets ("/ticket/create"): each accepted ticket gets the next
    // number, "VL-1001" first; a non-zero refusal answers with that envelope code.
    std::atomic<int> ticketRefusal{0};
    std::atomic<bool> ticketWithoutNumber{false}; // accepted, but the reply has no "tid"
    // The user-name sign-in check ("/user/login/v3"), once set (before, it
    // echoes like the rest): these VPN accounts (user name, status text) when
    // the password matches, else code 1002; a non-zero refusal answers with
    // that envelope code instead.
    void setLoginAccounts(const std::string &password, std::vector<std::pair<std::string, std::string>> accounts);
    std::atomic<int> loginRefusal{0};
    std::atomic<bool> loginConfigured{false};

    std::atomic<int> refreshCount{0};
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Options options_;
    int port_ = 0;
};

} // namespace vorlan::testing
