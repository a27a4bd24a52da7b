#!/usr/bin/env bash
# Prints the application's time from process start to its first shown window
# and its resident memory when idle, beside a minimal Qt Widgets program's
# measured the same way in the same run, and the ratios. Runs both under a
# private X server (Xvfb) and a private session bus. As root it also prints
# the resident memory of the app signed in and connected (the road test
# against the local stack and its OpenVPN lab). Not a test.
# Usage: app/dashboard/bench/startup_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build="${1:-${BUILD_DIR:-build}}"
rounds="${2:-5}"
targets=(VORLANVPN dashboard_bench_minimal_qt)
[ "$(id -u)" -eq 0 ] && targets+=(shell_road_test)
cmake --build "$build" --target "${targets[@]}" >/dev/null
app="$PWD/$build/bin/VORLANVPN"
ref="$PWD/$build/app/dashboard/dashboard_bench_minimal_qt"

if [ -z "${VORLAN_BENCH_INNER:-}" ]; then
  export VORLAN_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" scripts/with-session.sh "$0" "$build" "$rounds"
fi
export QT_QPA_PLATFORM=xcb

# One run: milliseconds until a window with the title is viewable, then the
# resident set after `idle` seconds, in KiB. Each run gets empty settings and
# its own temporary folder, so another running copy of the application (its
# single-instance socket lives there) does not take the start over.
measure() {
  local title="$1" idle="$2"
  shift 2
  local home
  home="$(mktemp -d)"
  local start end pid
  start=$(date +%s%N)
  mkdir -p "$home/tmp"
  TMPDIR="$home/tmp" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    "$@" >/dev/null 2>&1 &
  pid=$!
  until xwininfo -name "$title" 2>/dev/null | grep -q "IsViewable"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "FAILED: $title exited before showing a window" >&2
      rm -rf "$home"
      return 1
    fi
    sleep 0.002
  done
  end=$(date +%s%N)
  sleep "$idle"
  local rss
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  echo "$(((end - start) / 1000000)) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2)}'; }

idle_seconds=3 # the road test waits as long before its connected figure
app_ms=() app_kb=() ref_ms=() ref_kb=()
for _ in $(seq "$rounds"); do
  read -r ms kb < <(measure "Minimal Qt" "$idle_seconds" "$ref")
  ref_ms+=("$ms") ref_kb+=("$kb")
  read -r ms kb < <(measure "Vorlan VPN" "$idle_seconds" "$app")
  app_ms+=("$ms") app_kb+=("$kb")
done
a_ms=$(printf '%s\n' "${app_ms[@]}" | median)
r_ms=$(printf '%s\n' "${ref_ms[@]}" | median)
a_kb=$(printf '%s\n' "${app_kb[@]}" | median)
r_kb=$(printf '%s\n' "${ref_kb[@]}" | median)
echo "rounds: $rounds (medians; Xvfb, private session bus)"
printf '%-32s %10s %12s\n' "" "VORLANVPN" "minimal Qt"
printf '%-32s %10s %12s   ratio %s\n' "start to first window (ms)" "$a_ms" "$r_ms" \
  "$(awk -v a="$a_ms" -v r="$r_ms" 'BEGIN {printf "%.2f", (r > 0) ? a / r : 0}')"
printf '%-32s %10s %12s   ratio %s\n' "idle resident memory (KiB)" "$a_kb" "$r_kb" \
  "$(awk -v a="$a_kb" -v r="$r_kb" 'BEGIN {printf "%.2f", (r > 0) ? a / r : 0}')"

# Connected: the road test's app, signed in and connected through the lab,
# after the same idle time; root only (namespaces, tunnel).
if [ "$(id -u)" -ne 0 ]; then
  echo "connected resident memory: not measured (needs root for the OpenVPN lab)"
  exit 0
fi
work="$(mktemp -d)"
if VORLAN_ROAD_RSS_FILE="$work/rss" VORLAN_SOURCE_DIR="$PWD" VORLAN_BUILD_DIR="$PWD/$build" \
  "$PWD/$build/app/shell/shell_road_test" >"$work/road.log" 2>&1 && [ -s "$work/rss" ]; then
  c_kb=$(cat "$work/rss")
  printf '%-32s %10s %12s   vs idle %s\n' "connected resident memory (KiB)" "$c_kb" "-" \
    "$(awk -v a="$c_kb" -v r="$a_kb" 'BEGIN {printf "%.2f", (r > 0) ? a / r : 0}')"
  echo "(connected: the app in the road test's process, signed in, tunnel up, after ${idle_seconds}s idle)"
else
  echo "connected resident memory: the road did not connect (log: $work/road.log)"
  exit 1
fi
rm -rf "$work"
