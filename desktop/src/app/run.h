// The process's start-up: opens the catalogue, then runs the window until the user quits.
#pragma once

namespace app {

// Returns the process's exit status: 0 after a normal quit, 1 when the catalogue cannot be
// opened, 101 when the window cannot be started or run. Nothing is written to standard output.
int run(int argc, char** argv);

}  // namespace app
