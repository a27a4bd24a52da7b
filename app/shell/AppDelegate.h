#pragma once
// The application delegate: the launch sequence, the quit decision with its
// confirmation, the wake reconnect, and stopping a running login launcher.
#include "app/shell/VpnControl.h"
#include "app/ui/AlertPresenter.h"
#include "platform/UserDefaults.h"

#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>

namespace vorlan::shell {

inline constexpr const char *kKillLauncherNotification = "killVORLANVPNLauncher";
inline constexpr const char *kCountriesOpenedFrom = "countriesOpenedFrom";
inline constexpr const char *kSwitchedToDashboard = "switchedToDashboard";

// Set just before a relaunch asks the application to quit; never reset.
bool isRelaunching();
void setRelaunching(bool value);

class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class TerminateReply { Cancel, Now, Later };
    using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    struct Collaborators {
        std::shared_ptr<platform::UserDefaults> defaults;
        std::shared_ptr<VpnControl> vpn;
        std::shared_ptr<ui::AlertPresenter> alerts;
        QString versionAndBuild;     // "2.4 (57)"
        QString applicationId;       // our identifier, the object of the kill notification
        QString launcherId;          // the launcher's bus name
        double processStartTime = 0; // seconds, monotonic clock of `now`
        std::function<double()> now;
        // Steps of the launch sequence other subsystems provide.
        std::function<void()> prepareLanguage;
        std::function<void()> importErrors;
        std::function<void()> configureSDK;
        std::function<void()> fetchInitialLocations;
        std::function<void(const QString &event, const QVariantMap &properties)> track;
        std::function<bool(const QString &busName)> isRunning;
        std::function<void(const QString &name, const QString &object)> postDistributed;
        std::function<void()> requestNotificationPermission;
        std::function<bool()> launchAtLoginPreference; // the user's stored choice
        std::function<void(bool enabled)> setLaunchAtLogin;
        std::function<void()> clearLastVPNStateConnected;
        std::function<bool()> loggedIn;
        std::function<bool()> autoConnectFromSleep;
        // Starts listening for the machine's wake; `woke` runs on each.
        std::function<void(std::function<void()> woke)> observeWake;
        std::function<QString(const char *key)> localized;
        // Answers a pending termination (true: quit).
        std::function<void(bool)> replyToTerminate;
        Schedule scheduleOnMain;
    };

    explicit AppDelegate(Collaborators collaborators, QObject *parent = nullptr);

    void finishLaunching();
    TerminateReply terminateReply();
    void quitAlertAnswered(int response);
    void reconnectAfterWake();

    // Parts of the launch sequence (public for tests).
    void trackVersionChange();
    void stopLauncherIfRunning();
    void applyLaunchAtLogin();

private:
    void askToDisconnectBeforeQuit();
    QString text(const char *key) const;

    Collaborators c_;
};

} // namespace vorlan::shell
