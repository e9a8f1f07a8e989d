#include "app/router.h"

#include <exception>
#include <future>

#include <fmt/format.h>

namespace app {
namespace {

struct Decoded {
  std::optional<Args> args;
  std::string error;
};

Decoded decode(const CommandSpec& spec, const std::string& args_json) {
  util::Json object = util::Json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded() || object.is_null()) object = util::Json::object();
  util::Json values = util::Json::object();
  for (const ArgSpec& arg : spec.args) {
    const util::Json* value = nullptr;
    if (object.is_object()) {
      auto found = object.find(std::string(arg.key));
      if (found != object.end()) value = &*found;
    }
    if (auto refused = refuse_argument(arg, value)) {
      return {std::nullopt, argument_error_text(arg.key, spec.name, *refused)};
    }
    values[std::string(arg.key)] = value ? *value : util::Json(nullptr);
  }
  return {Args(spec.args, std::move(values)), {}};
}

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
  std::string written;
  try {
    written = result->dump();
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

std::string argument_error_text(std::string_view key, std::string_view command,
                                std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string unknown_command_text(std::string_view command) {
  return fmt::format("command {} not found", command);
}

Answer CommandContext::blocking(std::function<Answer()> job) const {
  if (blocking_pool == nullptr) return job();
  std::promise<Answer> promise;
  auto future = promise.get_future();
  blocking_pool->submit([&promise, &job] {
    try {
      promise.set_value(job());
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  try {
    return future.get();
  } catch (...) {
    return util::fail(failure_text(command, std::current_exception()));
  }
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
  if (row->spec->kind == CommandKind::Sync) {
    run(*row, request);
  } else {
    task_pool_->submit([this, row, request = std::move(request)]() mutable { run(*row, request); });
  }
  return true;
}

void Router::run(const CommandTable::Row& row, Request& request) {
  Decoded decoded = decode(*row.spec, request.args_json);
  if (!decoded.args) {
    request.reply.send(false, error_json(decoded.error));
    return;
  }
  CommandContext context{*decoded.args, handle_, row.spec->name, blocking_pool_.get()};
  Answer result = [&]() -> Answer {
    try {
      return row.handler(context);
    } catch (...) {
      return util::fail(failure_text(row.spec->name, std::current_exception()));
    }
  }();
  answer(request.reply, std::move(result));
}

}  // namespace app
