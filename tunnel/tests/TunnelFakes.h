/*
 * Records the calls that the code under test makes and answers them with results the test sets
 * beforehand, so the tunnel's logic can be driven without a network or real waiting. A completion
 * that is held back, or a scheduled resume, runs when the test triggers it and not by itself. The
 * records are plain public containers that keep the order of the calls.
 */
#pragma once
// Scripted stand-ins for the system and the OpenVPN client, and a manual clock
// for the automatic resume.
#include "tunnel/OpenVPNClient.h"
#include "tunnel/TunnelSystem.h"
#include "tunnel/VPNStateManager.h"

#include <QStringList>
#include <ostream>
#include <vector>

// Readable QString values in test failure messages.
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}

namespace vorlan::tunnel::testing {

class FakeSystem : public TunnelSystem {
public:
    void apply(const std::optional<TunnelNetworkSettings> &settings, SettingsCompletion completion) override {
        // Recorded before the completion runs, so a completion that looks at `applied` or applies
        // again finds this call already in the list. A deferred completion is queued even when it
        // is empty, so a test must check it before calling it.
        applied.push_back(settings);
        if (deferCompletions)
            pending.push_back(std::move(completion));
        else if (completion)
            completion(failApply);
    }
    void cancelTunnel(const std::optional<ProviderError> &error) override { cancelled.push_back(error); }
    void reassertingChanged(bool reasserting) override { reasserting_.push_back(reasserting); }
    void log(const QString &line) override { logs << line; }
    void exitProcess(int status) override { exits.push_back(status); }

    std::optional<Error> failApply;
    bool deferCompletions = false; // keep completions in `pending` instead of calling them
    std::vector<SettingsCompletion> pending;
    std::vector<std::optional<TunnelNetworkSettings>> applied;
    std::vector<std::optional<ProviderError>> cancelled;
    std::vector<bool> reasserting_;
    QStringList logs;
    std::vector<int> exits;
};

class FakeClient : public OpenVPNClient {
public:
    // Shared between the test and the client through a shared_ptr, so the counts and copies can
    // still be read after the client's owner has destroyed it.
    struct Record {
        OpenVPNClientDelegate *delegate = nullptr;
        std::vector<OpenVPNConfiguration> configurations;
        std::vector<OpenVPNCredentials> credentials;
        int connects = 0;
        int disconnects = 0;
        std::optional<ProviderError> applyError;
        std::optional<ProviderError> credentialsError;
    };
    explicit FakeClient(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    void setDelegate(OpenVPNClientDelegate *delegate) override { record_->delegate = delegate; }
    std::optional<ProviderError> applyConfiguration(const OpenVPNConfiguration &config,
                                                    OpenVPNConfigurationEvaluation *) override {
        // The attempt is recorded even when `applyError` makes it fail; a count of configurations
        // therefore includes the refused ones.
        record_->configurations.push_back(config);
        return record_->applyError;
    }
    std::optional<ProviderError> provideCredentials(const OpenVPNCredentials &credentials) override {
        record_->credentials.push_back(credentials);
        return record_->credentialsError;
    }
    void connect() override { ++record_->connects; }
    void disconnect() override { ++record_->disconnects; }

private:
    std::shared_ptr<Record> record_;
};

class ManualScheduler : public AutoResumeScheduler {
public:
    void schedule(std::chrono::milliseconds delay, std::shared_ptr<platform::WorkItem> item) override {
        scheduled.push_back({delay, std::move(item)});
    }
    // Runs every scheduled item (cancelled ones do nothing), as time passing would.
    void fireAll() {
        // The list is moved out first: an item that schedules again while it runs appends to the
        // emptied list, which would otherwise grow under the loop. Such a new item waits for the
        // next call.
        auto items = std::move(scheduled);
        scheduled.clear();
        for (auto &[delay, item] : items)
            item->perform();
    }
    std::vector<std::pair<std::chrono::milliseconds, std::shared_ptr<platform::WorkItem>>> scheduled;
};

} // namespace vorlan::tunnel::testing
