/*
 * Builds the environment the account screens run in, so that a test can drive a screen model
 * without a browser, an operator or a running app. The factories create models over the fixture's
 * own stores and API. Effects that would leave the process, such as opening a page or logging out,
 * become strings in the inherited action list, in the order they happen.
 */
#pragma once
// The alert fixture plus an environment for the account screens over the
// same stores, the scripted operator API and the recording presenter.
#include "app/account/screens/AccountScreensEnvironment.h"
#include "app/ui/ControllerRegistry.h"
#include "app/ui/tests/AlertFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vorlan::account::screens::testing {

class ScreensTest : public ui::testing::AlertTest {
public:
    // Without an api both the authentication and the profile model fall back to the scripted one;
    // an api passed in replaces it for both. The lambdas hold the fixture by plain pointer, so the
    // environment and any screen built on it must be gone before the fixture is.
    AccountScreensEnvironment screensEnvironment(std::shared_ptr<AccountApi> api = nullptr) {
        AccountScreensEnvironment e;
        e.makeAuthentication = [this, api] { return makeAuthentication(api); };
        e.makeUser = [this] { return makeUser(); };
        e.makePreferences = [this] { return preferences(); };
        e.makeProfileModel = [this, api] { return ProfileModel::make(api ? api : scripted, makeUser()); };
        e.makeAlert = [this] { return alert(); };
        e.openURL = [this](const QUrl &url) {
            actions << "open:" + url.toString();
            return true;
        };
        e.appendAppParameters = env.appendAppParameters;
        e.accountPage = QUrl("https://vpn.test/#account");
        e.liveChatPage = QUrl("https://op.test/Home/LiveChat?linkId=382");
        e.schedule = env.schedule;
        e.logout = [this] { actions << "logout"; };
        e.storeDataStoreVersion = [this] { actions << "dataStoreVersion"; };
        // The process-wide service, so an opener installed with setURLOpener() also serves screens
        // built from this environment.
        e.oauth = &OAuthService::shared();
        return e;
    }

    QStringList dialogIdentifiers() const {
        QStringList ids;
        for (const auto &p : presenter->requests)
            ids << p.request.identifier;
        return ids;
    }

    // A body that does not decode is recorded as a non-fatal failure and yields a default model,
    // because a function that returns a value cannot use the ASSERT macros.
    static ProfileResponseModel profile(const QString &json) {
        auto decoded = ProfileResponseModel::decode(QJsonDocument::fromJson(json.toUtf8()).object());
        EXPECT_TRUE(decoded.ok());
        return decoded.ok() ? decoded.value() : ProfileResponseModel{};
    }
};

} // namespace vorlan::account::screens::testing
