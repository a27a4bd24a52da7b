#pragma once
// Whether this machine has a way out, read from the kernel's own tables over
// rtnetlink: a default route of the main table through a link that is up and
// has carrier. Loopback and tun devices do not count (a VPN's tun says nothing
// about the path under it). Link, address and route changes are watched; a
// change of the answer is reported once. Lives on the thread that made it.
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

namespace vorlan::platform {

class NetworkReachability : public QObject {
    Q_OBJECT
public:
    enum class Status { Unknown, NotReachable, Reachable };

    struct Link {
        int index = 0;
        bool up = false;      // administratively up
        bool carrier = false; // lower layer up
        bool loopback = false;
        bool tunnel = false; // a tun device
    };
    // The answer for one reading of the tables: `defaultRouteLinks` are the
    // output links of the main table's default routes (each hop of a
    // multipath route counts).
    static Status evaluate(const QList<Link> &links, const QList<int> &defaultRouteLinks);

    // Watches the network namespace of the calling thread, or the one of the
    // namespace file `netnsPath` (e.g. /run/netns/NAME) when it is given.
    explicit NetworkReachability(QString netnsPath = {}, QObject *parent = nullptr);
    ~NetworkReachability() override;

    // Opens the netlink sockets and reads the tables once. False (with the
    // reason) when that fails; the status then stays Unknown.
    bool start(QString *why = nullptr);
    Status status() const { return status_; }

signals:
    void statusChanged(vorlan::platform::NetworkReachability::Status status);

private:
    void drainEvents();
    void reevaluate();
    Status readTables() const;

    QString netnsPath_;
    int events_ = -1;  // subscribed to changes
    int queries_ = -1; // asks for the tables
    QSocketNotifier *notifier_ = nullptr;
    QTimer settle_; // changes come in bursts: read the tables once they settle
    Status status_ = Status::Unknown;
};

} // namespace vorlan::platform
