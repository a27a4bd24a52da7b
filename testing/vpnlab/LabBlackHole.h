#pragma once
// A path that drops large packets without a word, and a transfer to time over it.
#include "testing/vpnlab/VpnLab.h"

#include <chrono>

namespace vorlan::testing {

// Drops every IPv4 packet over `bytes` on the client's outer link, both ways,
// and says nothing (no ICMP): a path MTU black hole. The packets are dropped
// as they arrive on the far side of the link, each as it travelled: the
// link's ends hand over one segment at a time, as a physical link does (the
// kernel would otherwise carry a TCP or UDP burst over the pair as one
// packet). Gone with the object.
class LabBlackHole {
public:
    LabBlackHole(const VpnLab &lab, int bytes);
    ~LabBlackHole();
    LabBlackHole(const LabBlackHole &) = delete;
    LabBlackHole &operator=(const LabBlackHole &) = delete;
    bool ok() const { return ok_; }

private:
    const VpnLab &lab_;
    QString table_;
    bool ok_ = true;
};

// Mbit/s of an iperf3 transfer of `megabytes` from the client namespace to
// `address` (an iperf3 server started for it in the server namespace; `reverse`:
// the server sends), or -1 when it does not complete within `timeout`.
double timedTransfer(const VpnLab &lab, const QString &address, int megabytes, bool reverse,
                     std::chrono::seconds timeout);

} // namespace vorlan::testing
