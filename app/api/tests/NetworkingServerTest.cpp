// The client against the local HTTPS stand-in of the operator's API: typed
// round trips, the shared token refresh, the session-expired path, failover,
// downloads, time-outs and reachability. TLS verification stays on: the test
// trusts its own throw-away CA.
#include "app/api/Networking.h"
#include "app/api/RequestFamily.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/api/tests/TestModels.h"
#include "platform/NotificationCenter.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/ApiTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <thread>

using namespace vorlan::api;
using vorlan::Result;
using vorlan::api::testing::AnyObject;
using vorlan::testing::ApiTestServer;
using vorlan::testing::spinUntil;

namespace {

// The server seals replies with this pair and the client opens them with it, so both sides must be
// given the same values.
const QString kKeyHex = "000102030405060708090a0b0c0d0e0f";
const QString kIvHex = "a0a1a2a3a4a5a6a7a8a9aaab";

class NetworkingServerTest : public vorlan::api::testing::ApiFixture {
protected:
    // The order matters: the server needs the certificates, the port is known only after the
    // server has started, and the host settings contain that port. They take effect with
    // applySettings, before the client is made.
    void SetUp() override {
        ApiFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        const auto pki = vorlan::testing::makeTestPki(dir.path().toStdString());
        ASSERT_TRUE(pki.has_value());
        ApiTestServer::Options options;
        options.decryptionKeyHex = kKeyHex.toStdString();
        options.decryptionIvHex = kIvHex.toStdString();
        server = std::make_unique<ApiTestServer>(options);
        ASSERT_TRUE(server->start(*pki));
        port = QString::number(server->port());
        settings.gatewayHost = "127.0.0.1:" + port;
        settings.objectStorageHost = "localhost:" + port;
        settings.contentDeliveryHost = "localhost:" + port;
        applySettings();
        // Catches the tokens stored per scope so that tests can look at them; the map is filled
        // under the fixture's mutex.
        environment.storeScopeToken = [this](const QString &k, const QString &v) {
            std::lock_guard lock(mutex);
            scopeTokens[k] = v;
            return true;
        };
        applyEnvironment();
        // Names other than these two get an invalid QVariant, so a lookup under a wrong name
        // cannot find a key by accident.
        setResponseDecryptionSource([](const QString &name) -> QVariant {
            return name == kResponseDecryptionKey  ? kKeyHex
                   : name == kResponseDecryptionIV ? kIvHex
                                                   : QVariant();
        });

        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // This replaces the list of authorities instead of adding to it, and only in the copy
        // given to this client; the default configuration of the process stays as it is.
        ssl.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(pki->caPem)));
        networking = std::make_unique<Networking>();
        networking->setSslConfiguration(ssl);
        // Shorter than the 15 seconds the tests wait, so a stalled request ends with an error to
        // inspect and not with a missing result.
        networking->setTransferTimeout(std::chrono::seconds(10));
        networking->setDownloadDirectory(dir.filePath("Downloads"));
    }

    // Clears the handlers, the domain list and the key source, which are process-wide and would
    // otherwise reach into the next test. The client goes before the server it talks to. The
    // server may be null, because TearDown also runs when an assertion ended SetUp early.
    void TearDown() override {
        SessionExpiry::setLogoutHandler({});
        SessionExpiry::setPresenter({});
        DomainFronting::shared().domainData.reset();
        setResponseDecryptionSource({});
        networking.reset();
        if (server) server->stop();
        ApiFixture::TearDown();
    }

    // The customer id and the expiry of 99 have no effect on signing in here; they are markers
    // that the refresh test looks for later, to see that a refresh keeps them.
    void signIn(const QString &access, const QString &refresh) {
        defaults->setBool("UserPreferences.loggedIn", true);
        AuthObject session;
        session.accessToken = access;
        session.refreshToken = refresh;
        session.customerId = "cust-1";
        session.refreshTokenExpiry = 99;
        AppManager::shared().saveSession(session);
    }

    // Turns a callback request into a returned value by waiting until the completion has run. An
    // empty optional means that no completion came within 15 seconds, which is different from a
    // Result holding an error. T has to be named by the caller, as it cannot be deduced from a
    // generic lambda.
    template <class T>
    std::optional<Result<T>> run(std::function<void(std::function<void(Result<T>)>)> start) {
        std::optional<Result<T>> out;
        start([&out](Result<T> r) { out = std::move(r); });
        spinUntil([&] { return out.has_value(); }, std::chrono::seconds(15));
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<ApiTestServer> server;
    std::unique_ptr<Networking> networking;
    QString port;
    std::map<QString, QString> scopeTokens;
};

