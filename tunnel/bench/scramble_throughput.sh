#!/usr/bin/env bash
# Prints iperf3 throughput both ways through the tunnel program with and without the
# "scramble obfuscate" option (UDP and TCP transports), measured in one run in
# alternating rounds beside a bare openvpn client, and the per-round ratios (min/median/max)
# scrambled / plain (goal: >= 0.95) and tunnel program / bare openvpn.
# Needs root (network namespaces), openvpn and iperf3. Not a test.
# Usage: tunnel/bench/scramble_throughput.sh [BUILD_DIR] [ROUNDS] [SECONDS] [udp|tcp|both]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
rounds="${2:-3}"
seconds="${3:-3}"
transports="${4:-both}"
cmake --build "$build" --target tunnel_scramble_throughput_bench vorlan_packet_tunnel scramble_server_relay >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/tunnel/tunnel_scramble_throughput_bench" "$build/tunnel/com.vorlan.vpn.mac.packet-tunnel" \
  "$build/tunnel/scramble_server_relay" "$rounds" "$seconds" "$transports"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
