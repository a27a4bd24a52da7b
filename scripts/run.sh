#!/usr/bin/env bash
# Installs what the build needs, builds everything, and starts the app
# against the local stack (testing/stack): sign in and, as root, connect,
# all on this machine.
#   With a desktop (DISPLAY or WAYLAND_DISPLAY): the app opens for you.
#   Without one (or with --headless): the demo runs by itself on a virtual
#   display, prints each state, saves a screenshot and waits for Ctrl-C.
# Ctrl-C, SIGTERM or SIGHUP to this script stops everything it started.
# Usage: scripts/run.sh [--headless] [--no-setup] [APP ARGS...]
#   headless, APP ARGS are the demo's: --protocol udp|tcp|wireguard|ikev2
#   --no-setup  skips the install and build steps (an existing build)
set -euo pipefail
cd "$(dirname "$0")/.."
headless=""
setup=1
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1; shift ;;
    --no-setup) setup=""; shift ;;
    *) break ;;
  esac
done
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || headless=1

if [ -n "$setup" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh
fi
export BUILD_DIR="${BUILD_DIR:-build}"
build="$BUILD_DIR"
[[ "$build" = /* ]] || build="$PWD/$build"

run_dir="$(mktemp -d "${TMPDIR:-/tmp}/vorlan-run.XXXXXX")"
trap 'rm -rf "$run_dir"' EXIT
export STACK_PID_FILE="$run_dir/stack.pid"

if [ -n "$headless" ]; then
  echo "No desktop here: the demo runs on a virtual display by itself (Ctrl-C stops it)."
  command=("$build/bin/vorlan-demo" --screenshot "$build/screenshots/demo.png" "$@")
  # The kill-switch helper of the stack accepts the program that runs the app.
  export STACK_HELPER_CALLERS="$build/bin/vorlan-demo"
  # Nothing of the demo stays in the user's own configuration (launch at login).
  export XDG_CONFIG_HOME="$run_dir/config"
else
  app="$build/bin/VORLANVPN"
  # The browser hands the sign-in redirect ("dalvex:") back through xdg-open
  # and the scheme handler; register this build's program for this user.
  scripts/register-handler.sh "$app" ||
    echo "run: the sign-in redirect will not come back to the app by itself" >&2
  command=("$app" "$@")
  export STACK_HELPER_CALLERS="$app"
fi

# The app needs a session bus (single instance, launcher, notifications) and
# a Secret Service; a desktop session has both, otherwise start private ones.
session=()
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || session=(scripts/with-session.sh)

child=""

# Whatever is left in the child's session (a bus daemon, a keyring daemon).
sweep() {
  kill -TERM -- "-$child" 2>/dev/null || return 0
  for _ in $(seq 1 20); do kill -0 -- "-$child" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL -- "-$child" 2>/dev/null || true
}
stop() {
  trap '' INT TERM HUP
  echo "run: stopping (the app, the tunnel, the stack and its lab)" >&2
  # The stack script ends the app first, then the stack; before it has
  # started, the whole session goes.
  if [ -s "$STACK_PID_FILE" ]; then
    kill -TERM "$(cat "$STACK_PID_FILE")" 2>/dev/null || true
  elif [ -n "$child" ]; then
    kill -TERM -- "-$child" 2>/dev/null || true
  fi
  if [ -n "$child" ]; then
    for _ in $(seq 1 900); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
    sweep
    wait "$child" 2>/dev/null || true
  fi
  rm -rf "$run_dir"
  exit 130
}
trap stop INT TERM HUP

# A session of its own, so that one signal here stops it in order (a signal
# to dbus-run-session alone would leave everything under it running).
setsid "${session[@]}" testing/stack/stack.sh "${command[@]}" &
child=$!
status=0
wait "$child" || status=$?
sweep
rm -rf "$run_dir"
exit "$status"
