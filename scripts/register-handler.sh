#!/usr/bin/env bash
# Makes PROGRAM the current user's handler of "dalvex:" addresses, so that the
# browser hands the sign-in redirect back to the app through xdg-open.
# Usage: scripts/register-handler.sh /absolute/path/to/VORLANVPN
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:?usage: $0 /absolute/path/to/VORLANVPN}"
case "$program" in
  /*) ;;
  *) echo "register-handler: $program is not an absolute path" >&2; exit 2 ;;
esac
# Debian 12's xdg-open (generic mode) runs the Exec line's first word as it
# stands: a quoted or spaced path is never found. So the path goes in bare,
# and one that would need quoting is refused rather than written broken.
if [[ "$program" =~ [[:space:]\"\'\\\$\`\;\&\|\<\>\(\)\*\?] ]]; then
  echo "register-handler: xdg-open cannot start a program whose path has spaces or quotes:" >&2
  echo "  $program" >&2
  echo "  build in a folder without them (BUILD_DIR), or open the sign-in redirect by hand" >&2
  exit 1
fi
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry=vorlan-dalvex-url-handler.desktop
mkdir -p "$apps"
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf 'Exec=%s %%u\n' "$program" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$root/app/account/dalvex-url-handler.desktop" >"$apps/$entry.tmp"
mv "$apps/$entry.tmp" "$apps/$entry"
# An entry of earlier run scripts, with a quoted Exec line.
rm -f "$apps/vorlanvpn-dalvex.desktop"
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default "$entry" x-scheme-handler/dalvex
else
  echo "register-handler: xdg-mime is missing (Debian package xdg-utils); the redirect will not come back" >&2
  exit 1
fi
