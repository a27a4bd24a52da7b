#pragma once
// What the dialog answers act on: the VPN SDK, the connect road, logout, web
// pages, the clock and the process. Defaults reach the real SDK and desktop;
// the shell binds the connect road and logout, tests bind fakes.
#include "app/foundation/AppPreferencesRecords.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"

#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace vorlan::analytics {
class EventTracker;
}

namespace vorlan::ui {

// Set by a relaunch before it asks the application to quit; never reset.
// The shell's quit handling reads it and quits without its question.
bool relaunchInProgress();
void setRelaunchInProgress();

struct AlertEnvironment {
    using ConnectCompletion = std::function<void(std::optional<Error>)>;

    // SDK status (2 connecting, 3 connected, …) and messages.
    std::function<int()> vpnStatus;
    std::function<void()> cancelVPN;
    std::function<void()> disconnectVPN;
    // Reconnects without the SDK's connectivity check.
    std::function<void()> reconnectVPN;
    // Lifts the kill-switch block (completion not examined).
    std::function<void()> disableFirewall;
    // Connects `request.server` by its type, replacing a connection that is up.
    // Unbound: nothing connects.
    std::function<void(const foundation::LastConnection &request, ConnectCompletion)> connect;
    // Signs out (with its own confirmation while connected). Unbound: nothing.
    std::function<void()> logout;
    // Signs out once the user has already agreed: a connection ends without
    // a second question. Unbound: `logout`.
    std::function<void()> logoutConfirmed;
    // Clears the in-memory "was connected" flag after a user disconnect or cancel.
    std::function<void()> clearLastVPNStateConnected;

    std::function<bool(const QUrl &)> openURL;
    std::function<QUrl(const QUrl &)> appendAppParameters;
    QUrl accountPage;
    QUrl liveChatPage;
    QUrl invitePage;
    // Where "Rate 5 Stars" leads: the product's page for this platform.
    QUrl reviewPage;

    // Runs `work` on the main loop after `milliseconds`.
    std::function<void(int milliseconds, std::function<void()> work)> schedule;
    // Starts a detached program with argv (never a shell line built from text).
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    QString programPath;   // the program a relaunch starts
    QStringList programArguments; // and the arguments it gets (this run's, less a sign-in redirect)
    QString restartScript; // the bundled restart script; empty: missing
    std::function<void()> terminate;

    std::function<std::shared_ptr<platform::UserDefaults>()> defaults;
    std::function<std::shared_ptr<analytics::EventTracker>()> makeEventTracker;

    // Defaults: the SDK's shared manager and firewall, the desktop, the main
    // loop, the standard user defaults, the default tracker.
    static AlertEnvironment makeDefault();
    static AlertEnvironment current();
    static void setCurrent(AlertEnvironment environment);
};

} // namespace vorlan::ui
