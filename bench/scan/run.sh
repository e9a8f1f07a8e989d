#!/bin/sh
# Scan benchmark: builds realistic camera JPEGs (24 megapixels, 8-13 MB, with EXIF) in sets,
# scans them cold and warm, then 10,000 small JPEGs warm, and prints files/s, MB/s and peak
# memory next to three references measured in the same run on the same files with the same
# number of parallel workers. Runs are paired: each round runs every reference and then the
# scan, and the medians of the rounds and their ratios are printed, so that one run slowed by
# other load on the machine cannot flatter or spoil a ratio. References:
#   openssl dgst -sha256            the hashing floor
#   djpeg -scale 1/8                the decoding floor
#   vipsthumbnail --size 320x320    the thumbnailing peer
# and the rescan of an unchanged tree of 10,000 files.
#
# Environment: N (large files, default 150), K (sets, default 3), THREADS (default 8),
# SMALL_FILES (default 10000), RESCAN_FILES (default 10000), ROUNDS (paired rounds, default 5),
# WORK (fixture folder, default /tmp/cresk-bench-scan), BUILD (build folder, default
# <repo>/build-bench).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
: "${N:=150}" "${K:=3}" "${THREADS:=8}" "${SMALL_FILES:=10000}" "${RESCAN_FILES:=10000}"
: "${ROUNDS:=5}"
: "${WORK:=/tmp/cresk-bench-scan}" "${BUILD:=$repo/build-bench}"

. "$repo/bench/lib.sh"
bench=$(build_bench bench_scan)

exec python3 "$here/measure.py" --bench "$bench" --work "$WORK" --files "$N" \
  --sets "$K" --threads "$THREADS" --small-files "$SMALL_FILES" --rescan-files "$RESCAN_FILES" \
  --rounds "$ROUNDS"
