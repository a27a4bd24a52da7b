#!/usr/bin/env bash
# Prints the application's time from process start to its first shown window,
# its resident memory (RSS, and PSS: shared libraries split among their users)
# and thread count when idle, beside a minimal Qt Widgets
# program's measured the same way in alternating rounds of one run, with the
# ratios (min/median/max over the rounds). Runs under a private X server
# (Xvfb) and a private session bus. Two cases:
#   signed out   the first start, at the sign-in screen;
#   signed in    signed in through the local stack (testing/stack, no lab) with
#                an inventory of 10,000 cities, each start going on with the
#                stored session.
# BASELINE=PROGRAM also measures another build of VORLANVPN in the same rounds
# (before and after a change). As root it also prints the resident memory of
# the app signed in and connected (the road test against the OpenVPN lab).
# Not a test.
# Usage: app/dashboard/bench/startup_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build="${1:-${BUILD_DIR:-build}}"
rounds="${2:-5}"
targets=(VORLANVPN vorlan_webviews dashboard_bench_minimal_qt vorlan-stack vorlan-demo)
[ "$(id -u)" -eq 0 ] && targets+=(shell_road_test)
if [ -z "${VORLAN_BENCH_INNER:-}" ]; then
  cmake --build "$build" --target "${targets[@]}" >/dev/null
  export VORLAN_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" scripts/with-session.sh "$0" "$build" "$rounds"
fi
export QT_QPA_PLATFORM=xcb
app="$PWD/$build/bin/VORLANVPN"
ref="$PWD/$build/app/dashboard/dashboard_bench_minimal_qt"
demo="$PWD/$build/bin/vorlan-demo"
baseline="${BASELINE:-}"

# One run: milliseconds until a window with the title is viewable, then the
# resident set, the proportional set (KiB) and the thread count after `idle` seconds. Each run gets
# empty XDG folders and its own temporary folder, so another running copy of
# the application (its single-instance socket lives there) does not take the
# start over; the settings file (VORLAN_DEFAULTS_PATH) is the caller's.
measure() {
  local title="$1" idle="$2"
  shift 2
  local home
  home="$(mktemp -d)"
  local start end pid
  mkdir -p "$home/tmp"
  start=$(date +%s%N)
  TMPDIR="$home/tmp" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    "$@" >"$settings/last-run.log" 2>&1 &
  pid=$!
  until xwininfo -name "$title" 2>/dev/null | grep -q "IsViewable"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      local status=0
      wait "$pid" 2>/dev/null || status=$?
      echo "FAILED: $1 ($title) exited with status $status before showing a window" >&2
      tail -n 3 "$settings/last-run.log" >&2
      rm -rf "$home"
      return 1
    fi
    sleep 0.002
  done
  end=$(date +%s%N)
  sleep "$idle"
  local rss pss threads
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  echo "$(((end - start) / 1000000)) $rss $threads $pss"
}

# min median max of the numbers on standard input.
stats() { sort -g | awk '{a[NR]=$1} END {m=(NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%g %g %g", a[1], m, a[NR]}'; }
# Per-round ratios of two lists (same length), as min median max.
ratios() { paste -d' ' <(printf '%s\n' $1) <(printf '%s\n' $2) | awk '$2 > 0 {printf "%.3f\n", $1 / $2}' | stats; }

# Idle time after the first window: the splash (3 s) has handed over and the
# first screen (sign-in, or the dashboard with the inventory) has settled.
idle_seconds=6

