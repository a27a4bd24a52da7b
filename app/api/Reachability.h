#pragma once
// Network reachability reports (the HTTP client's reachability manager),
// over QNetworkInformation, or fed by a test.
#include <QObject>
#include <atomic>
#include <memory>

namespace vorlan::api {

enum class ReachabilityStatus { Unknown, NotReachable, Reachable };

class ReachabilitySource : public QObject {
    Q_OBJECT
public:
    explicit ReachabilitySource(QObject *parent = nullptr) : QObject(parent) {
        connect(
            this, &ReachabilitySource::statusChanged, this, [this](ReachabilityStatus s) { last_ = int(s); },
            Qt::DirectConnection);
    }
    // Starts reporting; the current status is reported once started.
    virtual void start() = 0;
    // The last status reported (Unknown before the first); any thread.
    ReachabilityStatus lastStatus() const { return ReachabilityStatus(last_.load()); }
signals:
    void statusChanged(vorlan::api::ReachabilityStatus status);

private:
    std::atomic<int> last_{int(ReachabilityStatus::Unknown)};
};

// The kernel's links and routes (platform::NetworkReachability over
// rtnetlink) of this process's network namespace, or of the namespace file
// `netnsPath`; QNetworkInformation's reachability when netlink cannot be
// opened; no value when neither works.
std::unique_ptr<ReachabilitySource> makeSystemReachabilitySource(const QString &netnsPath = {});

// A source a test drives by hand.
class ManualReachabilitySource : public ReachabilitySource {
    Q_OBJECT
public:
    using ReachabilitySource::ReachabilitySource;
    void start() override { started = true; }
    void report(ReachabilityStatus status) { emit statusChanged(status); }
    bool started = false;
};

} // namespace vorlan::api
