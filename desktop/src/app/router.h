// The command router: the backend's one handler of page commands.
//
// route() is called on the UI thread once per request. It selects the command by its exact
// name, decodes its arguments in the command's order (refusing the request at the first bad
// one) and runs it by its kind: a synchronous command at once on the calling thread, an
// asynchronous one as a task on the task pool; a TaskPool command's handler runs on the
// blocking pool while its task waits. An exception escaping a handler becomes the answer
// "job `<command>` failed: <what>". Every routed
// request gets exactly one reply, from whichever thread finishes it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "app/worker_pool.h"
#include "util/json.h"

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

class Router {
 public:
  Router(CommandTable table, AppHandle handle);
  ~Router();

  // Returns false, and replies nothing, when no command has that exact name.
  bool route(Request request);

 private:
  void run(const CommandTable::Row& row, Request& request);
  // Runs the job (which must not throw) on the blocking pool and waits for its answer.
  Answer on_blocking_pool(const std::function<Answer()>& job);

  CommandTable table_;
  AppHandle handle_;
  // The pools end last: their destructors wait for running jobs.
  std::unique_ptr<WorkerPool> task_pool_;
  std::unique_ptr<WorkerPool> blocking_pool_;
};

// The not-found error the shell answers for a name the router does not route.
std::string unknown_command_text(std::string_view command);

}  // namespace app
