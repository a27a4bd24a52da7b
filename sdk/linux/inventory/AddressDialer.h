#pragma once
// A host's addresses tried one after another, IPv6 and IPv4 interleaved, the
// next started when one fails or after a short delay (happy eyeballs, RFC
// 8305), each given a short time of its own. A stock /etc/hosts names
// localhost [::1, 127.0.0.1]; a service on one family only must still be
// reached.
#include "platform/Error.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

namespace vorlan::sdk {

// Resolves `host` and calls `done` once (on the caller's thread) with its
// addresses in the resolver's order; empty when it has none.
using HostResolver =
    std::function<void(const QString &host, QObject *context, std::function<void(QList<QHostAddress>)> done)>;

// The system's resolver (getaddrinfo through QHostInfo).
HostResolver systemResolver();

// `addresses` without repeats and scoped (link-local) ones, families
// interleaved starting with the resolver's first: [6a, 6b, 4a] -> [6a, 4a, 6b].
QList<QHostAddress> interleaveFamilies(const QList<QHostAddress> &addresses);

struct DialTiming {
    // Started after the previous address this long without an answer.
    std::chrono::milliseconds stagger{250};
    // One address's time to accept the connection.
    std::chrono::milliseconds perAddress{3000};
};

// Connects to `addresses` on `port` as above and answers once, on `context`'s
// thread, with the first address that accepted a TCP connection (closed
// again), or an error naming what each address did. The dial is abandoned
// when `context` goes.
void firstReachable(const QList<QHostAddress> &addresses, quint16 port, QObject *context,
                    std::function<void(Result<QHostAddress>)> done, DialTiming timing = {});

} // namespace vorlan::sdk