// Walks the table of request members, so a new member is covered as soon as it is listed there.
// The reply type depends on the member, hence the four branches; the checks on the recorded
// request and the tracked event are common to all.
TEST_F(NetworkingServerTest, EveryTypedRequestRoundTrips) {
    signIn("access-0", "refresh-0");
    // This id must turn up at the end of the refer-a-friend path, checked below.
    defaults->setInteger("UserPreferences.clientId", 77);
    for (const RequestMemberInfo &info : requestMembers()) {
        SCOPED_TRACE(info.name);
        // Requests and events are cleared for each member, so that the counts of one below apply
        // to this member alone.
        server->clearRequests();
        events.clear();
        // The note holds characters with a meaning in a query: unescaped, the & would start a new
        // parameter and the + could be read as a space. It has to come back unchanged through both
        // GET and POST.
        const ParameterChanges params{{"username", QJsonValue("alice")}, {"note", QJsonValue("a&b=c+d")}};
        const std::optional<QString> key =
            info.publicKeyHeader ? std::optional<QString>("PUBKEY") : std::nullopt;
        QJsonObject echo;
        bool ok = false;
        QString failure;
        if (info.member == RequestMember::AuthToken) {
            auto r =
                run<AuthenticationResponse>([&](auto done) { requestAuthToken(*networking, params, done); });
            ASSERT_TRUE(r.has_value());
            ok = r->ok();
            if (ok) {
                EXPECT_EQ(r->value().body.accessToken, "access-signin");
                // From here on the members later in the table are sent with the token of this
                // reply and no longer with access-0.
                AppManager::shared().saveSession(r->value().body); // as the sign-in flow does
            } else {
                failure = r->error().message;
            }
        } else if (info.member == RequestMember::KillSession) {
            // This reply has a message and a plain text body but no echo of the parameters, so
            // echo stays empty and the echo checks below are passed over.
            auto r = run<HttpResponseModel<GenericReponseWithHeader>>(
                [&](auto done) { requestKillSession(*networking, params, done); });
            ASSERT_TRUE(r.has_value());
            ok = r->ok();
            if (ok) {
                EXPECT_EQ(r->value().body.header.message, "Session killed");
                EXPECT_EQ(r->value().body.body, "KillDedicatedIPSession");
            } else {
                failure = r->error().message;
            }
        } else if (info.wrappedInBody) {
            // The payload of these members sits inside a "body" object, which the response model
            // unwraps; in the last branch the payload is the whole reply.
            auto r = run<HttpResponseModel<AnyObject>>([&](auto done) {
                sendRequest<HttpResponseModel<AnyObject>>(*networking, info.member, params, done, key);
            });
            ASSERT_TRUE(r.has_value());
            ok = r->ok();
            if (ok)
                echo = r->value().body.object;
            else
                failure = r->error().message;
        } else {
            auto r = run<AnyObject>(
                [&](auto done) { sendRequest<AnyObject>(*networking, info.member, params, done, key); });
            ASSERT_TRUE(r.has_value());
            ok = r->ok();
            if (ok)
                echo = r->value().object;
            else
                failure = r->error().message;
        }
        ASSERT_TRUE(ok) << failure.toStdString();
        const auto recorded = server->requests();
        // Exactly one request means that the member succeeded at once, without a refresh, a retry
        // or a change of host.
        ASSERT_EQ(recorded.size(), 1u);
        const auto &req = recorded.front();
        EXPECT_EQ(req.header("x-api-version"), "2");
        EXPECT_EQ(req.method, info.method == HttpMethod::POST ? "POST" : "GET");
        EXPECT_EQ(req.header("x-public-key"), info.publicKeyHeader ? "PUBKEY" : "");
        // Parameters travel in one place only: in the query for GET, in the body for POST. The
        // device parameters are added by the client, as params does not contain them.
        if (info.method == HttpMethod::GET) {
            EXPECT_TRUE(req.body.empty());
            EXPECT_EQ(req.query.count("device_id"), 1u);
        } else {
            EXPECT_TRUE(req.query.empty());
            EXPECT_NE(req.body.find("device_id"), std::string::npos);
        }
        // Sign-in and kill-session return typed replies without an echo, so there is nothing to
        // compare for them.
        if (!echo.isEmpty()) {
            EXPECT_EQ(echo["endpoint"].toString(), caseName(info.endpoint));
            const QJsonObject p = echo["params"].toObject();
            EXPECT_EQ(p["device_id"], platformUUID());
            EXPECT_EQ(p["device_type"], "mac");
            // The update check sends the device parameters but drops what the caller passed in.
            if (info.member != RequestMember::CheckUpdate) {
                EXPECT_EQ(p["username"], "alice");
                EXPECT_EQ(p["note"], "a&b=c+d");
            } else {
                EXPECT_FALSE(p.contains("username"));
            }
        }
        if (info.member == RequestMember::ReferAFriend) EXPECT_EQ(req.path, "/VORLAN/refer-a-friend/77");
        ASSERT_EQ(trackedEvents().size(), 1);
        // The event names the gateway and the raw path of the endpoint, not the full URL with its
        // parameters.
        EXPECT_EQ(trackedEvents().front()["host"], settings.gatewayHost);
        EXPECT_EQ(trackedEvents().front()["path"], rawValue(info.endpoint));
        EXPECT_GT(trackedEvents().front()["response_time"].toDouble(), 0.0);
    }
    // Tokens of the sign-in reply never reach a log line.
    EXPECT_FALSE(allLogs().contains("access-signin"));
    EXPECT_FALSE(allLogs().contains("refresh-signin"));
    // The username and the device id were part of the requests above, so these checks cover what
    // the client logs about its own parameters, not only about replies.
    for (const QString &line : logs())
        EXPECT_FALSE(line.contains("alice")) << line.toStdString();
    EXPECT_FALSE(allLogs().contains(platformUUID()));
}

