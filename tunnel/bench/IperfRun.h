#pragma once
// iperf3 through a lab's tunnel, and the figures the throughput benchmarks print.
#include "testing/vpnlab/VpnLab.h"

#include <vector>

namespace vorlan::tunnel::bench {

// Mbit/s received from `address` (an iperf3 server started for one test in
// the lab's server namespace), or -1; `reverse`: the server sends.
double iperf(const testing::VpnLab &lab, const QString &address, int seconds, bool reverse);
// The median of the positive values (failed rounds left out), or -1.
double median(std::vector<double> values);
// min/median/max of the rounds' ratios a[i] / b[i] (rounds where both ran).
void printRatios(const char *what, const std::vector<double> &a, const std::vector<double> &b);

} // namespace vorlan::tunnel::bench
