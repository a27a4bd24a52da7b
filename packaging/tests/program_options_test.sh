#!/usr/bin/env bash
# The programs answer --help and --version without a display or a session
# (VORLANVPN used to abort in Qt's platform plugin instead).
# Usage: program_options_test.sh BIN_DIR LIBEXEC_DIR VERSION [TUNNEL_PROGRAM]
set -uo pipefail
bin="${1:?usage: $0 BIN_DIR LIBEXEC_DIR VERSION}"
libexec="${2:?usage: $0 BIN_DIR LIBEXEC_DIR VERSION}"
version="${3:?usage: $0 BIN_DIR LIBEXEC_DIR VERSION}"
tunnel="${4:-$libexec/com.vorlan.vpn.mac.packet-tunnel}"
failures=0
check() { # PROGRAM OPTION PATTERN
  local out status
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
    timeout 20 "$1" "$2" 2>&1)"; status=$?
  if [ "$status" -ne 0 ] || ! grep -qE -- "$3" <<<"$out"; then
    echo "FAIL $(basename "$1") $2: exit $status, output:"; echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $(basename "$1") $2"
  fi
}
for program in "$bin/VORLANVPN" "$bin/VORLANVPNLauncher" "$libexec/com.vorlan.vpn.mac.helpertool" \
  "$tunnel"; do
  check "$program" --help "^Usage: .*$(basename "$program")"
  check "$program" --help -- "--version"
  check "$program" --version "^$(basename "$program") $version"
done
check "$bin/VORLANVPN" -h "dalvex:"
exit $((failures > 0))
