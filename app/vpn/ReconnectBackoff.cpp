/*
 * Keeps the retry state behind one mutex: `failed` hands out numbered retries, and `due` accepts a
 * number only while no later `failed`, `reconnecting` or `end` has raised `generation_`.
 */
#include "app/vpn/ReconnectBackoff.h"

#include <algorithm>

namespace vorlan::vpn {

std::chrono::milliseconds ReconnectBackoff::delay(int retry) {
    std::chrono::milliseconds wait = kFirstDelay;
    // Retries 0 to 5 wait 2, 4, 8, 16, 32 and 60 seconds; the last doubles to 64 and is cut.
    // Stopping there also prevents overflow.
    for (int i = 0; i < retry && wait < kLongestDelay; ++i)
        wait *= 2;
    return std::min(wait, kLongestDelay);
}

void ReconnectBackoff::begin() {
    std::lock_guard lock(mutex_);
    // A further drop while still wanted keeps the count, so the waits go on growing.
    if (!wanted_) failures_ = 0;
    wanted_ = true;
}

void ReconnectBackoff::end() {
    std::lock_guard lock(mutex_);
    wanted_ = false;
    failures_ = 0;
    scheduled_ = false;
    ++generation_;
}

bool ReconnectBackoff::wanted() const {
    std::lock_guard lock(mutex_);
    return wanted_;
}

std::optional<ReconnectBackoff::Retry> ReconnectBackoff::failed() {
    std::lock_guard lock(mutex_);
    if (!wanted_) return std::nullopt;
    scheduled_ = true;
    return Retry{++generation_, delay(failures_++)};
}

void ReconnectBackoff::reconnecting() {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    ++generation_;
}

bool ReconnectBackoff::due(quint64 generation) {
    std::lock_guard lock(mutex_);
    if (!wanted_ || generation != generation_) return false;
    scheduled_ = false;
    return true;
}

bool ReconnectBackoff::retryScheduled() const {
    std::lock_guard lock(mutex_);
    return wanted_ && scheduled_;
}

} // namespace vorlan::vpn
