// The application's commands: the one table of names, kinds and argument lists, and the
// handlers that modules bind to its rows.
//
// Every command of the page is declared here with its kind and its arguments in the order in
// which they are read. A module binds its handlers in its own commands_<module>.cpp:
//
//   void bind_catalogue_commands(CommandTable& table) {
//     table.bind("remove_source", [](CommandContext& c) -> Answer {
//       if (auto removed = sources::remove(c.args.integer("id")); !removed) return fail(...);
//       return nullptr;
//     });
//   }
//
// Only rows with a bound handler are routed; any other name is unknown to the router.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/args.h"
#include "util/error.h"
#include "util/json.h"

namespace app {

enum class CommandKind {
  Sync,      // runs to completion on the UI thread
  Task,      // runs as a task on the task pool
  TaskPool,  // a task that hands its main work to the blocking pool (CommandContext::blocking)
};

using Answer = util::Result<util::OrderedJson>;

struct CommandContext {
  const Args& args;
  AppHandle handle;

  // Runs `job` on the blocking pool and waits for it. An exception escaping the job becomes
  // the answer "job `<command>` failed: <what>" instead of ending the process.
  Answer blocking(std::function<Answer()> job) const;

  std::string_view command;
  class WorkerPool* blocking_pool = nullptr;
};

using Handler = std::function<Answer(CommandContext&)>;

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;
};

// All commands of the page, in the order of their subsystems.
std::span<const CommandSpec> all_command_specs();

class CommandTable {
 public:
  struct Row {
    const CommandSpec* spec;
    Handler handler;
  };

  // Binds the handler of a declared command; binding an undeclared name or binding twice is
  // a programming error (std::logic_error).
  void bind(std::string_view name, Handler handler);
  // The bound row of that exact name, or nullptr.
  const Row* find(std::string_view name) const;
  size_t size() const { return rows_.size(); }

 private:
  std::map<std::string, Row, std::less<>> rows_;
};

// The table the application runs with: every module's handlers bound.
CommandTable build_command_table();  // defined in commands.cpp

}  // namespace app
