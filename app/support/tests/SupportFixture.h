/*
 * Runs the support code against a real HTTPS exchange on loopback. SetUp() goes from the base
 * fixture to the stores, the server, the TLS trust, the session and at last the message handler,
 * and each step uses what the earlier ones left behind. The user, the tracker and the models built
 * here all work over the same defaults object, so a value written by one can be read by the
 * others. TearDown() undoes the set-up from the handler back to the base fixture.
 */
#pragma once
// Fixture for the support tests: in-memory stores, the operator API test
// server on loopback reached through the shared API client with a signed-in
// session, a recording analytics client, the API client's log lines and the
// Qt messages, all restored afterwards.
#include "app/api/ApiLog.h"
#include "app/api/ApiSettings.h"
#include "app/api/AppManager.h"
#include "app/api/Networking.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/foundation/analytics/tests/TrackerFixture.h"
#include "app/support/TroubleshootModel.h"
#include "app/ui/AlertPresenter.h"
#include "platform/Keychain.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/ApiTestServer.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <mutex>

namespace vorlan::support::testing {

// A function-local static, because the Qt message handler is a plain function pointer: its lambda
// can't capture the fixture, so it needs a place reachable without one.
inline QStringList &qtMessages() {
    static QStringList messages;
    return messages;
}

class SupportFixture : public api::testing::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        platform::UserDefaults::setStandard(defaults);
        ASSERT_TRUE(dir.isValid());
        pki = vorlan::testing::makeTestPki(dir.path().toStdString());
        ASSERT_TRUE(pki.has_value());
        server = std::make_unique<vorlan::testing::ApiTestServer>();
        ASSERT_TRUE(server->start(*pki));
        // The port is read only after start(), and the host must be in settings before
        // applySettings() is called.
        settings.gatewayHost = QStringLiteral("127.0.0.1:%1").arg(server->port());
        applySettings();
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Appends the test CA to the default ones instead of replacing them; without it the TLS
        // handshake with the loopback server would fail.
        ssl.setCaCertificates(ssl.caCertificates() + QSslCertificate::fromData(QByteArray::fromStdString(pki->caPem)));
        api::Networking::shared().setSslConfiguration(ssl);
        api::Networking::shared().setTransferTimeout(std::chrono::seconds(10));
        // A signed-in session the server accepts.
        defaults->setBool("UserPreferences.loggedIn", true);
        api::AuthObject session;
        session.accessToken = QStringLiteral("access-0");
        session.refreshToken = QStringLiteral("refresh-0");
        session.customerId = QStringLiteral("cust-1");
        session.refreshTokenExpiry = 99;
        api::AppManager::shared().saveSession(session);

        analyticsClient = std::make_shared<analytics::testing::RecordingClient>();
        user = std::make_shared<foundation::User>(defaults);
        tracker = std::make_shared<analytics::EventTracker>(analyticsClient,
                                                            std::make_shared<foundation::AppPreferences>(defaults),
                                                            std::make_shared<foundation::PreservedPreferences>(defaults, *user));
        // The list outlives each test, so it's emptied before the handler starts filling it.
        qtMessages().clear();
        previousHandler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            qtMessages().append(text);
        });
    }
    void TearDown() override {
        // If an ASSERT ended SetUp() early, previousHandler is still null, which makes Qt go back
        // to its default handler; server may be null for the same reason.
        qInstallMessageHandler(previousHandler);
        if (server) server->stop();
        ApiFixture::TearDown();
    }

    // The model over the fixture's stores and the real API client.
    std::unique_ptr<TroubleshootModel> makeTroubleshootModel(LoginCheck check = apiLoginCheck()) {
        TroubleshootModel::Collaborators c;
        c.appPreference = std::make_shared<foundation::AppPreferences>(defaults);
        c.preservedPreference = std::make_shared<foundation::PreservedPreferences>(defaults, *user);
        c.eventTracker = tracker;
        c.user = user;
        c.loginCheck = std::move(check);
        return std::make_unique<TroubleshootModel>(std::move(c));
    }

    // Declared before server, so the directory is deleted after the server object is gone.
    QTemporaryDir dir;
    std::optional<vorlan::testing::TestPki> pki;
    std::unique_ptr<vorlan::testing::ApiTestServer> server;
    std::shared_ptr<analytics::testing::RecordingClient> analyticsClient;
    std::shared_ptr<foundation::User> user;
    std::shared_ptr<analytics::EventTracker> tracker;
    QtMessageHandler previousHandler = nullptr;
};

} // namespace vorlan::support::testing
