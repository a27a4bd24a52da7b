#!/usr/bin/env bash
# scripts/check-install-list.sh against a configured build: its own cache
# with the real install list passes; the same cache with an install list that
# lacks the WebEngine development package (the fault a fresh machine met)
# fails and names it; a package folder no install list brings fails too.
# Usage: check-install-list-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src="${1:?usage: $0 SOURCE_DIR BUILD_DIR}"
build="${2:?usage: $0 SOURCE_DIR BUILD_DIR}"
cd "$src"
work="$(mktemp -d "${TMPDIR:-/tmp}/vorlan-install-list.$$.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # NAME STATUS OUTPUT_PATTERN -- COMMAND...
  local name="$1" want="$2" pattern="$3"; shift 4
  local out status
  out="$("$@" 2>&1)"; status=$?
  if [ "$status" -ne "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
    echo "FAIL $name: exit $status (want $want), output:"; echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect "this build, the real install list" 0 "every package the build found" -- \
  bash scripts/check-install-list.sh "$build" scripts/install-deps.sh

grep -q 'qt6-webengine-dev' scripts/install-deps.sh || { echo "FAIL: install list lacks qt6-webengine-dev"; exit 1; }
sed 's/\bqt6-webengine-dev\b//' scripts/install-deps.sh >"$work/install-deps.sh"
expect "this build, WebEngine left out of the list" 1 "^  qt6-webengine-dev$" -- \
  bash scripts/check-install-list.sh "$build" "$work/install-deps.sh"

# A configured cache that found a package only installed by hand: the
# install list names a single package, the cache a library of another.
mkdir -p "$work/other"
library="$(sed -n 's/^pkgcfg_lib_[A-Za-z0-9_]*_sqlite3:FILEPATH=//p' "$build/CMakeCache.txt" | head -n 1)"
printf 'PACKAGES=(\n  cmake # build\n)\n' >"$work/cmake-only.sh"
printf 'CMAKE_HOME_DIRECTORY:INTERNAL=/x\npkgcfg_lib_THING_sqlite3:FILEPATH=%s\n' "$library" >"$work/other/CMakeCache.txt"
expect "a library owned by a package off the list" 1 "^  $(dpkg -S "$library" | sed 's/:.*//')$" -- \
  bash scripts/check-install-list.sh "$work/other" "$work/cmake-only.sh"

expect "no configured build" 2 "configure first" -- \
  bash scripts/check-install-list.sh "$work/none" scripts/install-deps.sh
exit $((failures > 0))
