#!/usr/bin/env bash
# Would the install step bring in everything this configured build found?
# A package installed by hand (or left from an older list) lets configure pass
# here and fail on a fresh machine. This finds the Debian packages owning what
# CMake found (CMake package folders, pkg-config modules and the libraries they
# named) and checks that each one is named in the install script's PACKAGES
# list or pulled in by one named there (Debian's required packages count as
# present: every Debian machine has them).
# Usage: scripts/check-install-list.sh [BUILD_DIR [INSTALL_SCRIPT]]
# Exit 0 when all are covered, 1 naming the missing packages, 2 on bad input.
set -uo pipefail
build="${1:-build}"
install_script="${2:-scripts/install-deps.sh}"
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "check-install-list: no $cache (configure first)" >&2; exit 2; }
[ -f "$install_script" ] || { echo "check-install-list: no $install_script" >&2; exit 2; }

# The words inside the script's PACKAGES=( ... ) array, comments dropped.
listed=$(awk '/^[[:space:]]*PACKAGES=\(/ { on = 1; sub(/.*PACKAGES=\(/, "") }
  on { line = $0; sub(/#.*/, "", line)
       if (line ~ /\)/) { sub(/\).*/, "", line); print line; on = 0 } else print line }' "$install_script" |
  tr -s ' \t' '\n' | grep -E '^[a-z0-9][a-z0-9.+-]+$' | sort -u)
[ -n "$listed" ] || { echo "check-install-list: no PACKAGES list in $install_script" >&2; exit 2; }

# Everything apt installs with them (no recommends: the install step asks for none).
depends=(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks
  --no-replaces --no-enhances)
closure=$({ echo "$listed"; "${depends[@]}" $listed 2>/dev/null | grep -E '^[a-z0-9]'; } |
  sed 's/:.*//' | sort -u)
required=$(dpkg-query -W -f='${Package} ${Priority} ${Essential}\n' 2>/dev/null |
  awk '$2 == "required" || $3 == "yes" { print $1 }' | sort -u)

# What the build found: CMake package folders, pkg-config libraries and the
# modules' .pc files.
paths=$(sed -n -E 's/^[A-Za-z0-9_]+_DIR(:[A-Z]+)?=(\/usr\/.*)$/\2/p; s/^pkgcfg_lib_[^:=]*:FILEPATH=(\/usr\/.*)$/\1/p' \
  "$cache" | tr ';' '\n' | grep '^/usr/' | sort -u)
modules=$(sed -n -E 's/^__pkg_config_arguments_[A-Za-z0-9_]+:INTERNAL=(.*)$/\1/p' "$cache" | tr ';' '\n' |
  grep -vE '^(REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH)$' |
  sed 's/[<>=].*//' | sort -u)
for m in $modules; do
  pc=$(pkg-config --path "$m" 2>/dev/null) && paths="$paths"$'\n'"$pc"
done
files=()
for p in $paths; do
  [ -e "$p" ] || continue
  # dpkg knows files better than folders: for a folder, one file in it.
  if [ -d "$p" ]; then p=$(find "$p" -maxdepth 1 -type f | sort | head -n 1); [ -n "$p" ] || continue; fi
  files+=("$p")
done
[ ${#files[@]} -gt 0 ] || { echo "check-install-list: the build found nothing under /usr"; exit 0; }

# One dpkg call for all files: "pkg1, pkg2: /path" lines; the first owner counts.
owners=$(dpkg -S "${files[@]}" 2>/dev/null | grep -v '^diversion' | sed 's/: \/.*//; s/,.*//; s/:[a-z0-9]*$//' | sort -u)
missing=$(comm -23 <(echo "$owners") <(printf '%s\n' "$closure" "$required" | sort -u) | grep . || true)
if [ -z "$missing" ]; then
  echo "check-install-list: every package the build found is installed by $install_script"
  exit 0
fi

# Name only the roots: a missing package pulled in by another missing one comes with it.
pulled=$("${depends[@]}" --no-pre-depends $missing 2>/dev/null |
  sed -n 's/^ *|\{0,1\}Depends: <\{0,1\}\([^ >:]*\).*/\1/p' | sort -u)
roots=$(comm -23 <(echo "$missing") <(echo "$pulled") | grep . || echo "$missing")
echo "check-install-list: the build uses packages that $install_script does not install;" \
  "a fresh machine's configure fails on them. Add to its PACKAGES list:"
echo "$roots" | sed 's/^/  /'
exit 1
