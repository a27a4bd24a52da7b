#!/usr/bin/env bash
# Prints the time from start to "connected" through the tunnel program, with a
# plain and a scrambled profile and over WireGuard and IKEv2 (where the lab's
# servers run), launched at the request and ahead of it, beside that of a
# bare openvpn client against
# the same server, and the per-round ratios (min/median/max); with an earlier
# build of the program, that one too in the same rounds (before/after a change).
# Needs root (network namespaces). Not a test.
# Usage: tunnel/bench/connect_time.sh [BUILD_DIR] [ROUNDS] [EARLIER_TUNNEL_PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
rounds="${2:-5}"
earlier="${3:-}"
cmake --build "$build" --target tunnel_connect_time_bench vorlan_packet_tunnel scramble_server_relay >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/tunnel/tunnel_connect_time_bench" "$build/tunnel/com.vorlan.vpn.mac.packet-tunnel" "$rounds" \
  "$build/tunnel/scramble_server_relay" ${earlier:+"$earlier"}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
