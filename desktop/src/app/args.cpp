/*
 * Tests the JSON value of one command argument against its declared type and words the refusal.
 * refuse_argument settles absence first, then branches on the type; is_integer and wrong_type
 * serve single values and array elements alike, so both are judged and reported the same way.
 * Nothing is converted or stored here, and an empty result means the value is accepted.
 */
#include "app/args.h"

#include <limits>

#include <fmt/format.h>

#include "util/text.h"

namespace app {
namespace {

std::string_view expected_name(ArgType type) {
  switch (type) {
    case ArgType::Integer:
      return "a 64-bit signed integer";
    case ArgType::Count:
      return "an unsigned integer";
    case ArgType::Number:
      return "a number";
    case ArgType::Flag:
      return "a boolean";
    case ArgType::Text:
      return "a string";
    case ArgType::Integers:
      return "a sequence of 64-bit signed integers";
    case ArgType::Texts:
      return "a sequence of strings";
    case ArgType::SettingsRecord:
      return "a map or a sequence";
  }
  return "a value";
}

// nlohmann counts unsigned numbers as integers too: check the unsigned range first.
bool is_integer(const util::Json& v) {
  // A value above the signed range must be refused before anything reads it as int64_t:
  // 9223372036854775808 is one past the limit and fails here, while -5 is held as signed and
  // reaches the last line.
  if (v.is_number_unsigned()) {
    return v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max());
  }
  return v.is_number_integer();
}

std::optional<std::string> wrong_type(const util::Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", util::describe_json_value(value), expected);
}

}  // namespace

std::optional<std::string> refuse_argument(const ArgSpec& spec, const util::Json* value) {
  // Absent and null count as the same, so an optional argument sent as null is accepted without a
  // type check.
  if (value == nullptr || value->is_null()) {
    if (spec.optional) return std::nullopt;
    return fmt::format("missing required key {}", spec.key);
  }
  const util::Json& v = *value;
  const std::string_view expected = expected_name(spec.type);
  switch (spec.type) {
    case ArgType::Integer:
      if (!is_integer(v)) return wrong_type(v, expected);
      break;
    case ArgType::Count:
      // 18446744073709551615 passes here though Integer refuses it; -1 fails, and so does 3.0,
      // which is held as a float.
      if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<int64_t>() < 0)) {
        return wrong_type(v, expected);
      }
      break;
    case ArgType::Number:
      if (!v.is_number()) return wrong_type(v, expected);
      break;
    case ArgType::Flag:
      if (!v.is_boolean()) return wrong_type(v, expected);
      break;
    case ArgType::Text:
      if (!v.is_string()) return wrong_type(v, expected);
      break;
    case ArgType::Integers:
      if (!v.is_array()) return wrong_type(v, expected);
      for (const auto& element : v) {
        // The message describes the first bad element, not the array.
        if (!is_integer(element)) return wrong_type(element, "a 64-bit signed integer");
      }
      break;
    case ArgType::Texts:
      if (!v.is_array()) return wrong_type(v, expected);
      for (const auto& element : v) {
        if (!element.is_string()) return wrong_type(element, "a string");
      }
      break;
    case ArgType::SettingsRecord:
      if (!v.is_object() && !v.is_array()) return wrong_type(v, expected);
      break;
  }
  return std::nullopt;
}

}  // namespace app
