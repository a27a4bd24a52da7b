#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs what can run yet.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
if [ -x "$BUILD_DIR/app/shell/VORLANVPN" ]; then
  exec "$BUILD_DIR/app/shell/VORLANVPN"
fi
echo "The application window is not built yet; the libraries and their tests are."
echo "Run scripts/test.sh to run the tests."
