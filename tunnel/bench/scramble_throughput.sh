#!/usr/bin/env bash
# Prints iperf3 throughput both ways (UDP and TCP transports) through the tunnel program
# beside a bare openvpn client, and through the same two relays in front of the same server
# with scrambling off and on ("obfuscate"), measured in one run in alternating rounds, with
# min/median/max of every figure and of the per-round ratios: tunnel program / bare openvpn as it
# comes (goal: >= 0.95, CPU per Gbit <= 1.05), and scrambled / not (goal: >= 0.95).
# Needs root (network namespaces), openvpn and iperf3. Not a test.
# Usage: tunnel/bench/scramble_throughput.sh [BUILD_DIR] [ROUNDS] [SECONDS] [udp|tcp|both] [all|bare|scramble|candidates|options]
#   bare: only the tunnel program and bare openvpn, and bare openvpn once more (its ratio to
#   the first is the noise floor of the ratios); scramble: only the relayed setups;
#   candidates: the program and bare openvpn with each packet-size option weighed, then each
#   through a path that silently drops packets over 1400 bytes (a 2 MB transfer passes or stalls);
#   options: the program and bare openvpn with each option the program gives its openvpn added
#   alone to bare openvpn. Rounds come in pairs (one forwards, one backwards): give an even number.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
rounds="${2:-3}"
seconds="${3:-3}"
transports="${4:-both}"
which="${5:-all}"
cmake --build "$build" --target tunnel_scramble_throughput_bench vorlan_packet_tunnel scramble_server_relay >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/tunnel/tunnel_scramble_throughput_bench" "$build/tunnel/com.vorlan.vpn.mac.packet-tunnel" \
  "$build/tunnel/scramble_server_relay" "$rounds" "$seconds" "$transports" "$which"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
