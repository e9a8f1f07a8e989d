/*
 * Checks, repairs, shortens and trims UTF-8 text, and converts base64 and the current time. The
 * UTF-8 functions walk forward through valid_sequence_length, which judges the bytes at one index:
 * callers step on by the length it gives, and on 0 they either stop or treat that one byte as
 * invalid. Results are new strings, and the one piece of shared state is the base64 decoding
 * table, which is built once and then just read.
 */
#include "util/text.h"

#include <array>
#include <ctime>

#include <fmt/format.h>

namespace util {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is not valid.
size_t valid_sequence_length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // Allowed range of the second byte. Some lead bytes narrow it below; the third and fourth bytes
  // have the full range.
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 A0 80 is U+0800, the first code point that needs three bytes; a smaller second byte would
    // be overlong.
    if (lead == 0xE0) low = 0xA0;
    // ED 9F BF is U+D7FF, the last code point before the surrogates.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 90 80 80 is U+10000, the first code point that needs four bytes.
    if (lead == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point there is.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this check must precede the reads of the
  // later bytes.
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Decodes the code point at `i` of valid UTF-8 text; sets `length`.
char32_t code_point_at(std::string_view s, size_t i, size_t& length) {
  length = valid_sequence_length(s, i);
  if (length == 0) {
    // A length of 1 keeps callers moving past an invalid byte; 0 would loop forever.
    length = 1;
    return 0xFFFD;
  }
  const auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  switch (length) {
    case 1:
      return byte(i);
    case 2:
      // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which is é.
      return ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    case 3:
      return ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    default:
      return ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) |
             ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t length = valid_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// `max_bytes` limits the bytes taken from `text`, not the result: the ellipsis adds three bytes,
// and so does each replacement character in place of one invalid byte.
std::string excerpt(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return to_valid_utf8(text);
  size_t end = 0;
  while (end < max_bytes) {
    const size_t length = valid_sequence_length(text, end);
    const size_t step = length == 0 ? 1 : length;
    // With `aé` and a limit of 2, `a` is taken, é would reach 3, and the result is `a…`.
    if (end + step > max_bytes) break;
    end += step;
  }
  return to_valid_utf8(text.substr(0, end)) + "\u2026";
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t length = valid_sequence_length(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skip the maximal invalid prefix: one byte, as most decoders do.
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 0;
    if (!is_white_space(code_point_at(text, begin, length))) break;
    begin += length;
  }
  // Trailing space is found by reading forward, since characters are decoded from their lead byte:
  // `end` moves up behind each character that is not white space. Text of white space alone leaves
  // `end` at `begin` and gives an empty string.
  size_t end = begin;
  size_t scan = begin;
  while (scan < text.size()) {
    size_t length = 0;
    const char32_t c = code_point_at(text, scan, length);
    scan += length;
    if (!is_white_space(c)) end = scan;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte characters lie outside A to Z and stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four symbols for each group of three bytes, a partial group included: 4 bytes give 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // `Man` packs into 24 bits, which split into 19, 22, 5 and 46: `TWFu`.
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero bits: `M` gives 19 and 16, so `TQ==`.
    const unsigned v = at(i) << 16;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The checks run in a fixed order (symbols, length, padding, leftover bits), which decides the
// message when a text has several errors.
Result<std::string> base64_decode(std::string_view text) {
  // Maps a byte to its 6-bit value, or -1 outside the alphabet. `=` is -1 too, so one in the
  // middle is refused: `TQ=x` fails with symbol 61 at offset 2.
  static const std::array<int, 256> values = [] {
    std::array<int, 256> table{};
    table.fill(-1);
    for (size_t k = 0; k < kBase64Alphabet.size(); ++k) {
      table[static_cast<unsigned char>(kBase64Alphabet[k])] = static_cast<int>(k);
    }
    return table;
  }();
  size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  for (size_t k = 0; k < body.size(); ++k) {
    if (values[static_cast<unsigned char>(body[k])] < 0) {
      return fail(fmt::format("Invalid symbol {}, offset {}.",
                              static_cast<unsigned>(static_cast<unsigned char>(body[k])), k));
    }
  }
  // One symbol alone in the last group carries fewer than 8 bits: no length of data encodes so.
  const size_t tail = body.size() % 4;
  if (tail == 1) return fail(fmt::format("Invalid input length: {}", body.size()));
  // Exactly the padding the encoder writes: none after a full group, "==" after two symbols,
  // "=" after three.
  const size_t expected_padding = tail == 0 ? 0 : 4 - tail;
  // `TQ=` is refused, as two symbols need two signs; so is `=` alone, where none is expected.
  if (padding != expected_padding) return fail("Invalid padding");
  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  unsigned accumulator = 0;
  int bits = 0;
  for (char c : body) {
    // Old bits run off the top of the unsigned value harmlessly, as no more than the lowest 12 are
    // still needed.
    accumulator = (accumulator << 6) | static_cast<unsigned>(values[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  // The bits left over in a padded final group must be zero (canonical encoding).
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    // `TQ==` leaves four zero bits and passes. `TR==` would decode to the same `M` but leaves
    // 0001, so it fails with symbol 82 at offset 1.
    return fail(fmt::format("Invalid last symbol {}, offset {}.",
                            static_cast<unsigned>(static_cast<unsigned char>(body.back())),
                            body.size() - 1));
  }
  return out;
}

std::string utc_now_text() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  // Fills our own `parts`, where gmtime would use a buffer shared between threads.
  gmtime_r(&now, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
  return buffer;
}

}  // namespace util
