#pragma once
// What the way to a server carries. Links that drop large packets without a
// word (PPPoE, mobile, other tunnels: no "fragmentation needed" comes back)
// stall every large transfer through a tunnel sized for the local link. Echo
// requests with the don't-fragment bit tell the largest packet that gets
// through: a small one first (does the host answer at all?), then one of the
// largest the link allows and, only where the small one alone comes back, one
// of every size.
#include <QString>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace vorlan::tunnel {

struct PathProbeResult {
    bool ipv6 = false;
    int linkMtu = 0;                // what the route to the server allows (0: unknown)
    std::optional<int> largest;     // the largest packet (IP header included) answered; none: no size answered
    // A packet the link allows went unanswered while a smaller one came back.
    bool narrower() const { return largest && linkMtu > 0 && *largest < std::min(linkMtu, 65535); }
};

struct PathProbeOptions {
    std::chrono::milliseconds timeout{1000}; // without any answer
    quint32 mark = 0;                        // the firewall mark: the way the tunnel's own packets take
};

// `address`: an IPv4 or IPv6 literal. Blocks for about two round trips on a
// clean path, a few on a narrow one, at most `timeout` where nothing answers.
// Needs a ping socket or the right to a raw one; a result without `largest`
// where neither is allowed.
PathProbeResult probePath(const QString &address, const PathProbeOptions &options = {});

struct ProbeControl;

// The probe on a thread of its own, started while the tunnel starts: its first
// round (a small echo) goes beside the handshake, its large echoes only once
// the answer is asked for, when the handshake is done and the tunnel's
// settings are to be applied.
class PendingPathProbe {
public:
    PendingPathProbe() = default;
    PendingPathProbe(const QString &address, const PathProbeOptions &options);
    PendingPathProbe(PendingPathProbe &&) noexcept = default;
    PendingPathProbe &operator=(PendingPathProbe &&other) noexcept;
    ~PendingPathProbe();
    // Waits for the answer (the first time); an empty result where none was started.
    const PathProbeResult &result();

private:
    void abandon();

    std::shared_ptr<ProbeControl> control_;
    std::future<PathProbeResult> future_;
    std::optional<PathProbeResult> result_;
};

// The MTU of the routes into a tunnel over this path: `overhead` is what the
// protocol adds to each packet beside the outer IP header. None when the path
// is not narrower than its link (or not known): the tunnel keeps its own.
std::optional<int> tunnelRouteMtu(const PathProbeResult &path, int overhead);

// The log line telling a narrow path; empty for any other.
QString narrowPathLine(const PathProbeResult &path);

} // namespace vorlan::tunnel
