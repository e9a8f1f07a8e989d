// Restarting the application: the same executable, the same arguments, a fresh process.
//
// Used after the catalogue moved and after an update was installed, so that start-up runs
// again from the beginning. Call on the UI thread (the window does it from its main loop).
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace shell {

// Replaces the process with the executable this process was started from (the file now at
// its path, so an installed update starts) with `argv` (argv[0] included). Every
// descriptor above standard error is closed on the way, so the new process inherits neither
// the catalogue nor the window's sockets. Does not return on success; on failure the process
// is unchanged and the system's text is answered.
util::Status restart_process(const std::vector<std::string>& argv);

// Call first thing at start-up: it also remembers the executable's path. After a restart, the
// previous program's helper processes (the web view's) are still children of this process and end
// once they notice their peer is gone; nothing in the new program knows them, so a background
// thread collects them as they end. Does nothing on a first start, when the process has no
// children.
void collect_inherited_children();

}  // namespace shell
