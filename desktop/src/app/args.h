// The arguments of one command request, decoded and checked against the command's row.
//
// The router decodes every argument of a command in the row's order before the command runs
// and refuses the request at the first bad one, so a handler reads values that are known to be
// present and of the right type. Asking for a key the row does not declare, or as another type,
// is a programming error (std::logic_error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  SettingsRecord,  // JSON object read by the website settings record's reader
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

class Args {
 public:
  Args() = default;
  Args(std::vector<ArgSpec> specs, util::Json values)
      : specs_(std::move(specs)), values_(std::move(values)) {}

  int64_t integer(std::string_view key) const;
  std::optional<int64_t> optional_integer(std::string_view key) const;
  uint64_t count(std::string_view key) const;
  std::optional<uint64_t> optional_count(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> optional_number(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::vector<int64_t> integers(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  // The JSON object of a settings-record argument, for the record's own reader.
  const util::Json& record(std::string_view key) const;

  // The decoded values by key (absent optional arguments are null), for tests and echoes.
  const util::Json& values() const { return values_; }

 private:
  const util::Json* value(std::string_view key, ArgType type, bool optional) const;

  std::vector<ArgSpec> specs_;
  util::Json values_;  // object: key -> decoded value (null when an optional one is absent)
};

// Why an argument value is refused, in the reader's words, or nothing when it is accepted.
// `key` is the argument's key; for a settings record, `record_reader` checks the object.
std::optional<std::string> refuse_argument(const ArgSpec& spec, const util::Json* value);

}  // namespace app