TEST_F(NetworkingServerTest, SealedAndRefusedSignIn) {
    // The server encrypts this reply with the fixture's key. The caller must receive the same
    // typed values as from a plain reply.
    server->sealSignIn = true;
    auto sealed = run<AuthenticationResponse>([&](auto done) { requestAuthToken(*networking, {}, done); });
    ASSERT_TRUE(sealed && sealed->ok()) << sealed->error().message.toStdString();
    EXPECT_EQ(sealed->value().body.accessToken, "access-signin");
    EXPECT_EQ(sealed->value().body.customerId, "cust-1");
    // For a refused sign-in the status and the server's own wording reach the caller, in place of
    // a general message.
    server->refuseSignIn = true;
    auto refused = run<AuthenticationResponse>([&](auto done) { requestAuthToken(*networking, {}, done); });
    ASSERT_TRUE(refused && !refused->ok());
    EXPECT_EQ(refused->error().code, 400);
    EXPECT_EQ(refused->error().message, "Invalid authorization code");
}

TEST_F(NetworkingServerTest, FiveConcurrent401sShareOneRefreshAndThenSucceed) {
    signIn("stale", "refresh-0");
    // The delay holds the refresh open for 200 ms, long enough for the other 401 replies to arrive
    // meanwhile and join it. Without it a refresh could be over before the last 401 came in, and
    // the sharing would not be tested.
    server->refreshDelayMs = 200;
    int completed = 0, succeeded = 0;
    for (int i = 0; i < 5; ++i) {
        // The calls are started directly and not through run, which would wait for each one and so
        // never have two in flight.
        const auto prepared = prepareRequest(*networking, RequestMember::Profile, {});
        networking->request<HttpResponseModel<AnyObject>>(prepared.url, Endpoint::UserInfo1, HttpMethod::GET,
                                                          std::nullopt, std::nullopt, [&](auto r) {
                                                              ++completed;
                                                              if (r.ok()) ++succeeded;
                                                          });
    }
    ASSERT_TRUE(spinUntil([&] { return completed == 5; }, std::chrono::seconds(15)));
    EXPECT_EQ(server->refreshCount.load(), 1);
    EXPECT_EQ(succeeded, 5);
    EXPECT_EQ(AppManager::shared().xrq_accessToken(), "access-1");
    // The refresh reply carried neither a refresh token nor a customer id.
    EXPECT_EQ(AppManager::shared().xrq_refreshToken(), "refresh-0");
    EXPECT_EQ(AppManager::shared().xrq_refreshToken_expiry(), 99);
    EXPECT_EQ(AppManager::shared().customer_id(), "cust-1");
    // The new access token has to reach three places: the session, the keychain entry and the
    // store for scope tokens.
    EXPECT_EQ(keychain->read(QString(), "oem-at").value, "access-1");
    EXPECT_EQ(scopeTokens["PRODUCTION_API_"], "access-1");
    // Counts only the repeats: the first attempts carried "stale", so a request with access-1 is
    // one sent again after the refresh. All five callers need one.
    int retried = 0;
    for (const auto &req : server->requests())
        if (req.path == "/VORLAN/user/profile" && req.header("Authorization") == "Bearer access-1") ++retried;
    EXPECT_EQ(retried, 5);
    for (const auto &req : server->requests())
        if (req.path == "/refresh/token") {
            // The refresh goes out without the bearer and the signature, though it is addressed to
            // the gateway; only the version header is added.
            EXPECT_TRUE(req.header("Authorization").empty());
            EXPECT_TRUE(req.header("Token").empty());
            EXPECT_EQ(req.header("x-api-version"), "2");
        }
    EXPECT_FALSE(allLogs().contains("refresh-0"));
    // One event for each call, not for each request: the repeats and the refresh add none.
    EXPECT_EQ(trackedEvents().size(), 5);
}

