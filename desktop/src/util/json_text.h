// JSON written straight into text, for answers too large to build as a tree of values first
// (hundreds of thousands of rows). What these write parses to the same values that util::Json
// writes for the same data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// A value's JSON text, already written.
struct JsonText {
  std::string text;
};

// Appends `utf8` as a JSON string: quotes, backslashes and control characters escaped, every
// other character as it is. The caller has checked that the bytes are valid UTF-8.
void append_json_string(std::string& out, std::string_view utf8);

// Appends a number: the shortest text that reads back as the same double, with ".0" on whole
// numbers; null for NaN and the infinities, as JSON has no such numbers.
void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, std::int64_t value);

}  // namespace util
