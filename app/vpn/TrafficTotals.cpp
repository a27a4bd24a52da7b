#include "app/vpn/TrafficTotals.h"

namespace vorlan::vpn {

TrafficTotals &TrafficTotals::shared() {
    static TrafficTotals totals;
    return totals;
}

DataTransmission TrafficTotals::report(std::optional<quint64> received, std::optional<quint64> sent) {
    std::lock_guard lock(mutex_);
    const quint64 in = received.value_or(lastIn_);
    const quint64 out = sent.value_or(lastOut_);
    if (haveBaseline_) {
        // A counter that went back (a new count began) adds nothing this time.
        totalIn_ += in > lastIn_ ? in - lastIn_ : 0;
        totalOut_ += out > lastOut_ ? out - lastOut_ : 0;
    }
    // The first report after launch may come from a connection already under
    // way: it only sets where counting starts.
    haveBaseline_ = true;
    lastIn_ = in;
    lastOut_ = out;
    return DataTransmission{totalIn_, totalOut_};
}

void TrafficTotals::connectionEnded() {
    std::lock_guard lock(mutex_);
    totalIn_ = totalOut_ = 0;
    lastIn_ = lastOut_ = 0;
    haveBaseline_ = true;
}

void TrafficTotals::connectionStarting() {
    connectionEnded();
}

void TrafficTotals::reset() {
    std::lock_guard lock(mutex_);
    haveBaseline_ = false;
    lastIn_ = lastOut_ = totalIn_ = totalOut_ = 0;
}

} // namespace vorlan::vpn
