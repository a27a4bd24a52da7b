#pragma once
// A stand-in for systemd-logind's Manager.Inhibit and its PrepareForSleep
// signal on the private session bus
// (scripts/with-session.sh): it hands out the write end of a pipe, as logind
// does, and sees a lock end when every copy of that end is closed (EOF on
// the read end it keeps).
#include "platform/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <memory>
#include <vector>

namespace vorlan::testing {

class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Call {
        QString what, who, why, mode;
    };
    FakeLogind();
    ~FakeLogind() override;

    // Registers under a name of its own on a connection of its own, so calls
    // really cross the bus; false without a session bus.
    bool publish();
    // Where an inhibitor finds this stand-in.
    platform::SleepInhibitor::Target target() const;
    // Broadcasts PrepareForSleep(start), as logind does around a suspend.
    void announceSleep(bool start);
    // True while someone still holds the lock handed out `index`-th.
    bool held(size_t index) const;

    std::vector<Call> calls;
    bool refuse = false; // answers as logind does a caller its policy refuses

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                    const QString &mode);

private:
    QString serviceName_;
    std::unique_ptr<QDBusConnection> bus_;
    std::vector<int> readEnds_;
};

} // namespace vorlan::testing
