/*
 * Turns one JSON message into a typed BridgeCall or an error text. parse_bridge_message compares
 * the key before it reads the other fields, then branches on `call`; helpers check the options of
 * a dialog and the fields of a diagnostic. Text the parser refuses goes through
 * invalid_text_error, which can only choose a more exact error: the repaired text is never run as
 * a call.
 */
#include "shell/bridge_protocol.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>

#include "util/json.h"
#include "util/secret.h"
#include "util/text.h"

namespace shell {
namespace {

using util::Json;

// Missing, null and "" all come back as an empty string, so callers cannot tell them apart; any
// other type is an error.
util::Result<std::string> optional_text(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return util::fail(fmt::format("`{}` must be a string", key));
  return found->get<std::string>();
}

// Null counts as missing for the options and for each field that may be left out, which then keeps
// its default. The first wrong field fails the whole call, so no half-read options get through.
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
    // An explicit false is accepted. True is an error rather than being ignored, so the page does
    // not get one file where it asked for several.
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
        // One leading dot is dropped, so ".jpg" and "jpg" both give "jpg", while "." becomes empty
        // and is refused below. Inner dots stay, as in "tar.gz". Path separators and wildcard
        // characters are refused.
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
    // The type test comes first because get would convert 1.5 to 1. An integer too large for
    // int64_t turns negative in the conversion and fails the lower bound. The range also makes the
    // cast to int below lossless. Unlike the dialog fields, a null is refused here.
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 60000) {
      return util::fail("`delayMs` must be a whole number from 0 to 60000");
    }
    call.delay_ms = static_cast<int>(it->get<int64_t>());
  }
  auto event = optional_text(message, "event");
  if (!event) return std::unexpected(event.error());
  call.event = *event;
  auto payload = message.find("payload");
  // A missing payload becomes the JSON text null, so payload_json always holds valid JSON.
  call.payload_json = payload == message.end() ? "null" : payload->dump();
  return call;
}

bool is_hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return false;
  for (size_t i = at; i < at + 4; ++i) {
    // isxdigit is undefined for negative values, which a plain char can hold for non-ASCII bytes;
    // hence the cast.
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// JSON.stringify writes a lone UTF-16 surrogate as its escape ("\\ud800"), which no UTF-8
// text can hold and the JSON reader refuses: the text with each such escape replaced.
std::string with_lone_surrogates_replaced(std::string_view json, std::string_view replacement) {
  auto surrogate_at = [&](size_t at, unsigned low, unsigned high) {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u' || !is_hex4(json, at + 2)) {
      return false;
    }
    const unsigned unit = std::stoul(std::string(json.substr(at + 2, 4)), nullptr, 16);
    return unit >= low && unit <= high;
  };
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size();) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out += json[i++];
    } else if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(json.substr(i, 12));
      i += 12;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out += replacement;
      i += 6;
    } else {
      // Both characters of an escape are copied together. Otherwise the second half of an escaped
      // backslash could be read as the start of a new escape, and plain text after it, such as
      // ud800, would be replaced.
      out.append(json.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

// For a message the reader refused because a text holds a lone surrogate: which argument of
// which command holds it (the arguments that read differently with two different stand-ins).
std::optional<std::string> invalid_text_error(std::string_view message_json,
                                              std::string_view window_key) {
  // A single reading could not point to the argument, because a text may hold U+FFFD in its own
  // right. Read twice, a valid argument is equal both times, while one with a lone surrogate holds
  // U+FFFD in one reading and U+FFFE in the other.
  const Json one = Json::parse(with_lone_surrogates_replaced(message_json, "\\ufffd"), nullptr,
                               /*allow_exceptions=*/false);
  const Json other = Json::parse(with_lone_surrogates_replaced(message_json, "\\ufffe"), nullptr,
                                 /*allow_exceptions=*/false);
  // Still unreadable after the replacement means that something else is wrong too; the caller then
  // gives its general error.
  if (!one.is_object() || !other.is_object()) return std::nullopt;
  auto key = one.find("key");
  if (key == one.end() || !key->is_string() ||
      !util::same_key(key->get_ref<const std::string&>(), window_key)) {
    // The key is checked here as well, so a foreign frame gets the same answer as for a readable
    // message and no detail about the command.
    return std::string(kForeignCaller);
  }
  const Json cmd = one.value("cmd", Json());
  const Json args = one.value("args", Json());
  const Json other_args = other.value("args", Json());
  if (one.value("call", Json()) == "invoke" && cmd.is_string() && args.is_object() &&
      other_args.is_object()) {
    for (const auto& [name, value] : args.items()) {
      // An argument whose name holds the surrogate is absent from the other reading and compares
      // as null there.
      if (other_args.value(name, Json()) != value) {
        return fmt::format(
            "invalid args `{}` for command `{}`: the text is not valid (it holds a lone UTF-16 "
            "surrogate)",
            util::excerpt(name), util::excerpt(cmd.get_ref<const std::string&>()));
      }
    }
  }
  return "bridge message holds a text that is not valid (a lone UTF-16 surrogate)";
}

}  // namespace

util::Result<BridgeCall> parse_bridge_message(std::string_view message_json,
                                              std::string_view window_key) {
  // With exceptions off, bad JSON gives a discarded value, which the tests below must catch before
  // any field is read.
  Json message = Json::parse(message_json, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    if (auto invalid = invalid_text_error(message_json, window_key)) return util::fail(*invalid);
  }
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
    // Missing and null arguments both leave "{}"; otherwise {"id": 7} goes on as the text
    // {"id":7}.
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
