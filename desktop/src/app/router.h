// The command router: the backend's one handler of page commands.
//
// route() is called on the UI thread once per request and returns at once: no command runs on
// the UI thread, so painting, scrolling, menus and the test driver never wait for a query, a
// file or a child process. What needs the window itself (its dialogs, its version, its state,
// the menu) is the shell's own and never reaches the router. The router selects the command by
// its exact name, decodes its arguments in the command's order on the thread that runs it
// (refusing the request at the first bad one) and runs it by its kind:
//
//   Sync      on the command thread, one at a time, in the order the requests arrived: every
//             command that writes (the catalogue, a file, a setting, a job's state) and every
//             one that is not plainly a read.
//   Read      on the read pool, beside other reads: a command that only reads, and may take a
//             while (the grid's pages and counts, the sidebar, the map's pins, a thumbnail or
//             an original's bytes).
//   Task      as a task on the task pool, at once (scans, copies, uploads, child processes).
//   TaskPool  decoded on the task pool, its handler then run on the blocking pool.
//
// The rule that keeps every answer what it was when all of them ran one after another on the
// UI thread: Sync and Read commands keep their arrival order between them. A Read starts once
// every Sync that arrived before it has finished; a Sync starts once every Sync and Read that
// arrived before it has finished. So each sees exactly the writes the page sent before it and
// none it sent after; only reads overlap, and a long read (the map's pins) delays a later read
// not at all and a later write only until it is done. Task and TaskPool commands run beside
// all of these, as they always did.
//
// An exception escaping a handler becomes the answer "job `<command>` failed: <what>". Every
// routed request gets exactly one reply, from whichever thread finishes it. The destructor
// waits for every Sync and Read command routed so far, then for the pools' jobs.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "app/worker_pool.h"
#include "util/json.h"
#include "util/mutex.h"

namespace app {

struct Reply {
  // Called exactly once: ok with the answer's JSON text, or not ok with the error text.
  std::function<void(bool ok, std::string payload)> send;
};

struct Request {
  std::string command;
  std::string args_json;  // the page's argument object as JSON text
  Reply reply;
};

// The thread names of the router's pools, as the system shows them.
inline constexpr std::string_view kCommandThreadName = "cresk-command";
inline constexpr std::string_view kReadPoolName = "cresk-read";
inline constexpr std::string_view kTaskPoolName = "cresk-task";
inline constexpr std::string_view kBlockingPoolName = "cresk-blocking";

class Router {
 public:
  Router(CommandTable table, AppHandle handle);
  ~Router();

  // Returns false, and replies nothing, when no command has that exact name.
  bool route(Request request);

 private:
  struct Ordered {
    bool read;
    std::function<void()> job;
  };

  void run(const CommandTable::Row& row, Request& request);
  // Runs the job (which must not throw) on the blocking pool and waits for its answer.
  Answer on_blocking_pool(const std::function<Answer()>& job);

  // Queues a Sync or Read command behind the ones that arrived before it.
  void enqueue_ordered(bool read, std::function<void()> job);
  // Starts the queued commands the arrival-order rule lets start now.
  void start_ready() REQUIRES(order_mutex_);
  void ordered_finished(bool read);

  CommandTable table_;
  AppHandle handle_;

  util::Mutex order_mutex_;
  util::CondVar order_idle_;  // nothing queued or running any more
  std::deque<Ordered> waiting_ GUARDED_BY(order_mutex_);
  size_t reads_running_ GUARDED_BY(order_mutex_) = 0;
  bool sync_running_ GUARDED_BY(order_mutex_) = false;

  // The pools end last: their destructors wait for running jobs.
  std::unique_ptr<WorkerPool> command_thread_;  // one worker: the Sync commands
  std::unique_ptr<WorkerPool> read_pool_;
  std::unique_ptr<WorkerPool> task_pool_;
  std::unique_ptr<WorkerPool> blocking_pool_;
};

// The not-found error the shell answers for a name the router does not route.
std::string unknown_command_text(std::string_view command);

}  // namespace app
