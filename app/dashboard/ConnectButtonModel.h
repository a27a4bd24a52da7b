#pragma once
// The Connect button's decisions: what a click does for each SDK status, how
// one location becomes a connect call on the facade by its type, and which
// refusals become dialogs. The button's look per broadcast state is here too,
// so the widget only draws it.
#include "app/dashboard/DashboardVpn.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <functional>
#include <memory>
#include <optional>

namespace vorlan::dashboard {

enum class ClickAction { Ignore, Disconnect, GateThenConnect };
// 2, 4, 5 ignored (a click never cancels an attempt); 3 disconnects; anything
// else runs the pre-connect gate and connects.
ClickAction clickActionForStatus(int sdkStatus);

class ConnectButtonModel {
public:
    struct Collaborators {
        std::shared_ptr<ConnectOperations> kyrel;
        std::shared_ptr<DashboardVpn> vpn;
        std::shared_ptr<platform::UserDefaults> appDefaults; // "AppPreference.recommendedServer"
        // The pre-connect gate; it shows its own dialog when it refuses.
        std::function<bool()> canConnect;
        std::function<void()> clearLastVPNStateConnected;
        // The catalogue's dialogs for 998, 701, 533 and 999; called on the main thread.
        std::function<void(int code)> showRefusal;
        platform::NotificationCenter *center = nullptr; // default centre when null
    };
    explicit ConnectButtonModel(Collaborators collaborators);

    // The button's click, decided by the SDK status read now.
    void clicked();
    // The stored recommended location, or a fetch of one (nothing connects then).
    void connectRecommended();
    // Posts the connect request and starts the connect by the server's type.
    void connect(const inventory::ServerPtr &server);
    // The facade's completion: dialogs for the account refusals only.
    void handleConnectError(const std::optional<Error> &error);

private:
    Collaborators c_;
};

// The connect button's animation and size for a broadcast state.
struct ConnectButtonLook {
    QString animation; // "disconnected", "connecting_start", "connected_start"
    int side = 100;
    bool operator==(const ConnectButtonLook &) const = default;
};

// Keeps what the button shows and starts the connecting animation once per
// connection id. Absent fields of the answer mean "leave as it is".
class ConnectButtonPresenter {
public:
    ConnectButtonLook look() const { return look_; }
    // True when the state changed the look.
    bool render(vpn::KyrelConnectionState state, const std::optional<QString> &connectionId);
    // "ConnectionPaused".
    void renderPaused();

private:
    ConnectButtonLook look_{QStringLiteral("disconnected"), 100};
    std::optional<QString> playedConnectingForId_;
};

} // namespace vorlan::dashboard
