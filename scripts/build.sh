#!/usr/bin/env bash
# Configures and builds everything in ./build (Ninja, clang, ccache).
# Usage: scripts/build.sh [--configure-only]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
[ "${1:-}" != "--configure-only" ] || exit 0
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}"
