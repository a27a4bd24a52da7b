#include "app/api/Reachability.h"

#include <QNetworkInformation>

namespace vorlan::api {
namespace {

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
        connect(info_, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability r) { emit statusChanged(fromQt(r)); });
        emit statusChanged(fromQt(info_->reachability()));
    }

private:
    QNetworkInformation *info_;
};

} // namespace

std::unique_ptr<ReachabilitySource> makeSystemReachabilitySource() {
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return nullptr;
    return std::make_unique<SystemReachabilitySource>(QNetworkInformation::instance());
}

} // namespace vorlan::api
