#!/usr/bin/env bash
# Installs what the build needs, builds everything, and starts the app
# against the local stack (testing/stack): sign in and, as root, connect,
# all on this machine. Everything the stack started stops with the app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export BUILD_DIR="${BUILD_DIR:-build}"
app="$PWD/$BUILD_DIR/bin/VORLANVPN"

# The browser hands the sign-in redirect ("dalvex:") to the app through a
# scheme handler; register this build's program for the current user.
if command -v xdg-mime >/dev/null 2>&1; then
  apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  mkdir -p "$apps"
  sed "s|^Exec=.*|Exec=\"$app\" %u|" app/account/dalvex-url-handler.desktop >"$apps/vorlanvpn-dalvex.desktop"
  xdg-mime default vorlanvpn-dalvex.desktop x-scheme-handler/dalvex || true
fi

# The app needs a session bus (single instance, launcher, notifications) and
# a Secret Service; a desktop session has both, otherwise start private ones.
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec testing/stack/stack.sh "$app" "$@"
fi
exec scripts/with-session.sh testing/stack/stack.sh "$app" "$@"
