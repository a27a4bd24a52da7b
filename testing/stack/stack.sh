#!/usr/bin/env bash
# Starts the local stack (identity provider, operator servers, inventory,
# analytics; as root also the OpenVPN lab in network namespaces), prints
# where things run, then runs COMMAND with the stack's settings in its
# environment, or waits for Ctrl-C. Everything stops when this script ends.
# SIGINT, SIGTERM or SIGHUP stops COMMAND first (the app disconnects), then
# the stack. STACK_PID_FILE, when set, gets this script's process id.
# STACK_HELPER_CALLERS (programs, colon-separated): with the lab, the
# kill-switch helper is started for them, signed as the package signs it.
# Usage: BUILD_DIR=build testing/stack/stack.sh [COMMAND [ARGS...]]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-build}"
[[ "$build" = /* ]] || build="$root/$build"
stack_bin="$build/bin/vorlan-stack"
if [ ! -x "$stack_bin" ]; then
  echo "stack: $stack_bin is missing; build first (scripts/build.sh)" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlan-stack.XXXXXX")"
stack_pid=""
command_pid=""
# Waits (bounded, in tenths of a second) for a process to end.
wait_gone() {
  for _ in $(seq 1 "$2"); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
cleanup() {
  exec 3>&- 2>/dev/null || true # the stack stops when its input closes
  if [ -n "$stack_pid" ]; then
    # The lab's teardown (servers, namespaces) takes a few seconds.
    wait_gone "$stack_pid" 300 || kill "$stack_pid" 2>/dev/null || true
    wait "$stack_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
on_signal() {
  trap '' INT TERM HUP
  if [ -n "$command_pid" ]; then
    kill -TERM "$command_pid" 2>/dev/null || true
    wait_gone "$command_pid" 600 || kill -KILL "$command_pid" 2>/dev/null || true
  fi
  exit 130
}
trap cleanup EXIT
trap on_signal INT TERM HUP
[ -z "${STACK_PID_FILE:-}" ] || echo $$ >"$STACK_PID_FILE"

lab_args=()
# STACK_NO_LAB=1: no lab even as root; STACK_CITIES=N: an inventory of at least N cities.
if [ "$(id -u)" -eq 0 ] && [ -z "${STACK_NO_LAB:-}" ]; then
  lab_args=(--lab --tunnel "$build/tunnel/com.vorlan.vpn.mac.packet-tunnel")
  IFS=: read -r -a helper_callers <<<"${STACK_HELPER_CALLERS:-}"
  for caller in "${helper_callers[@]}"; do
    [ -z "$caller" ] || lab_args+=(--helper-caller "$caller")
  done
fi
mkfifo "$work/control"
# A session of its own: a Ctrl-C meant for the app does not stop the stack
# under it; the stack stops when this script closes its input.
[ -z "${STACK_CITIES:-}" ] || lab_args+=(--cities "$STACK_CITIES")
setsid "$stack_bin" --dir "$work" "${lab_args[@]}" <"$work/control" >"$work/settings" 2>"$work/stack.log" &
stack_pid=$!
exec 3>"$work/control"

for _ in $(seq 1 300); do
  grep -qx READY "$work/settings" 2>/dev/null && break
  if ! kill -0 "$stack_pid" 2>/dev/null; then
    echo "stack: it did not start:" >&2
    cat "$work/stack.log" >&2
    exit 1
  fi
  sleep 0.2
done
if ! grep -qx READY "$work/settings"; then
  echo "stack: not ready after 60 s" >&2
  cat "$work/stack.log" >&2
  exit 1
fi

while IFS='=' read -r name value; do
  [ "$name" = READY ] && break
  [[ "$name" =~ ^[A-Z_]+$ ]] && export "$name=$value"
done <"$work/settings"
# The demo's settings and sign-in live with the stack, not in the user's own.
export VORLAN_DEFAULTS_PATH="$work/defaults.json"

lab_text="not started (needs root and network namespaces)"
[ -n "${STACK_LAB_NAMESPACE:-}" ] && lab_text="namespace $STACK_LAB_NAMESPACE; the Germany servers of the inventory"
identity_text="${VORLAN_OAUTH_IDENTITY_URL:-not running (node or testing/oidc/node_modules missing)}"
helper_text="not started (needs the lab)"
[ -n "${VORLAN_HELPER_SOCKET:-}" ] && helper_text="$VORLAN_HELPER_SOCKET (rules in the lab's namespace)"
cat <<INFO
Local stack (stops when this script ends):
  operator account API   https://$VORLAN_API_GATEWAY_HOST
  operator API           https://$VORLAN_API_OBJECT_STORAGE_HOST
  identity provider      $identity_text
  inventory service      $VORLAN_INVENTORY_URL
  analytics ingestion    ${VORLAN_ANALYTICS_URL:-not running}
  help site              https://$VORLAN_PRODUCT_WEB_HOST
  certificate authority  $VORLAN_API_CA_FILE
  OpenVPN lab            $lab_text
  kill-switch helper     $helper_text
  sign in as             $STACK_SIGN_IN
  log                    $work/stack.log
INFO
sed 's/^\[stack\] /  note: /' "$work/stack.log"

if [ $# -gt 0 ]; then
  "$@" &
  command_pid=$!
  status=0
  wait "$command_pid" || status=$?
  command_pid=""
  exit "$status"
else
  echo "Ctrl-C stops the stack."
  wait "$stack_pid"
fi
