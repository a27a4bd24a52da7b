#include "app/shell/SdkVpnControl.h"

#include "sdk/KyrelManager.h"

#include <QDebug>

namespace vorlan::shell {

int SdkVpnControl::currentStatus() const {
    auto manager = sdk::KyrelManager::sharedInstance();
    return manager ? manager->getCurrentVPNStatus() : 0;
}

void SdkVpnControl::disconnect() {
    if (auto manager = sdk::KyrelManager::sharedInstance()) manager->disconnectVPN();
}

void SdkVpnControl::cancel() {
    if (auto manager = sdk::KyrelManager::sharedInstance()) manager->cancelVPN();
}

void SdkVpnControl::reconnect() {
    if (auto manager = sdk::KyrelManager::sharedInstance()) {
        manager->setDoCheckInternetConnectivity(false);
        manager->reconnectVPN();
    }
}

void SdkVpnControl::fetchRecommendedLocation() {
    qInfo() << "[Shell] recommended location: fetched by the connect road once it is wired";
}

void SdkVpnControl::connect(const foundation::LastConnection &context, ErrorHandler onError) {
    qInfo() << "[Shell] connect to" << (context.server ? context.server->name() : QString())
            << "is not available in this build yet";
    if (onError)
        onError(Error{QStringLiteral("Shell"), 1, QStringLiteral("connecting is not available yet")});
}

} // namespace vorlan::shell
