/*
 * Appends JSON text to a caller's string piece by piece. The functions add to what `out` already
 * holds and write no separators, so commas, colons and brackets are left to the caller.
 */
#include "util/json_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace util {

void append_json_string(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Bytes from 0x80 up count as plain, so multi-byte characters are copied whole.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // Plain bytes go out as one run: for a, b, newline, c this appends `ab` before the escape, and
    // `c` follows after the loop.
    out.append(utf8, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xf]);
    }
  }
  out.append(utf8, plain_from, utf8.size() - plain_from);
  out.push_back('"');
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form of a double takes at most 24 characters, so the conversion fits.
  std::array<char, 32> buffer;
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  const std::string_view written(buffer.data(), end - buffer.data());
  out += written;
  // 3.0 comes out as `3` and gets the suffix; `1e+300` already reads as a double.
  if (written.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_json_number(std::string& out, std::int64_t value) {
  std::array<char, 24> buffer;
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

}  // namespace util
