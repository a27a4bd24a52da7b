#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs what can run yet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
# The app needs a session bus (single instance, launcher, notifications); a
# desktop session has one, otherwise start a private one.
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec "$BUILD_DIR/bin/VORLANVPN" "$@"
fi
exec dbus-run-session -- "$BUILD_DIR/bin/VORLANVPN" "$@"
