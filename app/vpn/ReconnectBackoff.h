#pragma once
// Whether a dropped connection is still wanted, and when to try it again.
// A drop the user did not ask for makes the connection wanted; each failed
// reconnect schedules the next one later (doubling, capped); a connection,
// or anything the user does about the connection, ends it. Scheduled retries
// carry a generation, so a retry made stale by a later event does nothing.
// Safe from any thread.
#include <QtGlobal>
#include <chrono>
#include <mutex>
#include <optional>

namespace vorlan::vpn {

class ReconnectBackoff {
public:
    static constexpr std::chrono::milliseconds kFirstDelay{2000};
    static constexpr std::chrono::milliseconds kLongestDelay{60000};
    // The wait before retry number `retry` (0 for the first).
    static std::chrono::milliseconds delay(int retry);

    struct Retry {
        quint64 generation = 0;
        std::chrono::milliseconds delay{0};
    };

    // A drop the user did not ask for: the connection is wanted from now on.
    void begin();
    // Connected, or the user took over (disconnect, cancel, another
    // connection, auto-reconnect off): nothing is wanted any more.
    void end();
    bool wanted() const;
    // A reconnect failed: the retry to schedule, or none when nothing is wanted.
    std::optional<Retry> failed();
    // A reconnect starts now (network back, a retry that came due): a retry
    // scheduled before is void.
    void reconnecting();
    // Whether the retry of `generation` is still the one to run; it stops
    // being scheduled either way.
    bool due(quint64 generation);
    // A retry waits for its time.
    bool retryScheduled() const;

private:
    mutable std::mutex mutex_;
    bool wanted_ = false;
    int failures_ = 0;
    quint64 generation_ = 0;
    bool scheduled_ = false;
};

} // namespace vorlan::vpn
