/*
 * Gives each API test its own in-memory stores, fixed settings and a fixed environment, installed
 * as the process-wide current ones before the test and replaced afterwards. Log lines and tracked
 * events are collected through callbacks into lists that share one mutex. Tests read them through
 * accessors that return copies, and publish changed settings or environment values with the apply
 * methods.
 */
#pragma once
// Fixture for API client tests: memory stores, a fixed environment and
// captured log lines, all restored afterwards.
#include "app/api/ApiEnvironment.h"
#include "app/api/ApiLog.h"
#include "app/api/ApiSettings.h"
#include "app/api/AppManager.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include <QStringList>
#include <QVariantMap>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace vorlan::api::testing {

class ApiFixture : public ::testing::Test {
protected:
    // The stores are installed before AppManager is reset, so whatever the reset touches through
    // them stays in memory and never reaches the user's real defaults or keychain.
    void SetUp() override {
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        keychain = platform::KeychainBackend::inMemory();
        platform::KeychainBackend::setShared(keychain);
        AppManager::shared().resetForTesting();
        settings = ApiSettings::builtIn();
        ApiSettings::setCurrent(settings);
        environment = ApiEnvironment::defaults();
        environment.shortVersion = [] { return QStringLiteral("2.1.0"); };
        environment.versionAndBuild = [] { return QStringLiteral("2.1.0 (57)"); };
        environment.releaseCode = [] { return QStringLiteral("PRODUCTION"); };
        environment.applicationIdentifier = [] { return QStringLiteral("com.vorlan.vpn.mac"); };
        environment.preferredLanguageCode = [] { return QStringLiteral("en"); };
        // This hook and the log sink below hold a pointer to the fixture and may be called from
        // another thread, hence the lock around each append.
        environment.trackApiResponseTime = [this](const QVariantMap &p) {
            std::lock_guard lock(mutex);
            events.append(p);
        };
        ApiEnvironment::setCurrent(environment);
        setApiLogSink([this](const QString &line) {
            std::lock_guard lock(mutex);
            logLines.append(line);
        });
    }

    // The sink and the environment hook both point at this fixture, so they must be replaced
    // before it is destroyed; a late log line would otherwise be written into a dead object.
    void TearDown() override {
        setApiLogSink({});
        ApiEnvironment::setCurrent(ApiEnvironment::defaults());
        ApiSettings::setCurrent(ApiSettings::builtIn());
        AppManager::shared().resetForTesting();
        platform::KeychainBackend::setShared(nullptr);
        platform::UserDefaults::setStandard(nullptr);
    }

    // SetUp has already published the initial values; a test that edits environment or settings
    // afterwards calls the matching method to publish the change.
    void applyEnvironment() { ApiEnvironment::setCurrent(environment); }
    void applySettings() { ApiSettings::setCurrent(settings); }

    QStringList logs() {
        std::lock_guard lock(mutex);
        return logLines;
    }
    QString allLogs() { return logs().join(QLatin1Char('\n')); }
    QList<QVariantMap> trackedEvents() {
        std::lock_guard lock(mutex);
        return events;
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<platform::KeychainBackend> keychain;
    ApiSettings settings;
    ApiEnvironment environment;
    std::mutex mutex;
    QStringList logLines;
    QList<QVariantMap> events;
};

} // namespace vorlan::api::testing
