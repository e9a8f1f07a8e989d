// The process's start-up: opens the catalogue, then runs the window until the user quits.
#pragma once

#include <string_view>

namespace app {

inline constexpr std::string_view kAppName = "Brivella Cresk";

// Opens the catalogue, then the window with its menu and the command router, and runs the
// main loop. Returns 1 when the catalogue cannot be opened (after the line "FATAL: failed to
// init SQLite: ..." on standard error) and 101 when the window cannot be started; a normal
// quit ends the process with status 0 without waiting for running background jobs. Nothing is
// ever written to standard output: it is pointed at the null device first thing.
//
// `--automation` lets WebKitWebDriver drive the window; with it, and only with it, test seams
// are read from the environment: CRESK_TEST_DIALOG_ANSWER (dialog.open answers this path
// without a dialog; empty answers null), CRESK_TEST_OPENER (the program that stands in for
// xdg-open), CRESK_TEST_DIAGNOSTICS=1 (the page may make the bridge's diagnostic call), and
// the update endpoint, public key and certificate authorities (CRESK_TEST_UPDATE_ENDPOINT,
// CRESK_TEST_UPDATE_PUBLIC_KEY, CRESK_TEST_UPDATE_CA_FILE) of a local update server.
int run(int argc, char** argv);

}  // namespace app
