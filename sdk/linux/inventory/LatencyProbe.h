#pragma once
// Latency to servers, measured from this machine without privileges: the time
// a TCP handshake to the server's port takes (the kernel's sample of it where
// the handshake completes). A SYN-ACK and a reset both come
// back after one round trip, so a port nothing listens on (an OpenVPN server
// that speaks UDP only) is measured as well as an open one; a server that
// answers nothing, or whose network reports it unreachable, has no figure.
// Probes run in parallel, at most `maxSockets` at once, each bounded by
// `timeout`, the whole pass by `budget`.
#include <QString>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

namespace vorlan::sdk {

struct ProbeTarget {
    QString address; // an address literal (IPv4 or IPv6)
    quint16 port = 0;
};

struct ProbeOptions {
    std::chrono::milliseconds timeout{1500};
    std::chrono::milliseconds budget{6000};
    int maxSockets = 64;
};

struct ProbePass {
    // One per target, in order; none: no answer (or not an address).
    std::vector<std::optional<std::chrono::microseconds>> roundTrips;
    // One per target: it answered, failed at once or had its whole time-out.
    // A target the pass ended before (its budget, a cancel) has no finding.
    std::vector<bool> settled;
    int peakSockets = 0; // the most sockets open at one time
};

// Blocks for at most the budget; `cancel` set from elsewhere ends it early
// (what is not measured by then has no figure).
ProbePass probeLatencies(const std::vector<ProbeTarget> &targets, const ProbeOptions &options = {},
                         const std::atomic<bool> *cancel = nullptr);

} // namespace vorlan::sdk
