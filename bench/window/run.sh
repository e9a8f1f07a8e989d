#!/bin/sh
# Window benchmark: starts the real application through WebDriver on the catalogue benchmark's
# generated catalogue of 1,000,000 photos (run bench/catalogue first; its file is copied once
# into WORK and reused) and prints the time from the page's start to the sidebar and to the
# first grid page on screen (the first source clicked as soon as the sidebar shows it), the
# bridge time of each command the grid, the sidebar and the map send, and the time
# `list_sources` takes while `list_gps_photos` runs.
#
# Environment: CATALOGUE (default /tmp/cresk-bench-catalogue/catalogue.db), WORK (default
# /tmp/cresk-bench-window), RUNS (default 5), CRESK_BINARY (default the release build's).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
: "${CATALOGUE:=/tmp/cresk-bench-catalogue/catalogue.db}" "${WORK:=/tmp/cresk-bench-window}"
: "${RUNS:=5}" "${CRESK_BINARY:=$repo/build/release/bin/brivella-cresk-desktop}"
[ -x "$CRESK_BINARY" ] || (cd "$repo" && scripts/build release)
if [ ! -f "$CATALOGUE" ]; then
  echo "window bench: no catalogue at $CATALOGUE (run bench/catalogue/run.sh first)" >&2
  exit 2
fi
data="$WORK/data/BrivellaCresk"
if [ ! -f "$WORK/copied" ]; then
  rm -rf "$WORK"
  mkdir -p "$data"
  cp "$CATALOGUE" "$data/catalogue.db"
  touch "$WORK/copied"
fi
export CRESK_BINARY
exec node "$here/window.js" "$WORK/data" "$RUNS"