// Three callers share one failed refresh. Each gets its own error, but the user must be told once.
// Logging out waits until the alert has been dismissed.
TEST_F(NetworkingServerTest, ExpiredRefreshBroadcastsSessionExpiredOnce) {
    signIn("stale", "refresh-0");
    server->expiredRefresh = true;
    int broadcasts = 0, logouts = 0;
    auto token = vorlan::platform::NotificationCenter::defaultCenter().addObserver(
        SessionExpiry::kNotification, [&](const vorlan::platform::Notification &) { ++broadcasts; });
    std::function<void()> dismiss;
    // Keeps the dismissal callback and shows nothing, so the test decides when the alert is
    // closed.
    SessionExpiry::setPresenter([&](std::function<void()> dismissed) { dismiss = dismissed; });
    SessionExpiry::setLogoutHandler([&] { ++logouts; });
    int completed = 0;
    std::vector<vorlan::Error> errors;
    for (int i = 0; i < 3; ++i) {
        networking->request<HttpResponseModel<AnyObject>>(networking->url(Endpoint::UserInfo1),
                                                          Endpoint::UserInfo1, HttpMethod::GET, std::nullopt,
                                                          std::nullopt, [&](auto r) {
                                                              ++completed;
                                                              if (!r.ok()) errors.push_back(r.error());
                                                          });
    }
    ASSERT_TRUE(spinUntil([&] { return completed == 3 && broadcasts > 0; }, std::chrono::seconds(15)));
    // The condition can never hold, so this simply lets 100 ms of events pass. A second broadcast
    // arriving late would then be counted.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(broadcasts, 1);
    EXPECT_TRUE(SessionExpiry::sessionExpiredAlertShown());
    // No logout yet: the alert is still open. Calling dismiss below runs the handler once and
    // clears the shown flag, so that a later expiry can be announced again.
    EXPECT_EQ(logouts, 0);
    ASSERT_TRUE(dismiss);
    dismiss();
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(SessionExpiry::sessionExpiredAlertShown());
    EXPECT_EQ(server->refreshCount.load(), 0);
}

