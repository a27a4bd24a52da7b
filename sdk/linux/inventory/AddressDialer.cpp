/*
 * Finds which of a host's addresses accepts a TCP connection. Resolved addresses are put in
 * dialing order by interleaveFamilies, then firstReachable hands them to a Race, which starts them
 * one by one while earlier ones are still pending. The first connection made, or the failure of
 * the last address left, ends the race; it answers once and deletes itself.
 */
#include "sdk/linux/inventory/AddressDialer.h"

#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <vector>

namespace vorlan::sdk {

HostResolver systemResolver() {
    return [](const QString &host, QObject *context, std::function<void(QList<QHostAddress>)> done) {
        // A failed lookup arrives as an empty list. Passing `context` to Qt drops the answer if
        // that object is destroyed first.
        QHostInfo::lookupHost(host, context, [done](const QHostInfo &info) { done(info.addresses()); });
    };
}

QList<QHostAddress> interleaveFamilies(const QList<QHostAddress> &addresses) {
    QList<QHostAddress> first, second;
    std::optional<QAbstractSocket::NetworkLayerProtocol> leading;
    QList<QHostAddress> seen;
    for (const QHostAddress &address : addresses) {
        if (address.isNull() || !address.scopeId().isEmpty() || seen.contains(address)) continue;
        seen.append(address);
        if (!leading) leading = address.protocol();
        (address.protocol() == *leading ? first : second).append(address);
    }
    QList<QHostAddress> ordered;
    // Runs to the longer list, so the leftovers of one family follow in their own order: [4a, 4b,
    // 4c, 6a] gives [4a, 6a, 4b, 4c].
    for (qsizetype i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size()) ordered.append(first[i]);
        if (i < second.size()) ordered.append(second[i]);
    }
    return ordered;
}

namespace {

// One dial: its sockets, the next address to start, what each failed with.
class Race : public QObject {
public:
    Race(QList<QHostAddress> addresses, quint16 port, DialTiming timing,
         std::function<void(Result<QHostAddress>)> done, QObject *context)
        : QObject(context), addresses_(std::move(addresses)), port_(port), timing_(timing),
          done_(std::move(done)), failures_(addresses_.size()), over_(size_t(addresses_.size()), false) {
        stagger_.setSingleShot(true);
        connect(&stagger_, &QTimer::timeout, this, [this] { startNext(); });
    }

    void run() { startNext(); }

private:
    void startNext() {
        if (finished_ || next_ >= addresses_.size()) return;
        const qsizetype index = next_++;
        auto *socket = new QTcpSocket(this);
        sockets_.push_back(socket);
        ++running_;
        connect(socket, &QTcpSocket::connected, this, [this, index] { win(index); });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, index, socket] { fail(index, socket, socket->errorString()); });
        // Bound to the socket, so it dies with it. It still fires for an address that failed
        // earlier; over_ makes that harmless.
        QTimer::singleShot(timing_.perAddress, socket, [this, index, socket] {
            fail(index, socket, QStringLiteral("no answer in %1 ms").arg(timing_.perAddress.count()));
        });
        socket->connectToHost(addresses_[index], port_);
        // Rearmed for each address. With three silent addresses and the default timing, attempts
        // start at about 0, 250 and 500 ms, time out at 3000, 3250 and 3500 ms, and the error
        // comes with the last.
        stagger_.start(timing_.stagger);
    }

    void fail(qsizetype index, QTcpSocket *socket, const QString &why) {
        // An address can report both a socket error and a timeout; counting it twice would bring
        // running_ to zero while others are still trying.
        if (finished_ || over_[size_t(index)]) return;
        over_[size_t(index)] = true;
        failures_[index] = why;
        socket->abort();
        --running_;
        if (next_ < addresses_.size()) {
            // A failure does not wait for the delay.
            stagger_.stop();
            return startNext();
        }
        if (running_ > 0) return;
        QStringList named;
        for (qsizetype i = 0; i < addresses_.size(); ++i)
            named << QStringLiteral("%1: %2").arg(addresses_[i].toString(), failures_[i]);
        finish(Error{QStringLiteral("KyrelSDK"), 0, named.join(QStringLiteral("; "))});
    }

    void win(qsizetype index) {
        if (finished_) return;
        finish(addresses_[index]);
    }

    void finish(Result<QHostAddress> result) {
        // Set before the sockets are aborted, so any signal that causes is ignored.
        finished_ = true;
        stagger_.stop();
        for (QTcpSocket *socket : sockets_)
            socket->abort();
        // This runs inside a signal of one of the race's own sockets, so deletion waits for the
        // event loop. The callback is moved out and called last, when no member is needed any
        // more.
        auto done = std::move(done_);
        deleteLater();
        done(std::move(result));
    }

    QList<QHostAddress> addresses_;
    quint16 port_;
    DialTiming timing_;
    std::function<void(Result<QHostAddress>)> done_;
    QStringList failures_;
    std::vector<bool> over_;
    std::vector<QTcpSocket *> sockets_;
    QTimer stagger_;
    qsizetype next_ = 0;
    int running_ = 0;
    bool finished_ = false;
};

} // namespace

void firstReachable(const QList<QHostAddress> &addresses, quint16 port, QObject *context,
                    std::function<void(Result<QHostAddress>)> done, DialTiming timing) {
    // A Race without addresses would start nothing and never answer.
    if (addresses.isEmpty()) {
        done(Error{QStringLiteral("KyrelSDK"), 0, QStringLiteral("no address")});
        return;
    }
    (new Race(addresses, port, timing, std::move(done), context))->run();
}

} // namespace vorlan::sdk
