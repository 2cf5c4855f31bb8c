#!/usr/bin/env bash
# Times the whole program on synthetic boards and prints a table of figures.
#
#   bench/run.sh [BUILD_DIR]
#
# Builds quillmar and make_log (Release, without tests) in BUILD_DIR, default
# build/bench under the source tree; lays out one board per case in a
# temporary directory; times the program with hyperfine next to
# `cat LOG > /dev/null` on the same page-cached log (the floor of reading the
# file at all), and measures peak memory with /usr/bin/time -v.
#
# Each board is its own drive C: (QUILLMAR_DRIVE_C) holding BBS\config.1,
# whose directory text at offset 174 names C:\DATA, and DATA\Lastcall.Dat;
# DESIRE is C:\BBS. The bulletin goes to C:\BULL.TXT.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SOURCE/build/bench}
RUNS=${RUNS:-10}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

if ! { cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF &&
  cmake --build "$BUILD" --target quillmar make_log -j 4; } >"$WORK/build.txt" 2>&1; then
  cat "$WORK/build.txt"
  exit 1
fi
QUILLMAR=$BUILD/quillmar
MAKE_LOG=$BUILD/bench/make_log

have_hyperfine=0
command -v hyperfine >/dev/null && have_hyperfine=1

# name records names order seconds
CASES=(
  "busy      2000000  20000 random    random"
  "spread     200000 200000 random    random"
  "chain      200000 200000 ascending random"
  "ties       200000 200000 random    equal"
  "small        5000    300 random    random"
)

# A node configuration block of 10000 bytes with the directory text at 174.
make_config() {
  local file=$1 text=$2
  head -c 10000 /dev/zero >"$file"
  printf "\\$(printf '%03o' "${#text}")%s" "$text" |
    dd of="$file" bs=1 seek=174 conv=notrunc status=none
}

# Mean seconds of `command...`, run with the board's environment.
mean_seconds() {
  local json=$WORK/timing.json
  if ((have_hyperfine)); then
    hyperfine -N --warmup 3 --runs "$RUNS" --export-json "$json" "$(printf '%q ' "$@")" \
      >/dev/null 2>&1
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$json"
  else
    local start end
    start=$(date +%s.%N)
    for ((i = 0; i < RUNS; i++)); do "$@" >/dev/null 2>&1 || true; done
    end=$(date +%s.%N)
    python3 -c 'import sys; print((float(sys.argv[2]) - float(sys.argv[1])) / int(sys.argv[3]))' \
      "$start" "$end" "$RUNS"
  fi
}

printf '%-7s %9s %7s %8s %9s %11s %7s %9s %9s %9s %5s\n' \
  case records names "log MB" "cat ms" "quillmar ms" "x cat" "x spread" "peak MB" "limit MB" exit
spread_ms=
for line in "${CASES[@]}"; do
  read -r name records names order seconds <<<"$line"
  board=$WORK/$name
  mkdir -p "$board/BBS" "$board/DATA"
  log=$board/DATA/Lastcall.Dat
  "$MAKE_LOG" "$log" "$records" "$names" "$order" "$seconds" 1
  make_config "$board/BBS/config.1" 'C:\DATA'

  export DESIRE='C:\BBS' QUILLMAR_DRIVE_C=$board
  cat "$log" >/dev/null  # into the page cache
  status=0
  /usr/bin/time -v -o "$WORK/time.txt" "$QUILLMAR" 1 'C:\BULL.TXT' >/dev/null 2>&1 || status=$?
  peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")

  cat_s=$(mean_seconds cat "$log")
  run_s=$(mean_seconds "$QUILLMAR" 1 'C:\BULL.TXT')
  unset DESIRE QUILLMAR_DRIVE_C

  python3 - "$name" "$records" "$names" "$(stat -c %s "$log")" "$cat_s" "$run_s" \
    "${spread_ms:-}" "$peak_kb" "$status" <<'EOF'
import sys
name, records, names, size, cat_s, run_s, spread_ms, peak_kb, status = sys.argv[1:]
cat_ms, run_ms = float(cat_s) * 1000, float(run_s) * 1000
vs_spread = "%9.2f" % (run_ms / float(spread_ms)) if spread_ms and name in ("chain", "ties") else "%9s" % "-"
limit_mb = 16 + 200 * int(names) / 2**20
print("%-7s %9s %7s %8.1f %9.1f %11.1f %7.2f %s %9.1f %9.1f %5s" % (
    name, records, names, int(size) / 2**20, cat_ms, run_ms, run_ms / cat_ms, vs_spread,
    int(peak_kb) / 1024, limit_mb, status))
EOF
  if [[ $name == spread ]]; then
    spread_ms=$(python3 -c 'import sys; print(float(sys.argv[1]) * 1000)' "$run_s")
  fi
  rm -f "$log"
done
echo "x cat: quillmar time over the cat floor; x spread: over the spread case;"
echo "limit: 16 MB + 200 bytes per distinct name; exit: the program's exit code."