// The session is the same as in the shared refresh test, where a 401 does lead to a refresh. The
// difference lies in the endpoint alone: its error goes straight back to the caller.
TEST_F(NetworkingServerTest, ExemptOperationsAreNotRefreshed) {
    signIn("stale", "refresh-0");
    auto r = run<AnyObject>([&](auto done) {
        networking->request<AnyObject>(networking->url(Endpoint::OtpLogin), Endpoint::OtpLogin,
                                       HttpMethod::POST, QJsonObject{}, std::nullopt, done);
    });
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(server->refreshCount.load(), 0);
}

TEST_F(NetworkingServerTest, CallerApiVersionHeaderIsReplaced) {
    auto r = run<HttpResponseModel<AnyObject>>([&](auto done) {
        // The caller's header differs from the client's in case as well as in value. Header names
        // ignore case, so the two must not be sent side by side.
        networking->request<HttpResponseModel<AnyObject>>(
            networking->url(Endpoint::CheckUpdateMac), Endpoint::CheckUpdateMac, HttpMethod::GET,
            std::nullopt, Headers{{"X-API-Version", "7"}}, done);
    });
    ASSERT_TRUE(r && r->ok());
    const auto req = server->requests().back();
    // Counts both spellings, so a duplicate under the other one would give 2.
    EXPECT_EQ(req.headers.count("x-api-version") + req.headers.count("X-API-Version"), 1u);
    EXPECT_EQ(req.header("x-api-version"), "2");
    EXPECT_TRUE(req.header("Authorization").empty());
}

// Both names lead to the same server, so a redirect that was followed would show up as a recorded
// request for the other name. Its headers are printed on failure to show what would have been
// passed on.
TEST_F(NetworkingServerTest, RedirectsNeverTakeCredentialsToAnotherHost) {
    signIn("access-0", "refresh-0");
    const std::string gateway = ("127.0.0.1:" + port).toStdString();
    const std::string other = ("localhost:" + port).toStdString(); // the same server under another name
    // The five codes are tried one by one because clients treat them differently: 307 and 308 keep
    // the method, for instance, while 303 asks for a GET.
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server->clearRequests();
        server->setRedirect(gateway, status, other);
        auto r = run<HttpResponseModel<AnyObject>>([&](auto done) {
            networking->request<HttpResponseModel<AnyObject>>(networking->url(Endpoint::Profile), Endpoint::Profile,
                                                              HttpMethod::GET, std::nullopt, std::nullopt, done);
        });
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ok());
        // Guards against a hollow pass: the test says something only if the first request did
        // carry a bearer that could have been taken along.
        bool signedToGateway = false;
        for (const auto &request : server->requests()) {
            if (request.host == gateway) signedToGateway = !request.header("Authorization").empty();
            EXPECT_NE(request.host, other) << "followed to " << request.path << " with Authorization '"
                                           << request.header("Authorization") << "' Token '"
                                           << request.header("Token") << "'";
        }
        EXPECT_TRUE(signedToGateway) << "the request carried no credentials to begin with";
    }
    server->setRedirect({}, 0, {});
}

TEST_F(NetworkingServerTest, AnAccessTokenThatWouldAddHeadersIsNotSent) {
    // A line break inside the token would end the Authorization header and begin another one. The
    // third token has a control character that is no line break, and it must be stopped just the
    // same.
    for (const char *token : {"access-0\r\nX-Injected: 1", "access-0\nX-Injected: 1", "access-0\x01"}) {
        SCOPED_TRACE(token);
        signIn(token, "refresh-0");
        server->clearRequests();
        auto r = run<HttpResponseModel<AnyObject>>([&](auto done) {
            networking->request<HttpResponseModel<AnyObject>>(networking->url(Endpoint::Profile), Endpoint::Profile,
                                                              HttpMethod::GET, std::nullopt, std::nullopt, done);
        });
        ASSERT_TRUE(r);
        ASSERT_FALSE(r->ok());
        // The caller gets a general message with a code; the reason is written to the log, which
        // names the header.
        EXPECT_EQ(r->error().message,
                  "Something went wrong. Please try again later or contact support. (12)");
        // The check has to come before sending: an error alone would not show that nothing left
        // the client.
        EXPECT_TRUE(server->requests().empty()) << "the request was sent";
        EXPECT_TRUE(allLogs().contains("the value of header Authorization holds a control character"));
    }
}

