#pragma once
// Tells when the machine has woken from sleep: logind announces
// PrepareForSleep(true) before suspending and PrepareForSleep(false) once it
// has resumed; only the second calls `woke`. Main thread; the signal arrives
// through the event loop.
#include "platform/LogindAddress.h"

#include <QObject>
#include <functional>

namespace vorlan::platform {

class WakeListener : public QObject {
    Q_OBJECT
public:
    WakeListener(LogindAddress address, std::function<void()> woke, QObject *parent = nullptr);
    ~WakeListener() override;
    // False when the bus is not there or refused the match.
    bool isListening() const { return listening_; }

private slots:
    void prepareForSleep(bool start);

private:
    LogindAddress address_;
    std::function<void()> woke_;
    bool listening_ = false;
};

} // namespace vorlan::platform
