#!/usr/bin/env bash
# An iperf3 upload through the tunnel program for SECONDS (300 by default; less
# for a quick look), printing the program's and openvpn's CPU share and
# resident memory every INTERVAL seconds and the last interval over the first:
# both should stay flat. Needs root (network namespaces), openvpn and iperf3. Not a test.
# Usage: tunnel/bench/transfer_soak.sh [BUILD_DIR] [SECONDS] [INTERVAL]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
seconds="${2:-300}"
interval="${3:-10}"
cmake --build "$build" --target tunnel_transfer_soak_bench vorlan_packet_tunnel >/dev/null
exec "$build/tunnel/tunnel_transfer_soak_bench" "$build/tunnel/com.vorlan.vpn.mac.packet-tunnel" "$seconds" "$interval"
