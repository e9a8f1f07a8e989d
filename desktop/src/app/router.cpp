#include "app/router.h"

#include <exception>
#include <future>

#include <fmt/format.h>

namespace app {
namespace {

// An error text as a JSON string. A message may carry bytes of a file name or a system text
// that are not valid UTF-8: they become U+FFFD rather than an exception, which on the UI
// thread or a pool thread would end the whole process instead of answering one call.
std::string error_json(std::string_view text) {
  return util::Json(std::string(text)).dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

void answer(const Reply& reply, Answer&& result) {
  if (!result) {
    reply.send(false, error_json(result.error().message()));
    return;
  }
  if (auto* text = std::get_if<util::JsonText>(&*result)) {
    reply.send(true, std::move(text->text));
    return;
  }
  std::string written;
  try {
    written = std::get<util::OrderedJson>(*result).dump();
  } catch (const std::exception& e) {
    // Text that is not valid UTF-8 cannot be written as JSON: the answer is that failure.
    reply.send(false, error_json(e.what()));
    return;
  }
  reply.send(true, std::move(written));
}

std::string failure_text(std::string_view command, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return fmt::format("job `{}` failed: {}", command, e.what());
  } catch (...) {
    return fmt::format("job `{}` failed", command);
  }
}

}  // namespace

std::string unknown_command_text(std::string_view command) {
  return fmt::format("command {} not found", command);
}

Router::Router(CommandTable table, AppHandle handle)
    : table_(std::move(table)),
      handle_(std::move(handle)),
      task_pool_(std::make_unique<WorkerPool>()),
      blocking_pool_(std::make_unique<WorkerPool>()) {}

Router::~Router() {
  // Tasks may still hand work to the blocking pool: end the tasks first.
  task_pool_.reset();
  blocking_pool_.reset();
}

bool Router::route(Request request) {
  const CommandTable::Row* row = table_.find(request.command);
  if (row == nullptr) return false;
  if (row->spec.kind == CommandKind::Sync) {
    run(*row, request);
  } else {
    task_pool_->submit([this, row, request = std::move(request)]() mutable { run(*row, request); });
  }
  return true;
}

// The one place where a command runs: its arguments are decoded on the thread that runs it
// (the routing thread for a synchronous command, the task for an asynchronous one), and a
// TaskPool command's call then goes to the blocking pool while its task waits for it.
void Router::run(const CommandTable::Row& row, Request& request) {
  util::Json object = util::Json::parse(request.args_json, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) object = util::Json::object();
  std::string_view name = row.spec.name;
  auto call = [&]() -> std::expected<CommandTable::Call, std::string> {
    try {
      return row.prepare(object, handle_);
    } catch (...) {
      return std::unexpected(failure_text(name, std::current_exception()));
    }
  }();
  if (!call) {
    request.reply.send(false, error_json(call.error()));
    return;
  }
  auto guarded = [&call, name]() -> Answer {
    try {
      return (*call)();
    } catch (...) {
      return util::fail(failure_text(name, std::current_exception()));
    }
  };
  answer(request.reply,
         row.spec.kind == CommandKind::TaskPool ? on_blocking_pool(guarded) : guarded());
}

Answer Router::on_blocking_pool(const std::function<Answer()>& job) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  blocking_pool_->submit([&promise, &job] { promise.set_value(job()); });
  return future.get();
}

}  // namespace app
