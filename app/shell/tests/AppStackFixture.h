#pragma once
// The composed application (shell::Application, as the program builds it)
// against local servers of the stack on loopback: the operator's account
// server (bearer-checked profile, passwords, token refresh), the inventory
// and the analytics ingestion. Nothing here leaves 127.0.0.1.
#include "app/account/OAuthService.h"
#include "app/account/ProfileModel.h"
#include "app/account/screens/SwitchAccount.h"
#include "app/api/ApiEnvironment.h"
#include "app/api/ApiSettings.h"
#include "app/api/AppManager.h"
#include "app/foundation/Localized.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/shell/Application.h"
#include "app/shell/Screens.h"
#include "app/ui/Alert.h"
#include "sdk/KyrelManager.h"
#include "testing/TestSupport.h"
#include "testing/VirtualDisplay.h"
#include "testing/accountserver/AccountTestServer.h"
#include "testing/analytics/IngestionServer.h"
#include "testing/apiserver/TestPki.h"
#include "testing/inventory/InventoryServer.h"
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace vorlan::shell::test_support {

using vorlan::testing::spinUntil;
using namespace std::chrono_literals;

inline constexpr const char *kProfile =
    R"({"client_id":7,"client_name":"Alice","email":"alice@example.com","phone_number":"",
  "signup_date":"2024-01-01","billing_cycle":"monthly","expiry_date":"2030-05-01","status":"active",
  "client_type":"paid","payment_gateway":{"name":"card","recurring_gateway":1,"auto_recurring":1,"sku":"m"},
  "vpn_username":"vpn-alice","is_trial":0})";

// Opens nothing; remembers what it was asked to open.
struct RecordingBrowser : account::URLOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl &url) override {
        opened.push_back(url);
        return true;
    }
};

class AppStackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        pki_ = vorlan::testing::makeTestPki(dir_.path().toStdString());
        ASSERT_TRUE(pki_);
        accounts_.setProfile(kProfile);
        accounts_.requireBearer = true;
        ASSERT_TRUE(accounts_.start(*pki_));
        ASSERT_TRUE(inventory_.start(*pki_));
        ASSERT_TRUE(analytics_.isListening());
        const QString local = QStringLiteral("127.0.0.1:%1");
        const QString ca = QString::fromStdString(pki_->caCertPath);
        // What the run script hands the program; every address is loopback.
        const QMap<QString, QString> settings{
            {"VORLAN_API_GATEWAY_HOST", local.arg(accounts_.port())},
            {"VORLAN_API_OBJECT_STORAGE_HOST", local.arg(accounts_.port())},
            {"VORLAN_API_CONTENT_DELIVERY_HOST", local.arg(accounts_.port())},
            {"VORLAN_API_CA_FILE", ca},
            {"VORLAN_OAUTH_TOKEN_URL", QStringLiteral("https://") + local.arg(accounts_.port())},
            {"VORLAN_OAUTH_IDENTITY_URL", QStringLiteral("http://127.0.0.1:9")},
            {"VORLAN_INVENTORY_URL", inventory_.baseURL()},
            {"VORLAN_INVENTORY_CA_FILE", ca},
            {"VORLAN_ANALYTICS_URL", analytics_.baseUrl().toString()},
            {"VORLAN_ANALYTICS_TOKEN", QStringLiteral("local-stack")},
            {"VORLAN_SUPPORT_HOST", QStringLiteral("https://127.0.0.1:9")},
        };
        for (auto it = settings.begin(); it != settings.end(); ++it)
            qputenv(it.key().toLatin1().constData(), it.value().toUtf8());
        // A second test in this process talks to this test's servers.
        api::ApiSettings::setCurrent(api::ApiSettings::fromEnvironment());
    }

    void TearDown() override {
        application_.reset();
        accounts_.stop();
    }

    // A user signed in on an earlier run: flags and the VPN account in the
    // settings, the tokens in the keychain; nothing in memory yet.
    void signedInOnAnEarlierRun() {
        foundation::User user;
        user.setLoggedIn(true);
        user.setIsUserNotMigratedToFA(false);
        user.setIsUserNotMigratedToEmail(false);
        user.setEmail(QStringLiteral("alice@example.com"));
        user.setVpnUsername(QStringLiteral("vpn-alice"));
        user.setVpnPassword(QStringLiteral("lab-vpn-password"));
        account::VPNAccount alice, bob;
        alice.username = QStringLiteral("vpn-alice");
        alice.status = QStringLiteral("disabled");
        bob.username = QStringLiteral("vpn-bob");
        bob.status = QStringLiteral("active");
        foundation::PreservedPreferences(platform::UserDefaults::standard(), user)
            .setVpnAccounts({alice, bob});
        accounts_.setPassword("vpn-bob", "bob-vpn-password");
        api::AuthObject session;
        session.accessToken = QStringLiteral("stored-access");
        session.refreshToken = QStringLiteral("stored-refresh");
        session.tokenType = QStringLiteral("Bearer");
        session.accessTokenExpiry = QDateTime::currentSecsSinceEpoch() + 3600;
        session.refreshTokenExpiry = QDateTime::currentSecsSinceEpoch() + 7200;
        api::AppManager::shared().saveSession(session);
        api::AppManager::shared().resetForTesting(); // the process ends here
        accounts_.acceptAccessToken("stored-access");
        accounts_.acceptRefreshToken("stored-refresh");
    }

    MainWindowController *launch() {
        ApplicationOptions options;
        options.browser = browser_;
        options.singleInstance = false; // the road test's app may run beside
        if (adjustOptions_) adjustOptions_(options);
        application_ = std::make_unique<Application>(std::move(options));
        if (!application_->launch()) return nullptr;
        return application_->window();
    }

    // Signed in on an earlier run, launched against this test's servers: the
    // window once the dashboard shows, or null.
    MainWindowController *signedInDashboard() {
        signedInOnAnEarlierRun();
        MainWindowController *window = launch();
        if (!window) return nullptr;
        const bool shown = spinUntil(
            [&] {
                for (QWidget *w : window->findChildren<QWidget *>(QStringLiteral("buttonConnect")))
                    if (w->isVisible()) return true;
                return false;
            },
            30s);
        return shown ? window : nullptr;
    }

    // The profile through the app's own client, as its screens fetch it.
    std::optional<Result<account::ProfileResponseModel>> fetchProfile() {
        std::optional<Result<account::ProfileResponseModel>> out;
        account::ProfileModel::make()->fetchProfile(
            [&](Result<account::ProfileResponseModel> reply) { out = std::move(reply); });
        spinUntil([&] { return out.has_value(); }, 20s);
        return out;
    }

    // The dialog of that catalogue name once it shows (a sheet or a window).
    static QMessageBox *visibleDialog(const char *identifier) {
        QMessageBox *dialog = nullptr;
        spinUntil(
            [&] {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    auto *box = qobject_cast<QMessageBox *>(widget);
                    if (box && box->objectName() == QLatin1String(identifier) && box->isVisible())
                        dialog = box;
                    for (auto *child : widget->findChildren<QMessageBox *>(QString::fromLatin1(identifier)))
                        if (child->isVisible()) dialog = child;
                }
                return dialog != nullptr;
            },
            10s);
        return dialog;
    }

    int bearerProfileRequests(const std::string &token) const {
        int count = 0;
        for (const auto &request : accounts_.requests())
            if (request.path == "/VORLAN/user/profile" &&
                request.header("Authorization") == "Bearer " + token)
                ++count;
        return count;
    }

    QTemporaryDir dir_;
    std::optional<vorlan::testing::TestPki> pki_;
    vorlan::testing::AccountTestServer accounts_;
    vorlan::testing::InventoryServer inventory_{vorlan::testing::InventoryOptions{}};
    vorlan::testing::IngestionServer analytics_;
    std::unique_ptr<Application> application_;
    std::shared_ptr<RecordingBrowser> browser_ = std::make_shared<RecordingBrowser>();
    std::function<void(ApplicationOptions &)> adjustOptions_;
};

// The test program's main: the app's files in a folder of this run, under an
// Xvfb when there is one.
inline int appStackMain(int argc, char **argv) {
    // Everything the app keeps goes to a folder of this run.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("VORLAN_DEFAULTS_PATH", QFile::encodeName(home.filePath(QStringLiteral("defaults.json"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    QApplication::setQuitOnLastWindowClosed(false);
    QString noDisplay; // offscreen without an X server
    return vorlan::testing::runOnVirtualDisplay(argc, argv, false, noDisplay);
}

} // namespace vorlan::shell::test_support
