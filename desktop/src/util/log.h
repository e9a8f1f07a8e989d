// Lines for the person running the program, on standard error.
//
// The backend never writes to standard output. Thread-safe: each line goes out in one write, so
// lines from different threads never interleave.
#pragma once

#include <string_view>

namespace util {

// Writes `line` and a newline to standard error.
void log_line(std::string_view line);

}  // namespace util
