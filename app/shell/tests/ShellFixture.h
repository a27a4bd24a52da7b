/*
 * Gives a shell test its own in-memory defaults and keychain, installed as the process-wide ones
 * before the test and exchanged for the earlier ones afterwards. Over them it builds the user, the
 * preferences and a fake VPN control, and packs these into the environment from which the shell's
 * controllers are made. The fake counts requests and connects nothing, so a test sets its status,
 * drives the shell and reads the counts. The environment's callbacks hold the fixture itself, so
 * they must not be called once the test has ended.
 */
#pragma once
// Fresh in-memory stores and a scriptable connect road for shell tests.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/shell/ShellControllers.h"
#include "app/shell/VpnControl.h"
#include "app/ui/AlertPresenter.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace vorlan::shell::test_support {

class FakeVpnControl : public VpnControl {
public:
    // The tests set this by hand; the fake's own methods leave it alone, so it still reads 3 after
    // a disconnect(). The tray toggle's table treats 0 and 1 as idle, 2 as connecting, 3 as
    // connected, 4 as pausing and 5 as paused.
    int status = 1;
    int disconnects = 0, cancels = 0, reconnects = 0, recommendedFetches = 0;
    std::vector<foundation::LastConnection> connects;
    std::optional<Error> connectError;

    int currentStatus() const override { return status; }
    void disconnect() override { ++disconnects; }
    void cancel() override { ++cancels; }
    void reconnect() override { ++reconnects; }
    void fetchRecommendedLocation() override { ++recommendedFetches; }
    // Answers before returning, on the caller's thread, with connectError, which is empty unless a
    // test fills it.
    void connect(const foundation::LastConnection &context, ErrorHandler onError) override {
        connects.push_back(context);
        if (onError) onError(connectError);
    }
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The earlier stores are saved before they are replaced, and the replacements are in place
        // before rebuild() makes objects over them.
        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        // The version 2.9 and the store version 4 appear again in shellEnvironment(); change both
        // places together.
        info = QVariantMap{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.9")},
                           {QStringLiteral("CFBundleVersion"), QStringLiteral("57")},
                           {QStringLiteral("Data Store Version"), qint64(4)}};
        rebuild();
    }
    void TearDown() override {
        platform::UserDefaults::setStandard(savedDefaults_);
        platform::KeychainBackend::setShared(savedKeychain_);
    }
    // Makes new objects over the same defaults, much like a restart of the program. Pointers taken
    // earlier keep the old objects, and user comes first because preference is made from it.
    void rebuild() {
        user = std::make_shared<foundation::User>(defaults);
        appPreferences = std::make_shared<foundation::AppPreferences>(
            defaults, platform::Keychain(QStringLiteral("AppPreferences")), foundation::BundleConfig(info));
        preference = std::make_shared<foundation::PreservedPreferences>(defaults, *user);
    }

    QVariantMap info;
    // The shell's collaborators over this fixture's stores and fake VPN.
    std::shared_ptr<ShellEnvironment> shellEnvironment(std::shared_ptr<ui::AlertPresenter> alerts) {
        auto env = std::make_shared<ShellEnvironment>();
        env->alerts = std::move(alerts);
        env->preference = preference;
        // Reads the fixture's members when a model is made, not now, so a test may replace vpn or
        // call rebuild() after building the environment.
        env->modelCollaborators = [this] {
            InitialModel::Collaborators c;
            c.appPreferences = appPreferences;
            c.preference = preference;
            c.user = user;
            c.vpn = vpn;
            c.runningVersion = QStringLiteral("2.9");
            c.bundleDataStoreVersion = 4;
            return c;
        };
        env->menuCollaborators = [this] {
            StatusMenuModel::Collaborators c;
            c.vpn = vpn;
            c.appDefaults = defaults;
            return c;
        };
        return env;
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<foundation::User> user;
    std::shared_ptr<foundation::AppPreferences> appPreferences;
    std::shared_ptr<foundation::PreservedPreferences> preference;
    std::shared_ptr<FakeVpnControl> vpn = std::make_shared<FakeVpnControl>();

private:
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
};

} // namespace vorlan::shell::test_support
