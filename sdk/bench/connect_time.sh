#!/usr/bin/env bash
# Prints the connect time through the SDK (connect request → connected
# callback) beside the bare tunnel program's (start → startCompleted) and a
# bare openvpn client's with the same profile, all against the same OpenVPN
# server in the same namespaces, and the ratios (SDK / bare openvpn per round:
# min/median/max); then the tunnel program's own benchmark when it is there.
# Needs root (network namespaces). Not a test.
# Usage: sdk/bench/connect_time.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
rounds="${2:-5}"
cmake --build "$build" --target sdk_connect_time_bench vorlan_packet_tunnel >/dev/null
echo "== SDK beside the bare tunnel program"
"$build/sdk/sdk_connect_time_bench" "$build/tunnel/com.vorlan.vpn.mac.packet-tunnel" "$rounds"
if [ -x tunnel/bench/connect_time.sh ]; then
  echo "== tunnel program beside bare openvpn (tunnel/bench)"
  tunnel/bench/connect_time.sh "$build" "$rounds"
fi