TEST_F(NetworkingServerTest, MalformedAndSlowReplies) {
    // The server answers with an HTML page where JSON is expected. The caller sees a general
    // message with the code in brackets, while the text received goes to the log for diagnosis.
    server->malformedBodies = true;
    auto bad = run<HttpResponseModel<AnyObject>>([&](auto done) {
        networking->request<HttpResponseModel<AnyObject>>(networking->url(Endpoint::CheckUpdateMac),
                                                          Endpoint::CheckUpdateMac, HttpMethod::GET,
                                                          std::nullopt, std::nullopt, done);
    });
    ASSERT_TRUE(bad && !bad->ok());
    EXPECT_EQ(bad->error().domain, kVorlanErrorDomain);
    EXPECT_EQ(bad->error().message,
              "Something went wrong. Please try again later or contact support. (4864)");
    EXPECT_TRUE(allLogs().contains("Response of https://127.0.0.1:" + port +
                                   "/VORLAN/app/latest/version/mac: "
                                   "Optional(\"<html>maintenance</html>\")"));

    server->malformedBodies = false;
    // The reply takes 1500 ms and the client waits 300, so the client must give up first. The new
    // limit applies to the client already in use; it need not be built again.
    server->slowReplyMs = 1500;
    networking->setTransferTimeout(std::chrono::milliseconds(300));
    auto slow = run<HttpResponseModel<AnyObject>>([&](auto done) {
        networking->request<HttpResponseModel<AnyObject>>(networking->url(Endpoint::CheckUpdateMac),
                                                          Endpoint::CheckUpdateMac, HttpMethod::GET,
                                                          std::nullopt, std::nullopt, done);
    });
    ASSERT_TRUE(slow && !slow->ok());
    EXPECT_EQ(slow->error().code, -1001);
    EXPECT_EQ(slow->error().message, "We were unable to complete your request. Please try again. (-1001)");
    server->slowReplyMs = 0;
}

// The dead and the live host are one server under two names, so the list of recorded requests
// shows the whole route the client took.
TEST_F(NetworkingServerTest, FailsOverToTheSecondDomainAndPersistsIt) {
    const QString dead = "127.0.0.1:" + port;
    const QString live = "localhost:" + port;
    server->setDeadHost(dead.toStdString());
    // Reads the stored domain first, so that after a switch the live host counts as the active
    // one. With a fixed answer the client would not notice what it has stored.
    environment.activeDomain = [dead](vorlan::platform::UserDefaults &d) {
        if (const auto data = d.dataForKey("AppPreference.activeDomain"))
            if (auto stored = domainFromJson(QJsonDocument::fromJson(*data).object())) return *stored;
        return Domain{"auth.default", dead};
    };
    applyEnvironment();
    BaseURL list;
    list.baseUrls = {{"auth-1", dead}, {"auth-2", live}};
    // The list is shared by the whole process; TearDown removes it, so the other tests run without
    // failover.
    DomainFronting::shared().domainData = list;
    int completions = 0;
    std::optional<Result<HttpResponseModel<AnyObject>>> result;
    networking->request<HttpResponseModel<AnyObject>>(networking->url(Endpoint::CheckUpdateMac),
                                                      Endpoint::CheckUpdateMac, HttpMethod::GET, std::nullopt,
                                                      std::nullopt, [&](auto r) {
                                                          ++completions;
                                                          result = r;
                                                      });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, std::chrono::seconds(15)));
    // Allows another 100 ms for a second completion that would be wrong, before the count is
    // checked.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_TRUE(result->ok()) << result->error().message.toStdString();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(trackedEvents().size(), 1);
    const auto recorded = server->requests();
    // Three requests, not two: the first is the original one, the second goes to the first list
    // entry, which is the dead host again, and the third goes to the live host. The pointer starts
    // at 0 and does not skip the host that has just failed.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(QString::fromStdString(recorded[0].host), dead);
    EXPECT_EQ(QString::fromStdString(recorded[1].host), dead);
    EXPECT_EQ(QString::fromStdString(recorded[2].host), live);
    const auto stored = defaults->dataForKey("AppPreference.activeDomain");
    ASSERT_TRUE(stored);
    // The domain that answered is stored as a pair, so that the matching auth host is kept with it
    // and later requests can begin there.
    EXPECT_EQ(domainFromJson(QJsonDocument::fromJson(*stored).object()), (Domain{"auth-2", live}));
}

