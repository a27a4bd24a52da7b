#!/usr/bin/env bash
# What a start of the tunnel program costs before it can do anything: the
# loader with the program's libraries and Qt's application object, timed as
# `PROGRAM --version` from fork to exit (20 runs a round), beside /bin/true
# (the fork and exec alone) and, given one, an earlier build in the same rounds
# (alternating, each round in another order). Prints the libraries each loads,
# the load, each round's milliseconds per run and min/median/max of the ratio
# (program - true) / (earlier - true). Not a test.
# Usage: tunnel/bench/start_cost.sh [BUILD_DIR] [EARLIER_TUNNEL_PROGRAM] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-${BUILD_DIR:-build}}"
earlier="${2:-}"
rounds="${3:-9}"
cmake --build "$build" --target vorlan_packet_tunnel >/dev/null
program="$build/tunnel/com.vorlan.vpn.mac.packet-tunnel"
programs=("$program" /bin/true)
[ -z "$earlier" ] || programs+=("$earlier")
for p in "${programs[@]}"; do echo "$p: $(ldd "$p" | wc -l) libraries"; done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Microseconds per run of `$1 --version`, over 20 runs.
per_run() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq 20); do "$1" --version >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  echo $(((end - start) / 20000))
}
ratios=()
for round in $(seq "$rounds"); do
  order=("${programs[@]}")
  # rotate by the round, so none always runs first
  shift_by=$((round % ${#order[@]}))
  order=("${order[@]:shift_by}" "${order[@]:0:shift_by}")
  declare -A took=()
  for p in "${order[@]}"; do took[$p]=$(per_run "$p"); done
  line="round $round:"
  for p in "${programs[@]}"; do line+=" $(basename "$p") $((took[$p] / 1000)).$(((took[$p] % 1000) / 100)) ms"; done
  echo "$line"
  if [ -n "$earlier" ]; then
    ratios+=("$(awk -v a="${took[$program]}" -v b="${took[$earlier]}" -v t="${took[/bin/true]}" \
      'BEGIN { if (b - t > 0) printf "%.2f", (a - t) / (b - t); else print "nan" }')")
  fi
  unset took
done
if [ -n "$earlier" ]; then
  printf '%s\n' "${ratios[@]}" | sort -g | awk '{v[NR] = $1} END {
    printf "ratio (program - true) / (earlier - true): min %s median %s max %s (%d rounds)\n", v[1], v[int((NR + 1) / 2)], v[NR], NR }'
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
