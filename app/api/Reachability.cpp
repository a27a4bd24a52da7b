/*
 * Picks a source of network status and translates its values into ReachabilityStatus. The factory
 * tries the kernel watcher first and turns to QNetworkInformation only for the process's own
 * namespace. Each source subscribes in start() and then emits the current status, so the base
 * class records it through the same signal that listeners receive.
 */
#include "app/api/Reachability.h"

#include "platform/NetworkReachability.h"

#include <QNetworkInformation>

namespace vorlan::api {
namespace {

// Site and Local count as Reachable too, so a machine with only a local network is not reported as
// offline.
ReachabilityStatus fromQt(QNetworkInformation::Reachability r) {
    switch (r) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Local:
        return ReachabilityStatus::Reachable;
    case QNetworkInformation::Reachability::Disconnected:
        return ReachabilityStatus::NotReachable;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return ReachabilityStatus::Unknown;
}

class SystemReachabilitySource final : public ReachabilitySource {
public:
    explicit SystemReachabilitySource(QNetworkInformation *info) : info_(info) {}
    void start() override {
        // Call start() once: a second call would add another connection, and each later change
        // would be emitted twice.
        connect(info_, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability r) { emit statusChanged(fromQt(r)); });
        emit statusChanged(fromQt(info_->reachability()));
    }

private:
    // Not owned; Qt manages this singleton.
    QNetworkInformation *info_;
};

ReachabilityStatus fromKernel(platform::NetworkReachability::Status s) {
    switch (s) {
    case platform::NetworkReachability::Status::Reachable:
        return ReachabilityStatus::Reachable;
    case platform::NetworkReachability::Status::NotReachable:
        return ReachabilityStatus::NotReachable;
    case platform::NetworkReachability::Status::Unknown:
        break;
    }
    return ReachabilityStatus::Unknown;
}

class KernelReachabilitySource final : public ReachabilitySource {
public:
    // Expects a watcher that is already started, as the factory passes it; start() here only
    // subscribes and reports.
    explicit KernelReachabilitySource(std::unique_ptr<platform::NetworkReachability> watcher)
        : watcher_(std::move(watcher)) {}
    void start() override {
        connect(watcher_.get(), &platform::NetworkReachability::statusChanged, this,
                [this](platform::NetworkReachability::Status s) { emit statusChanged(fromKernel(s)); });
        emit statusChanged(fromKernel(watcher_->status()));
    }

private:
    std::unique_ptr<platform::NetworkReachability> watcher_;
};

} // namespace

std::unique_ptr<ReachabilitySource> makeSystemReachabilitySource(const QString &netnsPath) {
    auto watcher = std::make_unique<platform::NetworkReachability>(netnsPath);
    QString why;
    if (watcher->start(&why)) return std::make_unique<KernelReachabilitySource>(std::move(watcher));
    qWarning("[Reachability] netlink not available (%s); using the desktop's network information",
             qUtf8Printable(why));
    // QNetworkInformation cannot be pointed at a namespace file, so a caller who named one gets no
    // source instead of the status of another network.
    if (!netnsPath.isEmpty()) return nullptr;
    // A successful load creates the instance that the return below uses.
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return nullptr;
    return std::make_unique<SystemReachabilitySource>(QNetworkInformation::instance());
}

} // namespace vorlan::api
