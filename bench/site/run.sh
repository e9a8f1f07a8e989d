#!/bin/sh
# Website build benchmark: the first build of a site of N camera-sized JPEGs (24 megapixels),
# next to `vipsthumbnail --size 2048` plus `--size 640` over the same files in the same run with
# as many files at once as the build has workers (one per logical processor, one thread each);
# then a second build with nothing changed, which decodes nothing. Prints the seconds of each,
# their ratio and the build's peak memory.
#
# Environment: N (files, default 500), WORK (default /tmp/cresk-bench-site), BUILD (default
# <repo>/build-bench).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
: "${N:=500}" "${WORK:=/tmp/cresk-bench-site}" "${BUILD:=$repo/build-bench}"

. "$repo/bench/lib.sh"
bench=$(build_bench bench_site)

rm -rf "$WORK"
mkdir -p "$WORK/photos" "$WORK/vips" "$WORK/data"
convert -size 6000x4000 plasma: -quality 92 "$WORK/one.jpg"
distinct_copies "$WORK/one.jpg" "$WORK/photos" "$N" .jpg
workers=$(nproc)

start=$(date +%s.%N)
find "$WORK/photos" -name '*.jpg' -print0 |
  VIPS_CONCURRENCY=1 xargs -0 -n 8 -P "$workers" sh -c '
    vipsthumbnail --size 2048 -o "'"$WORK"'/vips/%s-web.jpg[Q=85,strip]" "$@"
    vipsthumbnail --size 640 -o "'"$WORK"'/vips/%s-thumb.jpg[Q=80,strip]" "$@"' vips
vips_seconds=$(echo "$(date +%s.%N) - $start" | bc)

ours=$(XDG_DATA_HOME="$WORK/data" "$bench" "$WORK/photos")
first=$(echo "$ours" | sed -n 's/^first seconds=\([0-9.]*\).*/\1/p')
echo "first build of $N photos: vipsthumbnail ${vips_seconds}s, build ${first}s (ratio $(echo "scale=2; $first / $vips_seconds" | bc)), $workers workers"
echo "$ours"
