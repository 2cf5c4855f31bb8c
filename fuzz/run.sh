#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for SECONDS, all at once,
# starting from a copy of its corpus in fuzz/corpus/<target>, so that the
# inputs a run adds stay out of the tree. Prints the executions and the
# result of each target; exits 1 when a target failed. The input that made a
# target fail is kept in build/fuzz/findings/<target>/.
#
#   fuzz/run.sh [SECONDS]     (default 60)
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_EACH=${1:-60}
BUILD=$SOURCE/build/fuzz
TARGETS=(pipeline node_lookup command_line host_path exclusion_file)

cd "$SOURCE"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
if ! { cmake --preset fuzz && cmake --build --preset fuzz; } >"$WORK/build.txt" 2>&1; then
  cat "$WORK/build.txt"
  exit 1
fi

# The largest input of each target: a few dozen log records, an environment
# with a configuration block, a command tail, a name, an exclusion file.
declare -A MAX_LEN=([pipeline]=8500 [node_lookup]=1200 [command_line]=300 [host_path]=120 [exclusion_file]=600)

for t in "${TARGETS[@]}"; do
  mkdir -p "$WORK/$t/corpus" "$WORK/$t/findings"
  cp "$SOURCE/fuzz/corpus/$t/"* "$WORK/$t/corpus/"
  (
    cd "$WORK/$t"
    "$BUILD/fuzz/${t}_fuzzer" -max_total_time="$SECONDS_EACH" -max_len="${MAX_LEN[$t]}" \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$WORK/$t/findings/" corpus >"$WORK/$t/log.txt" 2>&1 &&
      echo 0 >"$WORK/$t/rc" || echo $? >"$WORK/$t/rc"
  ) &
done
wait

failed=0
printf '%-14s %12s %8s  %s\n' target executions corpus result
for t in "${TARGETS[@]}"; do
  rc=$(cat "$WORK/$t/rc")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK/$t/log.txt" | tail -1)
  units=$(find "$WORK/$t/corpus" -type f | wc -l)
  if [ "$rc" = 0 ]; then
    result=ok
  else
    failed=1
    mkdir -p "$BUILD/findings/$t"
    cp "$WORK/$t/findings/"* "$BUILD/findings/$t/" 2>/dev/null || true
    result="FAILED (exit $rc), input kept in build/fuzz/findings/$t/"
    sed -n '/ERROR\|fuzz check failed\|runtime error/,+25p' "$WORK/$t/log.txt" | head -60
  fi
  printf '%-14s %12s %8s  %s\n' "$t" "${runs:-?}" "$units" "$result"
done
exit $failed
