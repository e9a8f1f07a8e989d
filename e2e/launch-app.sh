#!/bin/sh
# Started by WebKitWebDriver in place of the application: runs the real executable with the
# driver's arguments and records its standard output, standard error and exit status in
# $CRESK_E2E_OUT, so that a test can check how the application ended. The application dies
# with this script when the driver kills it at the end of a session.
set -u
exec 0</dev/null
setpriv --pdeathsig KILL -- "$CRESK_E2E_BINARY" "$@" >"$CRESK_E2E_OUT/stdout" 2>"$CRESK_E2E_OUT/stderr"
echo "$?" >"$CRESK_E2E_OUT/status.tmp"
mv "$CRESK_E2E_OUT/status.tmp" "$CRESK_E2E_OUT/status"
