#pragma once
// The recent-connection tile: the user's most recent location, connected
// again with one click. A dedicated IP is checked first (a protocol its
// servers accept, no session of it still open elsewhere). The presenter
// holds the decisions; DashboardRecentController only draws and clicks.
#include "app/dashboard/DashboardVpn.h"
#include "app/foundation/VPNProtocol.h"
#include "platform/NotificationCenter.h"

#include <QFrame>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace vorlan::dashboard {

// A refusal of the facade that becomes a dialog, with what the dialog needs
// to offer the same connect again.
struct ConnectRefusal {
    int code = 0; // 998, 701, 533, 999, -1001 (busy elsewhere), -1002 (busy here)
    inventory::ServerPtr server;
    vpn::ConnectVia via = vpn::ConnectVia::Country;
};

// One location becomes a connect on the facade by its type, recorded as a
// connect from the recent tile.
class DashboardRecentModel {
public:
    struct Collaborators {
        std::shared_ptr<ConnectOperations> kyrel;
        // "UserPreferences.dedicatedIPDetail"; none when absent or unreadable.
        std::function<std::optional<account::DedicatedIPDetail>()> dedicatedIPDetail;
        // Called on the main thread for the six refusal codes only.
        std::function<void(const ConnectRefusal &refusal)> showRefusal;
        platform::NotificationCenter *center = nullptr; // default centre when null
    };
    explicit DashboardRecentModel(Collaborators collaborators);

    void connect(const inventory::ServerPtr &server);
    // The facade's completion (any thread).
    static void handleConnectError(const std::function<void(const ConnectRefusal &)> &show,
                                   const std::optional<Error> &error, const inventory::ServerPtr &server,
                                   vpn::ConnectVia via);

private:
    Collaborators c_;
};

class DashboardRecentPresenter : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        DashboardRecentModel::Collaborators model;
        std::function<QList<inventory::ServerPtr>()> recents; // newest first
        std::function<bool()> canConnect;                     // the pre-connect gate
        std::function<bool()> automaticProtocol;
        std::function<foundation::VPNProtocol()> selectedProtocol;
        // Dialogs; each calls `onConfirm` for its first button only.
        std::function<void(std::function<void()> onConfirm)> showDedicatedProtocolNotSupported;
        std::function<void(std::function<void()> onConfirm)> showDedicatedIPInUse;
        // Whether the dedicated IP's session is open elsewhere; answers on the main thread.
        std::function<void(const QString &ip, std::function<void(Result<bool>)>)> fetchDedicatedIPStatus;
        // Ends the other session; `done` runs whatever the outcome.
        std::function<void(std::function<void()> done)> killSession;
        // The status could not be checked, so nothing connects: the user is told.
        std::function<void()> showDedicatedIPStatusFailed;
        platform::NotificationCenter *center = nullptr;
    };
    explicit DashboardRecentPresenter(Collaborators collaborators, QObject *parent = nullptr);

    const inventory::ServerPtr &recent() const { return recent_; }
    QString flag() const { return flag_; } // lower-cased country code; empty = no flag
    // The tile is about to show: the first recent and its flag.
    void refreshRecent();
    // Preferences refreshed or cleared: the first recent again; the flag stays
    // until the tile shows again.
    void preferencesCleared();
    // The tile's click.
    void connectRecent();

signals:
    void recentChanged();

private:
    void checkDedicatedIPThenConnect(const inventory::ServerPtr &server);
    void connectCurrent();
    void setRecent(const inventory::ServerPtr &server);

    Collaborators c_;
    DashboardRecentModel model_;
    inventory::ServerPtr recent_;
    QString flag_;
    std::vector<platform::ObserverToken> tokens_;
};

// The tile: heading, flag and the location's name; the whole tile is the button.
class DashboardRecentController : public QFrame {
    Q_OBJECT
public:
    DashboardRecentController(std::unique_ptr<DashboardRecentPresenter> presenter,
                              std::function<QString(const char *)> localized, QWidget *parent = nullptr);
    DashboardRecentPresenter &presenter() { return *presenter_; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();

    std::unique_ptr<DashboardRecentPresenter> presenter_;
    QLabel *flag_ = nullptr, *heading_ = nullptr, *name_ = nullptr, *arrow_ = nullptr;
};

} // namespace vorlan::dashboard
