/*
 * Starts child programs and collects how they ended. Each public starter first fills a FileActions
 * with what becomes of the child's output, then passes it to spawn, which adds the rules common to
 * all children and starts the program. The child is then reaped by wait_for, either on the calling
 * thread or on a detached one, so that it does not stay behind as a zombie. When output is
 * captured, drain empties both pipes before the wait.
 */
#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace util {
namespace {

// Owns the list of descriptor changes the child makes before its program runs. The changes are
// carried out in the order they were added.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Closes whichever ends are still open, so early returns leak nothing. An end closed by hand must
// be set to -1, or the destructor would close that number again, which another thread may have
// been given by then.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
};

// Adds its own actions after the caller's, so `actions` must already hold the redirections of
// standard output and standard error.
Result<pid_t> spawn(const std::vector<std::string>& argv, FileActions& actions) {
  if (argv.empty()) return fail("no program to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawn takes `char*` but does not change the strings; the pointers stay good because
  // `argv` outlives the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Must come after the caller's dup2 actions: closing from descriptor 3 up earlier would take
  // away the pipe ends they copy from.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  pid_t pid = 0;
  // `ffmpeg` is looked up on PATH, while `/usr/bin/ffmpeg` or `./tool` is used as a path.
  const bool search_path = argv[0].find('/') == std::string::npos;
  int rc = search_path ? posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ)
                       : posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    const std::string reason = os_error_text(rc);
    return fail(Error(reason).context(fmt::format("could not start {}: {}", argv[0], reason)));
  }
  return pid;
}

// Blocks until the child ends, starting over when a signal interrupts the wait. Call it once per
// child: the wait reaps it, and the system may then reuse the pid.
ProcessResult wait_for(pid_t pid) {
  ProcessResult result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Returns once both streams have ended, or when poll itself fails; what was read until then stays
// in `out` and `err`.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  char buffer[65536];
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      // A hang-up without data also sets revents, and the read below then gives 0, which is how
      // the end of a stream is noticed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Reached at end of stream or on a read error other than an interruption. poll ignores
        // negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::string ProcessResult::status_text() const {
  return exited ? fmt::format("exit status {}", exit_code)
                : fmt::format("killed by signal {}", signal);
}

Result<ProcessResult> run_process(const std::vector<std::string>& argv, Output output) {
  FileActions actions;
  if (output == Output::Discard) {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto pid = spawn(argv, actions);
    if (!pid) return std::unexpected(pid.error());
    return wait_for(*pid);
  }
  Pipe out_pipe, err_pipe;
  int fds[2];
  // Close-on-exec keeps these ends out of programs started by other threads at the same moment; a
  // stray copy of a write end would hold back the end of the stream. The copies dup2 makes in the
  // child do not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  out_pipe.read_end = fds[0];
  out_pipe.write_end = fds[1];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  err_pipe.read_end = fds[0];
  err_pipe.write_end = fds[1];
  posix_spawn_file_actions_adddup2(actions.get(), out_pipe.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err_pipe.write_end, STDERR_FILENO);
  auto pid = spawn(argv, actions);
  if (!pid) return std::unexpected(pid.error());
  // Our copies of the write ends must go before draining: while one is open, the pipe does not
  // report its end and drain would wait forever.
  close(out_pipe.write_end);
  out_pipe.write_end = -1;
  close(err_pipe.write_end);
  err_pipe.write_end = -1;
  std::string out, err;
  drain(out_pipe.read_end, err_pipe.read_end, out, err);
  // Waiting before draining could hang, with the child blocked on a full pipe and us on the child.
  ProcessResult result = wait_for(*pid);
  result.out = std::move(out);
  result.err = std::move(err);
  return result;
}

Result<std::optional<ProcessResult>> run_process_for(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds patience) {
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto pid = spawn(argv, actions);
  if (!pid) return std::unexpected(pid.error());
  // The waiter owns the promise: it reaps the child even after this call has stopped waiting.
  auto ended = std::make_shared<std::promise<ProcessResult>>();
  // Unlike a future from std::async, this one does not block when destroyed, so running out of
  // patience returns at once.
  std::future<ProcessResult> result = ended->get_future();
  std::thread([child = *pid, ended] { ended->set_value(wait_for(child)); }).detach();
  // The child is left running here, not killed.
  if (result.wait_for(patience) != std::future_status::ready) return std::nullopt;
  return result.get();
}

Status start_detached(const std::vector<std::string>& argv) {
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto pid = spawn(argv, actions);
  if (!pid) return std::unexpected(pid.error());
  std::thread([child = *pid] { wait_for(child); }).detach();
  return {};
}

// Takes the last cause, where spawn put the system's text; an error without causes gives its own
// message.
std::string start_failure_reason(const Error& start_error) {
  return start_error.causes().empty() ? start_error.message() : start_error.causes().back();
}

std::string command_line_text(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    // An empty argument is written as `""` so that it stays visible. `say "hi"` becomes `"say
    // \"hi\""`.
    if (arg.empty() || arg.find_first_of(" \t\n\"'") != std::string::npos) {
      line += '"';
      for (char c : arg) {
        if (c == '"' || c == '\\') line += '\\';
        line += c;
      }
      line += '"';
    } else {
      line += arg;
    }
  }
  return line;
}

}  // namespace util
