#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (CTest) inside a private
# D-Bus session with a real, unlocked gnome-keyring. Tests that need root or
# network namespaces skip with a reason when run as a normal user.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
start=$(date +%s)
bash scripts/build.sh
echo "build took $(( $(date +%s) - start )) s"
BUILD_DIR="${BUILD_DIR:-build}"
exec scripts/with-session.sh ctest --test-dir "$BUILD_DIR" --output-on-failure \
  -j "${JOBS:-$(nproc)}" "$@"
