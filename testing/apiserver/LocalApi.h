#pragma once
// The API's HTTPS stand-in on loopback with the app's client set up to reach
// it: the host roles pointed at the server, a client trusting its throw-away
// certificate authority, and a session the server accepts.
#include "app/api/ApiEnvironment.h"
#include "app/api/ApiSettings.h"
#include "app/api/Networking.h"
#include "platform/UserDefaults.h"
#include "testing/apiserver/ApiTestServer.h"
#include "testing/apiserver/TestPki.h"

#include <QSslConfiguration>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace vorlan::testing {

class LocalApi {
public:
    explicit LocalApi(ApiTestServer::Options options = {});
    ~LocalApi();

    // Starts the server on 127.0.0.1; false when it cannot (no folder, no PKI, no port).
    bool start();
    ApiTestServer &server() { return *server_; }
    QString host() const; // "127.0.0.1:<port>"
    QString folder() const { return dir_.path(); }
    // The gateway, object-storage and content-delivery roles pointed at the server.
    void pointAt(api::ApiSettings &settings) const;
    // The process's current settings (the built-in ones pointed here) and the
    // fixed request environment.
    void makeCurrent() const;
    // The given configuration also trusting the server's authority.
    QSslConfiguration trusting(QSslConfiguration base = QSslConfiguration::defaultConfiguration()) const;
    // A client of its own that trusts the server, with a 10 s transfer time-out.
    api::Networking &networking();

private:
    QTemporaryDir dir_;
    std::optional<TestPki> pki_;
    std::unique_ptr<ApiTestServer> server_;
    std::unique_ptr<api::Networking> networking_;
};

// Stores the session the server accepts by default ("access-0", "refresh-0") as signing in does.
void storeAcceptedSession(platform::UserDefaults &defaults);

// Fixed version, release, bundle and language values for the requests' parameters.
api::ApiEnvironment fixedApiEnvironment();

} // namespace vorlan::testing
