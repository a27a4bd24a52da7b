#pragma once
// Keeps the machine awake: one systemd-logind inhibitor lock ("sleep:idle",
// mode "block"), taken with org.freedesktop.login1.Manager.Inhibit over
// D-Bus. logind holds the lock for as long as the file descriptor it hands
// back stays open; closing it releases the lock.
//
// At most one lock is held: taking again while one is held (or on its way)
// takes nothing more. Releasing while the answer is still on its way closes
// the descriptor as soon as it arrives. Destroying the inhibitor releases.
// Main thread only; answers arrive through the event loop.
#include "platform/Error.h"
#include "platform/LogindAddress.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace vorlan::platform {

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    // Where the Inhibit call goes; the system bus and logind by default.
    using Target = LogindAddress;
    static constexpr const char *kWhat = "sleep:idle";
    static constexpr const char *kWho = "VORLAN VPN";
    // What `systemd-inhibit --list` shows the user.
    static constexpr const char *kWhy = "Keeps the computer awake while the VPN is on";
    static constexpr int kTimeoutMs = 5000;

    explicit SleepInhibitor(QObject *parent = nullptr);
    explicit SleepInhibitor(Target target, QObject *parent = nullptr);
    ~SleepInhibitor() override;

    // The application's one inhibitor (the system bus), made on first use.
    static SleepInhibitor &shared();

    // `done` gets Ok once the lock is held, or why it could not be taken.
    void take(std::function<void(Status)> done = {});
    void release();
    bool isHeld() const { return fd_.has_value(); }
    bool isPending() const { return pending_; }

private:
    void answered(Status status, std::optional<QDBusUnixFileDescriptor> fd);

    Target target_;
    std::optional<QDBusUnixFileDescriptor> fd_;
    bool pending_ = false;
    bool releaseWanted_ = false;
    std::vector<std::function<void(Status)>> waiting_;
};

} // namespace vorlan::platform
