#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring,
# so that keychain tests talk to a real Secret Service.
# Usage: scripts/with-session.sh COMMAND [ARGS...]
set -euo pipefail
if [ -z "${VORLAN_IN_SESSION:-}" ]; then
  export VORLAN_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
# A throw-away keyring folder, so tests never touch the user's own keyrings.
keyring_home="$(mktemp -d)"
trap 'rm -rf "$keyring_home"' EXIT
# The keyring goes under XDG_DATA_HOME; the user's own data folder stays
# searched (as a data dir) so that xdg-open still finds the "dalvex" handler
# entry that scripts/register-handler.sh wrote there.
user_data="${XDG_DATA_HOME:-${HOME:-/nonexistent}/.local/share}"
export XDG_DATA_DIRS="$user_data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
if command -v gnome-keyring-daemon >/dev/null; then
  # The password unlocks (and creates) the login keyring; it protects nothing real.
  eval "$(printf 'vorlan-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export VORLAN_SECRET_SERVICE=1
fi
"$@"
