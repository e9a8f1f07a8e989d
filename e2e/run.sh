#!/usr/bin/env bash
# Runs the end-to-end suite against a built application:
#   CRESK_BINARY=/path/to/brivella-cresk-desktop e2e/run.sh [node --test options]
# (for instance --test-name-pattern=REGEX to run only the tests whose names match)
# Needs Xvfb (xvfb), WebKitWebDriver (webkit2gtk-driver), xdotool, xwininfo (x11-utils),
# setpriv (util-linux), node with the npm packages installed (selenium-webdriver).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
: "${CRESK_BINARY:?set CRESK_BINARY to the built executable}"
CRESK_BINARY="$(realpath "$CRESK_BINARY")"
export CRESK_BINARY
# The windows must open on the suite's own Xvfb display, where the X tools above find them,
# also when the suite is started from a Wayland desktop session (GTK would prefer Wayland,
# and its default socket even without WAYLAND_DISPLAY).
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# Everything the tests make (photo folders, catalogues, web-view profiles, about half a
# gigabyte) goes into one folder of this run, removed at the end.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/cresk-e2e.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
# A wedged window or driver must fail the run, not hold it for ever. The run has its own
# session bus with a Secret Service (the online service's token is kept there). Options (a
# test name pattern) are passed on to node's test runner.
timeout --kill-after=30 1500 "$here/../scripts/with-keyring" node --test "$@" "$here"/*.test.js
