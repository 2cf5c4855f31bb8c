#!/usr/bin/env bash
# Times the whole program on synthetic boards and prints a table of figures.
#
#   bench/run.sh [BUILD_DIR]
#
# Builds quillmar, make_log, read_floor and merge_floor (Release, without
# tests) in BUILD_DIR, default build/bench under the source tree, then has
# bench/measure.py lay out one board per case in a temporary directory and
# time the program in turn with `cat LOG > /dev/null` on the same page-cached
# log (the floor of reading the file at all) and with the parallel read floor
# (the log read at offsets on as many threads, into the same blocks, and
# nothing else); on one thread, with the one-core merge floor (the log read
# in the same blocks and each record merged into a plain table of names).
# PAIRS (default 11) sets the pairs per comparison, CASES a subset of the
# cases, QUILLMAR_THREADS the program's thread count, VS another build of
# quillmar to time against pair by pair.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SOURCE/build/bench}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

if ! { cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUILLMAR_TESTS=OFF &&
  cmake --build "$BUILD" --target quillmar make_log read_floor merge_floor -j 4; } >"$WORK/build.txt" 2>&1; then
  cat "$WORK/build.txt"
  exit 1
fi
python3 "$SOURCE/bench/measure.py" "$BUILD/quillmar" "$BUILD/bench/make_log" \
  "$BUILD/bench/read_floor" "$BUILD/bench/merge_floor" "$WORK"
