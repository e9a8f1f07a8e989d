#!/bin/sh
# Ingest benchmark: copies N camera-sized JPEGs (24 megapixels) from one folder to another on
# the same disk as an ingest run does, next to `cp --reflink=never` of the same files in the same
# run (both cold when the page cache can be dropped, which needs root), with the copy's peak
# memory; then lists a card of CARD_FILES files against a catalogue of CATALOGUE_PHOTOS photos
# (warm, best of 3), whose duplicate test must answer from an index; then makes the thumbnails
# of a first screen (SCREEN files, default 30) of camera JPEGs with embedded thumbnails with the
# page's 8 workers.
#
# Environment: N (files, default 500), CARD_FILES (default 5000), CATALOGUE_PHOTOS (default
# 1000000), WORK (default /tmp/cresk-bench-ingest), BUILD (default <repo>/build-bench).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
: "${N:=500}" "${CARD_FILES:=5000}" "${CATALOGUE_PHOTOS:=1000000}" "${SCREEN:=30}"
: "${WORK:=/tmp/cresk-bench-ingest}" "${BUILD:=$repo/build-bench}"

. "$repo/bench/lib.sh"
bench=$(build_bench bench_ingest)

rm -rf "$WORK"
mkdir -p "$WORK/src" "$WORK/card" "$WORK/cp-dest" "$WORK/screen"
convert -size 6000x4000 plasma: -quality 92 "$WORK/one.jpg"
distinct_copies "$WORK/one.jpg" "$WORK/src" "$N" .JPG
size_mb=$(du -sm "$WORK/src" | cut -f1)

cold() {
  sync
  if [ -w /proc/sys/vm/drop_caches ]; then echo 3 >/proc/sys/vm/drop_caches; else echo "(warm: cannot drop the page cache)" >&2; fi
}

cold
start=$(date +%s.%N)
cp --reflink=never "$WORK"/src/* "$WORK/cp-dest/"
sync
cp_seconds=$(echo "$(date +%s.%N) - $start" | bc)
cold
ours=$("$bench" copy "$WORK/src" "$WORK/ingest-dest")
ours_seconds=$(echo "$ours" | sed 's/.*seconds=\([0-9.]*\).*/\1/')
echo "copy of $N files, $size_mb MB: cp ${cp_seconds}s, ingest ${ours_seconds}s (ratio $(echo "scale=2; $ours_seconds / $cp_seconds" | bc)), $ours"

i=0
while [ "$i" -lt "$CARD_FILES" ]; do
  : >"$WORK/card/IMG_$i.JPG"
  i=$((i + 1))
done
"$bench" fill "$WORK/catalogue" "$CATALOGUE_PHOTOS"
"$bench" preview "$WORK/card" "$WORK/catalogue" 3

convert "$WORK/one.jpg" -resize 160x120 "$WORK/thumb.jpg"
exiftool -q "-ThumbnailImage<=$WORK/thumb.jpg" -o "$WORK/thumbed.jpg" "$WORK/one.jpg"
distinct_copies "$WORK/thumbed.jpg" "$WORK/screen" "$SCREEN" .JPG
"$bench" thumbs "$WORK/screen" 8
