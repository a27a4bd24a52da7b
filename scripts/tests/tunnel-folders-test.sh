#!/usr/bin/env bash
# Nothing of ours is left in the temporary folder after the app stops: the
# tunnel program it starts ahead (with openvpn waiting) keeps its management
# socket in a private folder, vorlan-tunnel-<pid>-XXXXXX. Three starts and
# stops (SIGTERM to the app; SIGTERM to its process group, as a terminal or a
# script ends it), then a start that finds the folder of a killed program
# (removed) and one of a running program (kept). In a network namespace of its
# own: the app reaches nothing outside.
# Usage: tunnel-folders-test.sh SOURCE_DIR APP TUNNEL_PROGRAM   (exit 77: skipped)
set -uo pipefail
src="${1:?usage: $0 SOURCE_DIR APP TUNNEL_PROGRAM}"
app="${2:?}"
tunnel="${3:?}"
# The reason every root test gives (testing/TestSupport.h).
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: needs root and working network namespaces: not root (run the tests as root to include it)"
  exit 77
fi
if [ -z "${VORLAN_TEST_INSIDE:-}" ]; then
  # A network namespace with loopback only, and a private session bus in it
  # (not the test run's: the app tells a launcher on its bus to quit).
  export VORLAN_TEST_INSIDE=1
  unset VORLAN_IN_SESSION
  exec unshare --net -- bash -c 'ip link set lo up && exec "$0" "$@"' \
    "$src/scripts/with-session.sh" "$0" "$@"
fi

scratch="$(mktemp -d "/tmp/vorlan-folders-test.$$.XXXXXX")"
sleeper=""
cleanup() {
  [ -n "$sleeper" ] && kill "$sleeper" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/tmp" "$scratch/config"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
folders() { find "$scratch/tmp" -maxdepth 1 -name 'vorlan-tunnel-*' -printf '%f\n' | sort; }

# Starts the app in a process group of its own; prints its pid once the
# tunnel program it starts ahead has made its folder.
start_app() {
  setsid env TMPDIR="$scratch/tmp" XDG_CONFIG_HOME="$scratch/config" QT_QPA_PLATFORM=offscreen \
    VORLAN_DEFAULTS_PATH="$scratch/config/defaults.json" VORLAN_TUNNEL_PROGRAM="$tunnel" VORLAN_TUNNEL_AHEAD=1 \
    VORLAN_INVENTORY_URL=https://127.0.0.1:9 VORLAN_API_GATEWAY_HOST=127.0.0.1:9 \
    VORLAN_ANALYTICS_URL=https://127.0.0.1:9 VORLAN_HELPER_SOCKET="$scratch/no-helper.sock" \
    "$app" >>"$scratch/app.log" 2>&1 &
  local pid=$! waited=0
  while [ "$waited" -lt 300 ]; do
    if [ -n "$(pgrep -P "$pid" -f packet-tunnel)" ] && [ -n "$(find "$scratch/tmp" -maxdepth 1 \
      -name "vorlan-tunnel-$(pgrep -P "$pid" -f packet-tunnel | head -n 1)-*")" ]; then
      echo "$pid"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "$pid"
  return 1
}

# Stops it: SIGTERM to the app alone, or to its whole process group.
stop_app() {
  local pid="$1" how="$2" waited=0
  if [ "$how" = group ]; then kill -TERM -- "-$pid"; else kill -TERM "$pid"; fi
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 150 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill -0 "$pid" 2>/dev/null && { fail "the app did not stop within 15 s"; kill -KILL -- "-$pid"; }
  wait "$pid" 2>/dev/null
  # What it started goes with it (openvpn after the tunnel program).
  waited=0
  while pgrep -s "$pid" >/dev/null && [ "$waited" -lt 50 ]; do sleep 0.1; waited=$((waited + 1)); done
}

for how in app app group; do
  if pid="$(start_app)"; then
    stop_app "$pid" "$how"
    left="$(folders)"
    [ -z "$left" ] || fail "after a stop ($how): $left"
  else
    fail "no tunnel program with its folder within 30 s"; stop_app "$pid" group
  fi
done

# A killed program's folder goes at the next start; a running one's stays.
( exit 0 ) & dead=$!; wait "$dead"
sleep 600 & sleeper=$!
mkdir -m 700 "$scratch/tmp/vorlan-tunnel-$dead-Ab12Cd" "$scratch/tmp/vorlan-tunnel-$sleeper-Ef34Gh"
if pid="$(start_app)"; then
  [ ! -e "$scratch/tmp/vorlan-tunnel-$dead-Ab12Cd" ] || fail "a killed program's folder was not removed at start"
  [ -e "$scratch/tmp/vorlan-tunnel-$sleeper-Ef34Gh" ] || fail "a running program's folder was removed"
  stop_app "$pid" app
else
  fail "no tunnel program with its folder within 30 s"; stop_app "$pid" group
fi
[ "$(folders)" = "vorlan-tunnel-$sleeper-Ef34Gh" ] || fail "left: $(folders)"

if [ "$failures" -gt 0 ]; then
  echo "app log:"; tail -n 40 "$scratch/app.log" | sed 's/^/    /'
  exit 1
fi
echo "no tunnel folder left after 3 starts and stops; a killed program's folder removed at start"
