#!/bin/sh
# Scan benchmark: builds realistic camera JPEGs (24 megapixels, 8-13 MB, with EXIF) in sets,
# scans them cold and warm, and prints files/s, MB/s and peak memory next to three references
# measured in the same run on the same files with the same number of parallel workers:
#   openssl dgst -sha256            the hashing floor
#   djpeg -scale 1/8                the decoding floor
#   vipsthumbnail --size 320x320    the thumbnailing peer
# and the rescan of an unchanged tree of 10,000 files.
#
# Environment: N (files, default 48), K (sets, default 3), THREADS (default: logical CPUs),
# RESCAN_FILES (default 10000), REPEATS (runs per measurement, the best kept; default 3), WORK (fixture folder, default /tmp/cresk-bench-scan),
# BUILD (build folder, default <repo>/build-bench).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
: "${N:=48}" "${K:=3}" "${THREADS:=$(nproc)}" "${RESCAN_FILES:=10000}" "${REPEATS:=3}"
: "${WORK:=/tmp/cresk-bench-scan}" "${BUILD:=$repo/build-bench}"

cmake -S "$repo" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCRESK_TESTS=OFF >/dev/null
ninja -C "$BUILD" bench_scan >/dev/null

exec python3 "$here/measure.py" --bench "$BUILD/bin/bench_scan" --work "$WORK" --files "$N" \
  --sets "$K" --threads "$THREADS" --rescan-files "$RESCAN_FILES" --repeats "$REPEATS"