# Runs `rounds` alternating rounds of the minimal program, the app and the
# baseline, and prints the table for the case.
run_case() {
  local label="$1"
  local -a r_ms=() r_kb=() r_pss=() a_ms=() a_kb=() a_pss=() a_th=() b_ms=() b_kb=() b_pss=() b_th=()
  local ms kb th pss
  # A round in which one of them fails (told on standard error) is measured again.
  local done_rounds=0 tries=0 r a b
  while [ "$done_rounds" -lt "$rounds" ] && [ "$tries" -lt $((rounds * 2)) ]; do
    tries=$((tries + 1))
    # Every other round backwards, so neither program always starts first (on a
    # warm or a cold file cache).
    b=""
    if [ $((tries % 2)) -eq 1 ]; then
      r="$(measure "Minimal Qt" "$idle_seconds" "$ref")" || continue
      a="$(measure "Vorlan VPN" "$idle_seconds" "$app")" || continue
      if [ -n "$baseline" ]; then b="$(measure "Vorlan VPN" "$idle_seconds" "$baseline")" || continue; fi
    else
      if [ -n "$baseline" ]; then b="$(measure "Vorlan VPN" "$idle_seconds" "$baseline")" || continue; fi
      a="$(measure "Vorlan VPN" "$idle_seconds" "$app")" || continue
      r="$(measure "Minimal Qt" "$idle_seconds" "$ref")" || continue
    fi
    read -r ms kb th pss <<<"$r"
    r_ms+=("$ms") r_kb+=("$kb") r_pss+=("$pss")
    read -r ms kb th pss <<<"$a"
    a_ms+=("$ms") a_kb+=("$kb") a_th+=("$th") a_pss+=("$pss")
    if [ -n "$b" ]; then
      read -r ms kb th pss <<<"$b"
      b_ms+=("$ms") b_kb+=("$kb") b_th+=("$th") b_pss+=("$pss")
    fi
    done_rounds=$((done_rounds + 1))
  done
  if [ "$done_rounds" -eq 0 ]; then
    echo "== $label: no round completed" >&2
    return 1
  fi
  echo "== $label: $done_rounds rounds (min median max), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-28s %-22s %-22s %s\n' "" "VORLANVPN" "minimal Qt" "ratio to minimal"
  printf '%-28s %-22s %-22s %s\n' "start to first window (ms)" "$(printf '%s\n' "${a_ms[@]}" | stats)" \
    "$(printf '%s\n' "${r_ms[@]}" | stats)" "$(ratios "${a_ms[*]}" "${r_ms[*]}")"
  printf '%-28s %-22s %-22s %s\n' "idle resident memory (KiB)" "$(printf '%s\n' "${a_kb[@]}" | stats)" \
    "$(printf '%s\n' "${r_kb[@]}" | stats)" "$(ratios "${a_kb[*]}" "${r_kb[*]}")"
  printf '%-28s %-22s %-22s %s\n' "idle proportional set (KiB)" "$(printf '%s\n' "${a_pss[@]}" | stats)" \
    "$(printf '%s\n' "${r_pss[@]}" | stats)" "$(ratios "${a_pss[*]}" "${r_pss[*]}")"
  printf '%-28s %-22s\n' "threads when idle" "$(printf '%s\n' "${a_th[@]}" | stats)"
  if [ -n "$baseline" ]; then
    printf '%-28s %-22s %-22s %s\n' "baseline: start (ms)" "$(printf '%s\n' "${b_ms[@]}" | stats)" "" \
      "$(ratios "${b_ms[*]}" "${r_ms[*]}")"
    printf '%-28s %-22s %-22s %s\n' "baseline: memory (KiB)" "$(printf '%s\n' "${b_kb[@]}" | stats)" "" \
      "$(ratios "${b_kb[*]}" "${r_kb[*]}")"
    printf '%-28s %-22s %-22s %s\n' "baseline: PSS (KiB)" "$(printf '%s\n' "${b_pss[@]}" | stats)" "" \
      "$(ratios "${b_pss[*]}" "${r_pss[*]}")"
    printf '%-28s %-22s\n' "baseline: threads" "$(printf '%s\n' "${b_th[@]}" | stats)"
  fi
}

settings="$(mktemp -d)"
trap 'rm -rf "$settings"' EXIT
run_case "signed out (sign-in screen)"

# Signed in: the demo signs in once against the stack (the session stays in
# the stack's settings file and this session's keyring); every measured start
# goes on with it.
signed_in() {
  local log="$settings/demo.log"
  "$demo" >"$log" 2>&1 &
  local demo=$!
  for _ in $(seq 1 600); do
    grep -q "demo: signed in as" "$log" && break
    kill -0 "$demo" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$demo" 2>/dev/null || true
  wait "$demo" 2>/dev/null || true
  if ! grep -q "demo: signed in as" "$log"; then
    echo "signed in: not measured, the demo did not sign in:" >&2
    cat "$log" >&2
    return 1
  fi
  run_case "signed in, $STACK_CITIES cities"
}
export -f measure stats ratios run_case signed_in
export app ref demo baseline rounds idle_seconds settings
STACK_NO_LAB=1 STACK_CITIES=10000 BUILD_DIR="$build" testing/stack/stack.sh bash -c signed_in >"$settings/stack.out" ||
  { cat "$settings/stack.out"; exit 1; }
sed -n '/^== /,$p' "$settings/stack.out"

# Connected: the road test's app, signed in and connected through the lab,
# after the same idle time; root only (namespaces, tunnel).
if [ "$(id -u)" -ne 0 ]; then
  echo "connected resident memory: not measured (needs root for the OpenVPN lab)"
  exit 0
fi
work="$(mktemp -d)"
if VORLAN_ROAD_RSS_FILE="$work/rss" VORLAN_SOURCE_DIR="$PWD" VORLAN_BUILD_DIR="$PWD/$build" \
  "$PWD/$build/app/shell/shell_road_test" >"$work/road.log" 2>&1 && [ -s "$work/rss" ]; then
  printf '%-28s %s\n' "connected resident (KiB)" "$(cat "$work/rss")"
  echo "(connected: the app in the road test's process, signed in, tunnel up, 3 s after Connected)"
else
  echo "connected resident memory: the road did not connect (log: $work/road.log)"
  exit 1
fi
rm -rf "$work"
