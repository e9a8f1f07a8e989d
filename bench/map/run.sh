#!/bin/sh
# Map benchmark: a catalogue of PINS photos with GPS positions (default 20000) shown in the real
# window's map view; prints how long the pins take to appear (the bridge's part and the page's)
# and, for drag and keyboard pans and wheel and keyboard zooms, how soon a frame follows the
# input and how long the page's main thread stays busy at a stretch, beside the 16.7 ms of one
# frame (see bench-map.js).
#
# Environment: PINS (default 20000), ROUNDS of 21 interactions (default 3), CRESK_BINARY
# (default <repo>/build/release/bin/...).
# Needs what the end-to-end tests need (Xvfb, WebKitWebDriver, node with selenium-webdriver).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
: "${CRESK_BINARY:=$repo/build/release/bin/brivella-cresk-desktop}"
export CRESK_BINARY
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
scratch="$(mktemp -d "${TMPDIR:-/tmp}/cresk-bench-map.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# Not exec: the trap above removes the scratch folder once node has ended.
TMPDIR="$scratch" node "$here/bench-map.js"
