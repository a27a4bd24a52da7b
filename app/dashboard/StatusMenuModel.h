#pragma once
// The menu-bar popover's toggle: cancel while connecting, disconnect while
// connected, nothing while pausing or paused, and otherwise a smart connect
// to the fastest server of the recommended location. No pre-connect gate
// here; the facade's own checks guard it.
#include "app/dashboard/DashboardVpn.h"
#include "app/foundation/VPNProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

namespace vorlan::dashboard {

class StatusMenuModel : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        std::shared_ptr<ConnectOperations> kyrel;
        std::shared_ptr<DashboardVpn> vpn;
        std::shared_ptr<platform::UserDefaults> appDefaults; // "AppPreference.recommendedServer"
        // The user's chosen protocol; the smart connect dials it.
        std::function<foundation::VPNProtocol()> selectedProtocol;
        std::function<void()> clearLastVPNStateConnected;
        platform::NotificationCenter *center = nullptr; // default centre when null
    };
    explicit StatusMenuModel(Collaborators collaborators, QObject *parent = nullptr);

    // Decided by the SDK status at the moment of the click.
    void toggle();
    // The last broadcast state (no decision reads it).
    vpn::KyrelConnectionState vpnStatus() const { return vpnStatus_; }

    // The raw values of the two smart-connect tags, in order.
    static QList<int> smartConnectTags();

private:
    void smartConnect();
    Collaborators c_;
    std::atomic<vpn::KyrelConnectionState> vpnStatus_;
    platform::ObserverToken stateToken_;
};

} // namespace vorlan::dashboard
