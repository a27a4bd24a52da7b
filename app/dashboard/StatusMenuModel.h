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
#include <vector>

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

    // What a click on the toggle does at this moment, by the SDK status.
    enum class ToggleAction { Connect, Cancel, Disconnect, None };
    ToggleAction toggleAction() const;
    // Decided by the SDK status at the moment of the click.
    void toggle();
    // The last broadcast state (no decision reads it).
    vpn::KyrelConnectionState vpnStatus() const { return vpnStatus_; }

    // What the popover shows, read when it draws. The state's title key by
    // the SDK status ("title_connected", "title_connecting", "title_paused",
    // "title_disconnected"), and the location: the connection's while one is
    // up, paused or being made, otherwise the recommended one the toggle dials.
    const char *stateTitleKey() const;
    inventory::ServerPtr location() const;
    bool busy() const;

    // The raw values of the two smart-connect tags, in order.
    static QList<int> smartConnectTags();

signals:
    // A state broadcast, a pause or a resume arrived (on this object's thread).
    void vpnStatusChanged();

private:
    void smartConnect();
    int status() const;
    Collaborators c_;
    std::atomic<vpn::KyrelConnectionState> vpnStatus_;
    std::vector<platform::ObserverToken> tokens_;
};

} // namespace vorlan::dashboard
