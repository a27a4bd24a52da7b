#pragma once
// The running traffic totals behind "KyrelManagerTransmittedPackets", built
// from the SDK's per-connection counters. One set per process, guarded by one
// lock so that a reset never interleaves with an update.
//
// The totals count from the start of the current connection: after a
// disconnection the next connection's counters are measured from zero (the
// SDK's counters start at zero for each connection), and a counter that reads
// zero is a valid reading, not a reason to drop the totals. A missing counter
// leaves its side unchanged; a counter that went back adds nothing.
#include "app/vpn/KyrelTypes.h"

#include <mutex>
#include <optional>

namespace vorlan::vpn {

class TrafficTotals {
public:
    static TrafficTotals &shared();

    // One SDK report; returns the totals to post.
    DataTransmission report(std::optional<quint64> received, std::optional<quint64> sent);
    // The connection ended: totals back to zero, the next counters start at zero.
    void connectionEnded();
    // A connection is being dialled: its tunnel counts from zero, so its
    // first report is traffic, not a starting point.
    void connectionStarting();
    // Process start (tests).
    void reset();

private:
    std::mutex mutex_;
    bool haveBaseline_ = false; // false until the first report after launch
    quint64 lastIn_ = 0, lastOut_ = 0, totalIn_ = 0, totalOut_ = 0;
};

} // namespace vorlan::vpn
