/*
 * Runs the API server under a fresh certificate authority and hands out settings and a client that
 * reach it. start() makes the certificates in the temporary folder and then starts the server, so
 * host() and what builds on it, pointAt() and makeCurrent(), need a successful start() first to
 * carry a real port. The optional pki_ tells trusting() whether there is an authority to add yet.
 */
#include "testing/apiserver/LocalApi.h"

#include "app/api/AppManager.h"

#include <QSslCertificate>

namespace vorlan::testing {

LocalApi::LocalApi(ApiTestServer::Options options) : server_(std::make_unique<ApiTestServer>(std::move(options))) {}

LocalApi::~LocalApi() {
    // The client goes first, while the server it may still hold connections to is running.
    networking_.reset();
    server_->stop();
}

bool LocalApi::start() {
    if (!dir_.isValid()) return false;
    pki_ = makeTestPki(dir_.path().toStdString());
    if (!pki_ || !server_->start(*pki_)) return false;
    // A client taken before the start learns the authority now.
    if (networking_) networking_->setSslConfiguration(trusting());
    return true;
}

QString LocalApi::host() const {
    return QStringLiteral("127.0.0.1:%1").arg(server_->port());
}

void LocalApi::pointAt(api::ApiSettings &settings) const {
    settings.gatewayHost = host();
    settings.objectStorageHost = host();
    settings.contentDeliveryHost = host();
}

void LocalApi::makeCurrent() const {
    api::ApiSettings settings = api::ApiSettings::builtIn();
    pointAt(settings);
    // Both setters act on the whole process, and the destructor does not put the earlier values
    // back.
    api::ApiSettings::setCurrent(settings);
    api::ApiEnvironment::setCurrent(fixedApiEnvironment());
}

QSslConfiguration LocalApi::trusting(QSslConfiguration base) const {
    // Before start() the base comes back unchanged; afterwards the authority is appended, so those
    // already trusted stay.
    if (pki_)
        base.setCaCertificates(base.caCertificates() +
                               QSslCertificate::fromData(QByteArray::fromStdString(pki_->caPem)));
    return base;
}

api::Networking &LocalApi::networking() {
    if (!networking_) {
        networking_ = std::make_unique<api::Networking>();
        networking_->setSslConfiguration(trusting());
        networking_->setTransferTimeout(std::chrono::seconds(10));
    }
    return *networking_;
}

void storeAcceptedSession(platform::UserDefaults &defaults) {
    defaults.setBool(QStringLiteral("UserPreferences.loggedIn"), true);
    api::AuthObject session;
    session.accessToken = QStringLiteral("access-0");
    session.refreshToken = QStringLiteral("refresh-0");
    session.customerId = QStringLiteral("cust-1");
    session.refreshTokenExpiry = 99;
    // The flag goes to the given defaults, the tokens to the process-wide AppManager.
    api::AppManager::shared().saveSession(session);
}

api::ApiEnvironment fixedApiEnvironment() {
    api::ApiEnvironment env = api::ApiEnvironment::defaults();
    env.shortVersion = [] { return QStringLiteral("2.1.0"); };
    env.versionAndBuild = [] { return QStringLiteral("2.1.0 (57)"); };
    env.releaseCode = [] { return QStringLiteral("PRODUCTION"); };
    env.applicationIdentifier = [] { return QStringLiteral("com.vorlan.vpn.mac"); };
    env.preferredLanguageCode = [] { return QStringLiteral("en"); };
    env.trackApiResponseTime = [](const QVariantMap &) {};
    return env;
}

} // namespace vorlan::testing
