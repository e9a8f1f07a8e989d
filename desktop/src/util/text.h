// Small text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// The text with every invalid UTF-8 sequence replaced by U+FFFD: for file names and paths that
// become text for the page. File operations keep using the raw bytes.
std::string to_valid_utf8(std::string_view bytes);

// True when the bytes are valid UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// A value echoed in a message: the text itself when it has at most `max_bytes` bytes, else its
// first whole characters up to that length followed by "…". Made valid UTF-8 either way.
inline constexpr size_t kEchoedValueBytes = 200;
std::string excerpt(std::string_view text, size_t max_bytes = kEchoedValueBytes);

// Leading and trailing white space (ASCII and Unicode) removed.
std::string trim(std::string_view text);

std::string to_lower_ascii(std::string_view text);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// Strict standard base64 with padding; white space and other alphabets are refused. Errors
// (the page shows them as they are): "Invalid symbol {byte}, offset {k}.", "Invalid input
// length: {symbols}", "Invalid padding", "Invalid last symbol {byte}, offset {k}.".
Result<std::string> base64_decode(std::string_view text);

// The current time as "%Y-%m-%d %H:%M:%S" in UTC.
std::string utc_now_text();

}  // namespace util
