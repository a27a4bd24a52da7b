#include "app/vpn/StateListener.h"

#include "app/vpn/TrafficTotals.h"
#include "platform/NotificationCenter.h"

namespace vorlan::vpn {

StateListener::StateListener(std::shared_ptr<foundation::AppPreferences> appPreference,
                             std::shared_ptr<analytics::EventTracker> eventTracker,
                             std::shared_ptr<foundation::PreservedPreferences> preservedPreferences,
                             bool publicIpAddressUpdated, StateChanged stateChanged,
                             PacketsTransmitted packetsTransmitted)
    : appPreference(std::move(appPreference)), eventTracker(std::move(eventTracker)),
      preservedPreferences(std::move(preservedPreferences)), publicIpAddressUpdated(publicIpAddressUpdated),
      stateChanged(std::move(stateChanged)), packetsTransmitted(std::move(packetsTransmitted)) {}

void StateListener::handlePacketsTransmitted(std::optional<quint64> received, std::optional<quint64> sent) {
    const DataTransmission totals = TrafficTotals::shared().report(received, sent);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(notifications::kTransmittedPackets), totals);
}

void StateListener::kyrelManagerDidInitialized(sdk::KyrelManager &) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kSDKInitialized));
}

void StateListener::kyrelManagerDidDisconnect(const std::optional<sdk::KyrelConnectionDetails> &details) {
    if (!details) return;
    TrafficTotals::shared().connectionEnded();
}

} // namespace vorlan::vpn
