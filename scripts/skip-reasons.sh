#!/usr/bin/env bash
# Prints why each test CTest did not run was skipped: the names come from
# CTest's summary, the reasons ("SKIPPED: ..." lines) from its log.
# Usage: scripts/skip-reasons.sh CTEST_OUTPUT BUILD/Testing/Temporary/LastTest.log
set -euo pipefail
output="${1:?usage: $0 CTEST_OUTPUT LastTest.log}"
log="${2:?usage: $0 CTEST_OUTPUT LastTest.log}"
[ -f "$output" ] && [ -f "$log" ] || exit 0
names="$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Skipped)$/\1/p' "$output")"
[ -n "$names" ] || exit 0
echo "Not run, and why:"
for name in $names; do
  reason="$(awk -v name="$name" '
    /^[0-9]+\/[0-9]+ Test: / { current = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", current); next }
    current == name && /^SKIPPED: / { print substr($0, 10) }
  ' "$log" | sort -u | paste -sd ';' -)"
  echo "  $name: ${reason:-(no reason given)}"
done