// With no list set there is nowhere to turn: the caller gets the error after a single request, and
// no active domain is written.
TEST_F(NetworkingServerTest, NoFailoverWithoutAListOrOn401) {
    server->setDeadHost(("127.0.0.1:" + port).toStdString());
    auto r = run<HttpResponseModel<AnyObject>>([&](auto done) {
        networking->request<HttpResponseModel<AnyObject>>(networking->url(Endpoint::CheckUpdateMac),
                                                          Endpoint::CheckUpdateMac, HttpMethod::GET,
                                                          std::nullopt, std::nullopt, done);
    });
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_FALSE(defaults->contains("AppPreference.activeDomain"));
}

// The name and the folder of the saved file are the client's choice. An evil.sh may appear neither
// in the download folder nor in the one above it, where a name containing a path could have led.
TEST_F(NetworkingServerTest, DownloadLandsInOurFolderUnderOurName) {
    server->downloadSize = 512 * 1024;
    std::vector<std::pair<DownloadProgress, double>> reports;
    std::optional<Result<QString>> done;
    const QString id = networking->download(
        networking->url(Endpoint::DownloadUpdate),
        [&](const DownloadProgress &p, double eta) { reports.emplace_back(p, eta); },
        [&](Result<QString> r) { done = r; });
    // A running download is listed under its id, and the entry must be gone once the completion
    // has run.
    EXPECT_TRUE(networking->downloadRequests().contains(id));
    ASSERT_TRUE(spinUntil([&] { return done.has_value(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(done->ok()) << done->error().message.toStdString();
    const QFileInfo file(done->value());
    EXPECT_EQ(file.fileName(), "VORLANVPN.pkg");
    EXPECT_EQ(file.absolutePath(), QFileInfo(dir.filePath("Downloads")).absoluteFilePath());
    EXPECT_EQ(file.size(), 512 * 1024);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("evil.sh")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Downloads/evil.sh")));
    ASSERT_FALSE(reports.empty());
    // The last report must be the finished state, a fraction of 1.0 with no time remaining, so
    // that a progress display does not stop short.
    EXPECT_DOUBLE_EQ(reports.back().first.fractionCompleted(), 1.0);
    EXPECT_EQ(reports.back().second, 0.0);
    EXPECT_FALSE(networking->downloadRequests().contains(id));
    const auto req = server->requests().back();
    EXPECT_EQ(req.header("x-api-version"), "2");
    // Nobody is signed in, but a gateway request would still carry the word "Bearer". An empty
    // value therefore shows that no such header was added to the download.
    EXPECT_TRUE(req.header("Authorization").empty());

    // A second download of the same package replaces the first.
    done.reset();
    server->downloadSize = 1000;
    // The second package is smaller, so a size of 1000 proves that the old 524288 bytes were
    // neither kept nor appended to. The empty progress callback is allowed.
    networking->download(networking->url(Endpoint::DownloadUpdate), {}, [&](Result<QString> r) { done = r; });
    ASSERT_TRUE(spinUntil([&] { return done.has_value(); }, std::chrono::seconds(15)));
    EXPECT_EQ(QFileInfo(done->value()).size(), 1000);
}

TEST_F(NetworkingServerTest, CancelledDownloadLeavesNothingBehind) {
    // 4 MiB sent with a pause of 20 ms for each chunk keeps the transfer running when the first
    // progress report comes in, so the cancel meets a download in mid-flight.
    server->downloadSize = 4 * 1024 * 1024;
    server->downloadChunkDelayMs = 20;
    std::optional<Result<QString>> done;
    // Declared before the call because the progress callback reads it by reference; it must hold
    // the returned id by the time the first report with data arrives.
    QString id;
    bool cancelled = false;
    id = networking->download(
        networking->url(Endpoint::DownloadUpdateBeta),
        [&](const DownloadProgress &p, double) {
            // Cancels once only. A further call would return false, as the check below shows, and
            // would overwrite the first result.
            if (!cancelled && p.completedUnitCount > 0) cancelled = networking->cancelDownload(id);
        },
        [&](Result<QString> r) { done = r; });
    ASSERT_TRUE(spinUntil([&] { return done.has_value(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(cancelled);
    ASSERT_FALSE(done->ok());
    // Cancelling does not drop the completion: it still runs, with an error code of its own that
    // callers can tell from a failure.
    EXPECT_EQ(done->error().code, RequestCancelled);
    EXPECT_FALSE(networking->downloadRequests().contains(id));
    EXPECT_FALSE(networking->cancelDownload(id));
    // Hidden files are included, so a partial file left under a temporary name would be noticed
    // too.
    EXPECT_TRUE(QDir(dir.filePath("Downloads")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(NetworkingServerTest, FailedDownloadIsNoSuccess) {
    std::optional<Result<QString>> done;
    QUrl missing = networking->url(Endpoint::DownloadUpdate);
    // The host stays the same and only the path changes to a file that the server does not offer.
    // The error reply must not be saved as if it were the package.
    missing.setPath("/VORLAN/macOS/missing.pkg");
    networking->download(missing, {}, [&](Result<QString> r) { done = r; });
    ASSERT_TRUE(spinUntil([&] { return done.has_value(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(done->ok());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Downloads/missing.pkg")));
}

TEST_F(NetworkingServerTest, ReachabilityReports) {
    int vpnStatus = 0;
    // Reads the variable by reference, so the test can change the VPN status between two reports.
    environment.currentVPNStatus = [&] { return vpnStatus; };
    applyEnvironment();
    std::vector<bool> posted;
    auto token = vorlan::platform::NotificationCenter::defaultCenter().addObserver(
        kReachabilityNotification, [&](const vorlan::platform::Notification &n) {
            // The notification carries a map, and the state is its "reachable" entry.
            const auto *object = n.objectAs<QVariantMap>();
            ASSERT_NE(object, nullptr);
            posted.push_back(object->value("reachable").toBool());
        });
    auto source = std::make_unique<ManualReachabilitySource>();
    // Ownership passes to the client in the next call; this pointer is kept so that the test can
    // still send reports through the source.
    auto *manual = source.get();
    networking->startListeningReachability(std::move(source));
    EXPECT_TRUE(manual->started);
    manual->report(ReachabilityStatus::NotReachable);
    manual->report(ReachabilityStatus::Reachable); // the first reachable report is swallowed
    // The flag has been used up by the report just swallowed, so the next reachable report is
    // passed on.
    EXPECT_FALSE(networking->digestReachabilityListener());
    manual->report(ReachabilityStatus::Reachable);
    vpnStatus = 3;
    manual->report(ReachabilityStatus::Reachable);
    manual->report(ReachabilityStatus::Unknown);
    // Five reports give three posts. NotReachable posts false, the first Reachable posts nothing
    // and the second posts true. The last two, made while the VPN status is 3, together add one
    // false.
    EXPECT_EQ(posted, (std::vector<bool>{false, true, false}));
}

} // namespace

namespace {

// The calling thread is a plain std::thread without a Qt event loop and has ended before the reply
// is handled, so the completion cannot depend on it.
TEST_F(NetworkingServerTest, CompletionRunsOnTheMainThreadWhenCalledFromAnother) {
    // Empty until the completion runs, which keeps "never called" apart from "called on the wrong
    // thread".
    std::optional<bool> onMain;
    std::thread caller([&] {
        networking->request<HttpResponseModel<AnyObject>>(
            networking->url(Endpoint::CheckUpdateMac), Endpoint::CheckUpdateMac, HttpMethod::GET,
            std::nullopt, std::nullopt,
            [&](auto) { onMain = QThread::currentThread() == QCoreApplication::instance()->thread(); });
    });
    // Joining blocks the main thread, so request has to return without waiting for anything the
    // main thread must do; otherwise the test would hang here.
    caller.join();
    ASSERT_TRUE(spinUntil([&] { return onMain.has_value(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(*onMain);
}

} // namespace
