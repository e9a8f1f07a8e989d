#!/bin/sh
# Catalogue query benchmark: generates a catalogue of 1,000,000 photos once (kept in WORK and
# reused by later runs) and prints the start-up, the time and query plan of every grid, sidebar,
# search and map query, and the removal of a large source, each beside its target and the
# sqlite3 shell's time for the plain statement on the same file.
#
# Environment: PHOTOS (default 1000000), RUNS (default 5), WORK (default
# /tmp/cresk-bench-catalogue), BUILD (build folder, default <repo>/build-bench).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
: "${PHOTOS:=1000000}" "${RUNS:=5}" "${WORK:=/tmp/cresk-bench-catalogue}" "${BUILD:=$repo/build-bench}"

. "$repo/bench/lib.sh"
bench=$(build_bench bench_catalogue)
exec "$bench" --photos "$PHOTOS" --runs "$RUNS" --work "$WORK"
