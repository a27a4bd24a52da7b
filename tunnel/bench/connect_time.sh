#!/usr/bin/env bash
# Prints the time from start to "connected" through the tunnel program beside
# that of a bare openvpn client against the same server, and their ratio.
# Needs root (network namespaces). Not a test.
# Usage: tunnel/bench/connect_time.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
rounds="${2:-5}"
cmake --build "$build" --target tunnel_connect_time_bench vorlan_packet_tunnel >/dev/null
exec "$build/tunnel/tunnel_connect_time_bench" "$build/tunnel/com.vorlan.vpn.mac.packet-tunnel" "$rounds"
