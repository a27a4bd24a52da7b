#!/usr/bin/env bash
# Prints the connect time through the SDK (connect request → connected
# callback) with the tunnel program waiting ahead (now) and started at the
# request (before), the bare tunnel program waiting ahead with a plain and a
# scrambled profile, and a bare openvpn client's with the plain profile, all
# against the same OpenVPN server in the same namespaces, with the per-round
# ratios against bare openvpn (min/median/max), the load average and the
# waiting program's resident memory; then the tunnel program's own benchmark.
# Needs root (network namespaces). Not a test.
# Usage: sdk/bench/connect_time.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
rounds="${2:-5}"
cmake --build "$build" --target sdk_connect_time_bench vorlan_packet_tunnel scramble_server_relay >/dev/null
echo "== SDK beside the bare tunnel program"
"$build/sdk/sdk_connect_time_bench" "$build/tunnel/com.vorlan.vpn.mac.packet-tunnel" "$rounds" \
  "$build/tunnel/scramble_server_relay"
if [ -x tunnel/bench/connect_time.sh ]; then
  echo "== tunnel program beside bare openvpn (tunnel/bench)"
  tunnel/bench/connect_time.sh "$build" "$rounds"
fi
