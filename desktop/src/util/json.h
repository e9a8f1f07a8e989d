// JSON conventions of the backend.
//
// Records (a struct per record) are written with their keys in field order: use OrderedJson
// and a `to_json` that adds the fields in order. Values a command builds in place are written
// with their keys sorted: use Json, whose objects keep their keys in byte order. Every command
// answer travels as OrderedJson; a sorted Json converts to it and keeps its sorted order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A value as a reader's error names it: "null", "boolean `true`", "integer `7`",
// "floating point `2.5`", "string \"…\"" (cut at the echoed-value length), "sequence", "map".
std::string describe_json_value(const Json& value);

}  // namespace util

// std::optional as JSON: absent -> null, and null -> absent.
namespace nlohmann {
template <class T>
struct adl_serializer<std::optional<T>> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& value) {
    if (value) {
      j = *value;
    } else {
      j = nullptr;
    }
  }
  template <class BasicJson>
  static void from_json(const BasicJson& j, std::optional<T>& value) {
    if (j.is_null()) {
      value.reset();
    } else {
      value = j.template get<T>();
    }
  }
};
}  // namespace nlohmann
