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

std::string failure_text(std::string_view command, const std::exception_ptr& failure) {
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
      command_thread_(std::make_unique<WorkerPool>(std::string(kCommandThreadName), 1)),
      read_pool_(std::make_unique<WorkerPool>(std::string(kReadPoolName))),
      task_pool_(std::make_unique<WorkerPool>(std::string(kTaskPoolName))),
      blocking_pool_(std::make_unique<WorkerPool>(std::string(kBlockingPoolName))) {}

Router::~Router() {
  {
    util::MutexLock lock(order_mutex_);
    while (!waiting_.empty() || sync_running_ || reads_running_ != 0)
      order_idle_.wait(order_mutex_);
  }
  // Tasks may still hand work to the blocking pool: end the commands and tasks first.
  command_thread_.reset();
  read_pool_.reset();
  task_pool_.reset();
  blocking_pool_.reset();
}

bool Router::route(Request request) {
  const CommandTable::Row* row = table_.find(request.command);
  if (row == nullptr) return false;
  auto job = [this, row, request = std::move(request)]() mutable { run(*row, request); };
  switch (row->spec.kind) {
    case CommandKind::Sync:
    case CommandKind::Read:
      enqueue_ordered(row->spec.kind == CommandKind::Read, std::move(job));
      break;
    case CommandKind::Task:
    case CommandKind::TaskPool:
      task_pool_->submit(std::move(job));
      break;
  }
  return true;
}

void Router::enqueue_ordered(bool read, std::function<void()> job) {
  util::MutexLock lock(order_mutex_);
  waiting_.push_back({read, std::move(job)});
  start_ready();
}

void Router::start_ready() {
  while (!waiting_.empty() && !sync_running_) {
    Ordered& next = waiting_.front();
    if (!next.read && reads_running_ != 0) return;  // a write waits for the reads before it
    WorkerPool& pool = next.read ? *read_pool_ : *command_thread_;
    if (next.read) {
      ++reads_running_;
    } else {
      sync_running_ = true;
    }
    pool.submit([this, read = next.read, job = std::move(next.job)] {
      job();
      ordered_finished(read);
    });
    waiting_.pop_front();
  }
}

void Router::ordered_finished(bool read) {
  util::MutexLock lock(order_mutex_);
  if (read) {
    --reads_running_;
  } else {
    sync_running_ = false;
  }
  start_ready();
  if (waiting_.empty() && !sync_running_ && reads_running_ == 0) order_idle_.notify_all();
}

// The one place where a command runs: its arguments are decoded on the thread that runs it
// (the command thread, a read worker or the task), and a TaskPool command's call then goes to
// the blocking pool while its task waits for it.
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
