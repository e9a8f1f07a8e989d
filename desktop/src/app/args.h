// The JSON types of command arguments and the check of one argument's value against its type.
// The typed decoding of whole commands is in app/command_table.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace app {

enum class ArgType {
  Integer,         // whole number in the signed 64-bit range
  Count,           // whole number from 0 up
  Number,          // any JSON number
  Flag,            // true or false
  Text,            // JSON string
  Integers,        // array of Integer
  Texts,           // array of Text
  SettingsRecord,  // JSON object or array read by the website settings record's reader
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

// Why an argument value is refused, in the reader's words, or nothing when it is accepted.
// A settings record is only checked to be an object or an array (its two forms) here; its own
// reader checks the rest.
std::optional<std::string> refuse_argument(const ArgSpec& spec, const util::Json* value);

}  // namespace app
