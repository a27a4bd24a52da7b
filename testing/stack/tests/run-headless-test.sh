#!/usr/bin/env bash
# scripts/run.sh on a machine without a desktop, as a newcomer meets it: the
# demo signs in, connects through the lab and waits; a signal to the script's
# own process then stops everything it started. Run twice: SIGINT once
# connected, SIGTERM while the stack is still coming up. Afterwards nothing
# of the run may be left: no process, no lab namespace, no tun device, no
# X server, no temporary folder.
# Usage: BUILD_DIR=/path/to/build run-headless-test.sh   (exit 77: skipped)
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${BUILD_DIR:?BUILD_DIR is the build folder}"

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root and working network namespaces: not root (run the tests as root to include it)"
for tool in Xvfb setsid ip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# Job control: the script started below keeps SIGINT (a shell ignores it in
# the background jobs it starts otherwise), as in a terminal.
set -m

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

host_tuns() { ip -o link show type tun 2>/dev/null | awk -F': ' '{print $2}' | sort; }

# One run: starts the script, waits for `until` in its output, sends `signal`.
run_once() {
  local signal="$1" until="$2"
  local scratch log mark pid started
  scratch="$(mktemp -d)"
  log="$scratch/out.log"
  mark="vorlan-headless-test-$$-$signal"
  mkdir -p "$scratch/tmp" "$scratch/home"
  local tuns_before
  tuns_before="$(host_tuns)"
  rm -f "$build/screenshots/demo.png"

  # A fresh machine's terminal: no desktop, no session bus, nothing of ours.
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u VORLAN_IN_SESSION \
    -u VORLAN_DEFAULTS_PATH -u XDG_RUNTIME_DIR -u XDG_DATA_HOME -u XDG_CONFIG_HOME \
    HOME="$scratch/home" TMPDIR="$scratch/tmp" BUILD_DIR="$build" VORLAN_RUN_MARK="$mark" \
    "$root/scripts/run.sh" --no-setup >"$log" 2>&1 &
  pid=$!
  started=$(date +%s)
  local seen=""
  while kill -0 "$pid" 2>/dev/null && [ $(( $(date +%s) - started )) -lt 240 ]; do
    if grep -q "no OpenVPN lab: \|no identity provider" "$log"; then
      kill -TERM "$pid"; wait "$pid" || true
      local why
      why="$(grep -o 'no OpenVPN lab: .*\|no identity provider.*' "$log" | head -1)"
      rm -rf "$scratch"
      skip "$why"
    fi
    if grep -q -- "$until" "$log"; then seen=1; break; fi
    sleep 0.5
  done
  if [ -z "$seen" ]; then
    fail "[$signal] never saw \"$until\" within 240 s"
  fi

  local display ns
  display="$(grep -o 'Xvfb :[0-9]*' "$log" | head -1 | cut -d: -f2 || true)"
  ns="$(grep -o 'namespace vl[0-9]*c' "$log" | head -1 | cut -d' ' -f2 || true)"

  kill "-$signal" "$pid" 2>/dev/null || true
  local stopped=""
  for _ in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || { stopped=1; break; }
    sleep 0.5
  done
  [ -n "$stopped" ] || { fail "[$signal] the script still runs 60 s after SIG$signal"; kill -KILL "$pid"; }
  wait "$pid" 2>/dev/null || true
  sleep 1 # processes reparented to init finish exiting

  if [ "$signal" = INT ]; then
    for line in "demo: signed in as alice@example.com" "demo: connecting" "demo: connected" \
      "demo: tunnel address 10.9" "demo: traffic " "demo: screenshot " "demo: disconnected"; do
      grep -q -- "$line" "$log" || fail "[$signal] no \"$line\" in the output"
    done
    [ -s "$build/screenshots/demo.png" ] || fail "[$signal] no screenshot"
  fi

  # Every process of the run carries the mark in its environment.
  local left=""
  for environ in /proc/[0-9]*/environ; do
    if tr '\0' '\n' <"$environ" 2>/dev/null | grep -qx "VORLAN_RUN_MARK=$mark"; then
      local p="${environ#/proc/}"; p="${p%/environ}"
      left+=" $p:$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c1-80)"
    fi
  done
  [ -z "$left" ] || fail "[$signal] processes left:$left"
  if [ -n "$ns" ]; then
    ip netns list | grep -q "^${ns%c}[cs]\b" && fail "[$signal] lab namespaces left: $(ip netns list | grep "^${ns%c}")"
  elif [ "$signal" = INT ]; then
    fail "[$signal] the lab's namespace was never named"
  fi
  [ "$(host_tuns)" = "$tuns_before" ] || fail "[$signal] tun devices left: $(host_tuns)"
  if [ -n "$display" ]; then
    [ ! -e "/tmp/.X11-unix/X$display" ] && [ ! -e "/tmp/.X$display-lock" ] ||
      fail "[$signal] the X server :$display is left"
  fi
  local files
  files="$(find "$scratch/tmp" -mindepth 1 -maxdepth 1 | head -5)"
  [ -z "$files" ] || fail "[$signal] temporary folders left: $files"

  if [ "$failures" -gt 0 ]; then
    echo "---- output of run.sh ($signal)"; cat "$log"; echo "----"
  fi
  rm -rf "$scratch"
}

run_once INT "demo: running; Ctrl-C"
# Stopped while the stack is up but the app is still signing in.
run_once TERM "Local stack (stops when this script ends)"

[ "$failures" -eq 0 ] || exit 1
echo "headless run: connected, stopped on SIGINT and on SIGTERM, nothing left"
