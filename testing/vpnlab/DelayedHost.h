#pragma once
// A host behind a slow link, for latency tests on a kernel without netem: a
// network namespace of its own holding `address`, joined to the lab's server
// namespace by two tun devices and a thread of this process that carries
// every packet between them, those towards the host `delay` late. So a TCP
// handshake (or any other round trip) to the host takes `delay` longer than
// one to the lab's server, and nothing about the host itself is faked: its
// kernel answers (a reset where nothing listens). Destroy it before the lab.
#include "platform/Error.h"
#include "testing/vpnlab/VpnLab.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vorlan::testing {

// Runs `work` on a thread inside a network namespace; the threads it starts
// (an SDK's engine, Qt's network threads) are made there too. False when the
// namespace cannot be entered.
bool runInNamespace(const QString &ns, const std::function<void()> &work);

class DelayedHost {
public:
    // `listenPort`: a TCP service on the host (its kernel completes handshakes
    // there; elsewhere it resets them).
    static Result<std::unique_ptr<DelayedHost>> create(const VpnLab &lab, const QString &address,
                                                       std::chrono::milliseconds delay,
                                                       quint16 listenPort = 0);
    ~DelayedHost();
    QString namespaceName() const { return ns_; }

private:
    DelayedHost() = default;
    void carry();

    QString ns_;
    int towardsHost_ = -1; // the tun device in the server namespace
    int atHost_ = -1;      // the tun device in the host's namespace
    int stop_ = -1;        // an eventfd that ends the thread
    int listener_ = -1;    // the host's TCP service
    std::chrono::milliseconds delay_{0};
    std::thread thread_;
};

// Makes `address` silent: the server namespace drops what is sent to it,
// without an answer of any kind.
Status silenceAddress(const VpnLab &lab, const QString &address);

} // namespace vorlan::testing
