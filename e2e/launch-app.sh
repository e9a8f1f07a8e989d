#!/bin/sh
# Started by WebKitWebDriver in place of the application: runs the real executable with the
# driver's arguments and records its process id, standard output, standard error and exit
# status in $CRESK_E2E_OUT, so that a test can check how the application ended. The
# application dies with this script when the driver kills it at the end of a session.
set -u
setpriv --pdeathsig KILL -- "$CRESK_E2E_BINARY" "$@" </dev/null >"$CRESK_E2E_OUT/stdout" 2>"$CRESK_E2E_OUT/stderr" &
app=$!
echo "$app" >"$CRESK_E2E_OUT/pid"
# Ending this script ends the application too (its death signal), so pass a polite stop on.
trap 'kill -TERM "$app" 2>/dev/null' TERM INT HUP
wait "$app"
status=$?
# A trapped signal interrupts the first wait; the second one collects the real status.
if kill -0 "$app" 2>/dev/null; then wait "$app"; status=$?; fi
echo "$status" >"$CRESK_E2E_OUT/status.tmp"
mv "$CRESK_E2E_OUT/status.tmp" "$CRESK_E2E_OUT/status"
