#pragma once
// Every store test runs on a fresh in-memory user defaults and keychain, and
// on the repository's Info.plist; the process-wide ones come back afterwards.
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QString>
#include <any>
#include <gtest/gtest.h>
#include <vector>

namespace vorlan::foundation::test_support {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedDefaults_ = platform::UserDefaults::standard();
        savedKeychain_ = platform::KeychainBackend::shared();
        defaults = platform::UserDefaults::inMemory();
        keychain = platform::KeychainBackend::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(keychain);
    }
    void TearDown() override {
        observer.reset();
        platform::UserDefaults::setStandard(savedDefaults_);
        platform::KeychainBackend::setShared(savedKeychain_);
    }

    // Records every notification posted from now on; `probe` runs inside
    // the observer (to look at the stores while the notification is handled).
    struct Posted {
        QString name;
        std::any object;
        QVariant probed;
    };
    void recordPosts(std::function<QVariant(const QString &)> probe = {}) {
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            QString(), [this, probe](const platform::Notification &n) {
                posts.push_back({n.name, n.object, probe ? probe(n.name) : QVariant()});
            });
    }
    std::vector<QString> postedNames() const {
        std::vector<QString> names;
        for (const auto &p : posts)
            names.push_back(p.name);
        return names;
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<platform::KeychainBackend> keychain;
    std::vector<Posted> posts;
    platform::ObserverToken observer;

private:
    std::shared_ptr<platform::UserDefaults> savedDefaults_;
    std::shared_ptr<platform::KeychainBackend> savedKeychain_;
};

} // namespace vorlan::foundation::test_support
