#pragma once
// Watches the kernel's link, address and route changes (rtnetlink) and, after
// each burst of them, asks whether the VPN server can still be reached outside
// the tunnel; reports when that answer changes. The answer itself comes from
// the check it is given (a route lookup with the tunnel's mark in production).
#include <QObject>
#include <QTimer>
#include <functional>

class QSocketNotifier;

namespace vorlan::tunnel {

class ServerPathMonitor : public QObject {
public:
    using Check = std::function<bool()>;
    using Changed = std::function<void(bool reachable)>;

    ServerPathMonitor(Check check, Changed changed, QObject *parent = nullptr);
    ~ServerPathMonitor() override;

    // Subscribes to the changes; false (with nothing watched) when netlink cannot be opened.
    bool start();
    bool reachable() const { return reachable_; }
    // Runs the check now (also what a burst of changes ends in).
    void recheck();

private:
    void drain();

    Check check_;
    Changed changed_;
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QTimer settle_; // one check per burst of changes
    bool reachable_ = true;
};

} // namespace vorlan::tunnel
