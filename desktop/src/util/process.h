// Running external programs (exiftool, ffmpeg, the desktop opener).
//
// Every program is started with posix_spawn from an argument vector: no shell ever sees an
// argument, so a path or address is passed as one word exactly as given. Standard input is the
// null device; every descriptor of ours is closed in the child. All functions are thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace util {

struct ProcessResult {
  bool exited = false;  // false when a signal ended it
  int exit_code = -1;   // valid when exited
  int signal = 0;       // valid when !exited
  std::string out;      // standard output (empty when not captured)
  std::string err;      // standard error (empty when not captured)

  bool succeeded() const { return exited && exit_code == 0; }
  // "exit status 3" or "killed by signal 9".
  std::string status_text() const;
};

enum class Output { Capture, Discard };

// Starts argv[0] (an absolute path, or a bare name looked up on PATH) with the arguments
// argv[1..], waits for it and answers how it ended. With Output::Capture, standard output and
// standard error are read together until both close, so neither pipe can fill and stall the
// child. Fails only when the program cannot be started: "could not start {program}: {reason}",
// with the system's reason alone as the error's cause (see start_failure_reason).
Result<ProcessResult> run_process(const std::vector<std::string>& argv,
                                  Output output = Output::Capture);

// Starts the program with all three standard streams on the null device and waits for it at
// most `patience`: answers how it ended, or nullopt when it still runs, in which case a
// background thread reaps it whenever it ends. Fails when it cannot be started.
Result<std::optional<ProcessResult>> run_process_for(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds patience);

// Starts the program with all three standard streams on the null device and does not wait;
// a background thread reaps it. Fails when it cannot be started.
Status start_detached(const std::vector<std::string>& argv);

// The system's text alone for a start failure of the functions above ("Permission denied (os
// error 13)"), for messages that name the program themselves or not at all.
std::string start_failure_reason(const Error& start_error);

// The argument vector as one line for messages, each argument quoted when it holds a blank.
std::string command_line_text(const std::vector<std::string>& argv);

}  // namespace util
