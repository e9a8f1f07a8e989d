#include "app/args.h"

#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "util/text.h"

namespace app {
namespace {

std::string describe_value(const util::Json& value) {
  switch (value.type()) {
    case util::Json::value_t::null:
      return "null";
    case util::Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case util::Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case util::Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case util::Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case util::Json::value_t::string:
      return fmt::format("string {}",
                         util::Json(util::excerpt(value.get_ref<const std::string&>())).dump());
    case util::Json::value_t::array:
      return "sequence";
    case util::Json::value_t::object:
      return "map";
    default:
      return "unsupported value";
  }
}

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
      return "a map";
  }
  return "a value";
}

// nlohmann counts unsigned numbers as integers too: check the unsigned range first.
bool is_integer(const util::Json& v) {
  if (v.is_number_unsigned()) {
    return v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max());
  }
  return v.is_number_integer();
}

std::optional<std::string> wrong_type(const util::Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

}  // namespace

std::optional<std::string> refuse_argument(const ArgSpec& spec, const util::Json* value) {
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
      if (!v.is_object()) return wrong_type(v, expected);
      break;
  }
  return std::nullopt;
}

const util::Json* Args::value(std::string_view key, ArgType type, bool optional) const {
  for (const auto& spec : specs_) {
    if (spec.key != key) continue;
    if (spec.type != type || (optional != spec.optional && !optional)) {
      throw std::logic_error(fmt::format("argument {} read as another type", key));
    }
    auto found = values_.find(std::string(key));
    if (found == values_.end() || found->is_null()) return nullptr;
    return &*found;
  }
  throw std::logic_error(fmt::format("argument {} is not declared for this command", key));
}

int64_t Args::integer(std::string_view key) const {
  return value(key, ArgType::Integer, false)->get<int64_t>();
}
std::optional<int64_t> Args::optional_integer(std::string_view key) const {
  const util::Json* v = value(key, ArgType::Integer, true);
  return v ? std::optional<int64_t>(v->get<int64_t>()) : std::nullopt;
}
uint64_t Args::count(std::string_view key) const {
  return value(key, ArgType::Count, false)->get<uint64_t>();
}
std::optional<uint64_t> Args::optional_count(std::string_view key) const {
  const util::Json* v = value(key, ArgType::Count, true);
  return v ? std::optional<uint64_t>(v->get<uint64_t>()) : std::nullopt;
}
double Args::number(std::string_view key) const {
  return value(key, ArgType::Number, false)->get<double>();
}
std::optional<double> Args::optional_number(std::string_view key) const {
  const util::Json* v = value(key, ArgType::Number, true);
  return v ? std::optional<double>(v->get<double>()) : std::nullopt;
}
bool Args::flag(std::string_view key) const { return value(key, ArgType::Flag, false)->get<bool>(); }
std::string Args::text(std::string_view key) const {
  return value(key, ArgType::Text, false)->get<std::string>();
}
std::optional<std::string> Args::optional_text(std::string_view key) const {
  const util::Json* v = value(key, ArgType::Text, true);
  return v ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}
std::vector<int64_t> Args::integers(std::string_view key) const {
  return value(key, ArgType::Integers, false)->get<std::vector<int64_t>>();
}
std::vector<std::string> Args::texts(std::string_view key) const {
  return value(key, ArgType::Texts, false)->get<std::vector<std::string>>();
}
const util::Json& Args::record(std::string_view key) const {
  return *value(key, ArgType::SettingsRecord, false);
}

}  // namespace app
