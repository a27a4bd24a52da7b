#pragma once
// The start-up model: turns the signed-in flag, the SDK's initialisation, the
// connection state and update-check replies into statuses for the routing
// screen; checks the data-store version; connects on launch when asked to.
#include "app/foundation/AppPreferences.h"
#include "app/foundation/PreservedPreferences.h"
#include "app/foundation/User.h"
#include "app/shell/InitialStatus.h"
#include "app/shell/VpnControl.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace vorlan::shell {

inline constexpr const char *kShowDashboard = "ShowDashboard";

class InitialModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showDashboard READ showDashboard NOTIFY showDashboardChanged)
public:
    using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    struct Collaborators {
        std::shared_ptr<foundation::AppPreferences> appPreferences;
        std::shared_ptr<foundation::PreservedPreferences> preference;
        std::shared_ptr<foundation::User> user;
        std::shared_ptr<VpnControl> vpn;
        QString runningVersion; // the bundle's short version
        qint64 bundleDataStoreVersion = 0;
        std::function<void()> logout; // signs out (asking first while connected)
        // 998 no subscription, 701 expired, 533 disabled.
        std::function<void(int code)> showAccountAlert;
        // Runs work on the main loop after a delay; by default the main queue.
        Schedule scheduleOnMain;
        std::chrono::milliseconds autoConnectDelay{3000};
        platform::NotificationCenter *center = nullptr; // default centre when null
        // The silent update check at start: sends the request; its reply is
        // stored and announced as "VersionCheckApiResponded" with silent true.
        std::function<void()> silentUpdateCheck;
        // Refreshes the stored profile (when a user is signed in).
        std::function<void()> refreshProfile;
    };

    explicit InitialModel(Collaborators collaborators, QObject *parent = nullptr);
    ~InitialModel() override;

    // Called synchronously on the thread of the triggering notification.
    std::function<void(const InitialStatus &)> statusChanged;

    bool showDashboard() const { return showDashboard_; }
    bool isConnectedOrConnecting() const;
    // True when the stored data-store version differs from the bundle's and a
    // sign-out was started. The new version is stored once the user is signed out.
    bool checkDataStoreVersion();
    void addObservers();
    // The silent update check, and a profile refresh when signed in.
    void checkForUpdateAndRefreshProfile();

    // Handlers (public for tests that drive them directly).
    // `statusAtReport`: the SDK's status when it reported, for a report
    // heard late; otherwise the status now.
    void sdkInitialized(std::optional<int> statusAtReport = std::nullopt);
    void autoConnectOnLaunch();

signals:
    void showDashboardChanged();

private:
    void deliver(const InitialStatus &status);
    void loggedInChanged(bool loggedIn);
    void stateChanged(const platform::Notification &notification);
    void updateReplied(const platform::Notification &notification);
    void connectRecommendedOnLaunch();
    void autoConnect(const inventory::ServerPtr &server, const QString &selectedInterface);
    void handleAutoConnectError(const std::optional<Error> &error);
    void storePendingDataStoreVersion();
    UpdateInfo storedUpdateInfo(std::optional<bool> *forced) const;

    Collaborators c_;
    platform::NotificationCenter &center_;
    bool showDashboard_ = false;
    std::optional<qint64> pendingDataStoreVersion_;
    std::vector<platform::ObserverToken> tokens_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vorlan::shell
