#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (CTest) inside a private
# D-Bus session with a real, unlocked gnome-keyring. Tests that need root or
# network namespaces skip with a reason when they cannot run; CTest lists them
# as "Not Run", and their reasons are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
start=$(date +%s)
bash scripts/build.sh --configure-only
# A package found here but not brought by the install step fails a fresh
# machine's configure: say so now, not after the build.
bash scripts/check-install-list.sh "$BUILD_DIR"
bash scripts/build.sh
echo "build took $(( $(date +%s) - start )) s"
mkdir -p "$BUILD_DIR/Testing"
summary="$BUILD_DIR/Testing/ctest-summary.txt"
set +e
scripts/with-session.sh ctest --test-dir "$BUILD_DIR" --output-on-failure \
  -j "${JOBS:-$(nproc)}" "$@" | tee "$summary"
status=${PIPESTATUS[0]}
set -e
bash scripts/skip-reasons.sh "$summary" "$BUILD_DIR/Testing/Temporary/LastTest.log" || true
exit "$status"
