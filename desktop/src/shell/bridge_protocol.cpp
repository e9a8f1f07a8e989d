#include "shell/bridge_protocol.h"

#include <fmt/format.h>

#include "util/json.h"
#include "util/secret.h"

namespace shell {
namespace {

using util::Json;

util::Result<std::string> optional_text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return util::fail(fmt::format("`{}` must be a string", key));
  return found->get<std::string>();
}

util::Result<OpenDialogCall> read_dialog_options(const Json& message) {
  OpenDialogCall call;
  auto options_it = message.find("options");
  if (options_it == message.end() || options_it->is_null()) return call;
  const Json& options = *options_it;
  if (!options.is_object()) return util::fail("dialog options must be an object");

  if (auto it = options.find("directory"); it != options.end() && !it->is_null()) {
    if (!it->is_boolean()) return util::fail("`directory` must be true or false");
    call.directory = it->get<bool>();
  }
  if (auto it = options.find("multiple"); it != options.end() && !it->is_null()) {
    if (!it->is_boolean()) return util::fail("`multiple` must be true or false");
    if (it->get<bool>()) return util::fail("choosing several files at once is not supported");
  }
  auto title = optional_text(options, "title");
  if (!title) return std::unexpected(title.error());
  call.title = *title;

  if (auto it = options.find("filters"); it != options.end() && !it->is_null()) {
    if (!it->is_array()) return util::fail("`filters` must be a list");
    for (const Json& filter : *it) {
      if (!filter.is_object()) return util::fail("each filter must be an object");
      FileFilter read;
      auto name = optional_text(filter, "name");
      if (!name) return std::unexpected(name.error());
      read.name = *name;
      auto extensions = filter.find("extensions");
      if (extensions == filter.end() || !extensions->is_array()) {
        return util::fail("each filter needs a list of `extensions`");
      }
      for (const Json& extension : *extensions) {
        if (!extension.is_string()) return util::fail("`extensions` must hold strings");
        std::string text = extension.get<std::string>();
        if (text.starts_with('.')) text.erase(0, 1);
        if (text.empty() || text.find_first_of("/*?[]") != std::string::npos) {
          return util::fail(fmt::format("not a file extension: \"{}\"", text));
        }
        read.extensions.push_back(std::move(text));
      }
      call.filters.push_back(std::move(read));
    }
  }
  return call;
}

util::Result<DiagnosticCall> read_diagnostic(const Json& message) {
  DiagnosticCall call;
  if (auto it = message.find("delayMs"); it != message.end()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 60000) {
      return util::fail("`delayMs` must be a whole number from 0 to 60000");
    }
    call.delay_ms = static_cast<int>(it->get<int64_t>());
  }
  auto event = optional_text(message, "event");
  if (!event) return std::unexpected(event.error());
  call.event = *event;
  auto payload = message.find("payload");
  call.payload_json = payload == message.end() ? "null" : payload->dump();
  return call;
}

}  // namespace

util::Result<BridgeCall> parse_bridge_message(std::string_view message_json,
                                              std::string_view window_key) {
  Json message = Json::parse(message_json, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    return util::fail("bridge message must be a JSON object");
  }
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() ||
      !util::same_key(key->get_ref<const std::string&>(), window_key)) {
    return util::fail(kForeignCaller);
  }
  auto call = message.find("call");
  if (call == message.end() || !call->is_string()) {
    return util::fail("bridge message names no call");
  }
  const std::string name = call->get<std::string>();
  if (name == "invoke") {
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return util::fail("invoke needs a command name");
    auto args = message.find("args");
    std::string args_json = "{}";
    if (args != message.end() && !args->is_null()) args_json = args->dump();
    return InvokeCall{cmd->get<std::string>(), std::move(args_json)};
  }
  if (name == "dialog.open") {
    auto options = read_dialog_options(message);
    if (!options) return std::unexpected(options.error());
    return *options;
  }
  if (name == "app.getVersion") return VersionCall{};
  if (name == "diagnostic") {
    auto diagnostic = read_diagnostic(message);
    if (!diagnostic) return std::unexpected(diagnostic.error());
    return *diagnostic;
  }
  return util::fail(fmt::format("call {} not allowed", name));
}

}  // namespace shell
