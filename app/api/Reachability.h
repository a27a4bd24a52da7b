#pragma once
// Network reachability reports (the HTTP client's reachability manager),
// over QNetworkInformation, or fed by a test.
#include <QObject>
#include <memory>

namespace vorlan::api {

enum class ReachabilityStatus { Unknown, NotReachable, Reachable };

class ReachabilitySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts reporting; the current status is reported once started.
    virtual void start() = 0;
signals:
    void statusChanged(vorlan::api::ReachabilityStatus status);
};

// QNetworkInformation's reachability; no value when no backend can be loaded.
std::unique_ptr<ReachabilitySource> makeSystemReachabilitySource();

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
