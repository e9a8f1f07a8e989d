/*
 * Checks UTF-8 validation, repair and shortening against tables of byte strings. Validation and
 * repair are tested together: repair must return a text unchanged exactly when the validator
 * accepts it.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "util/text.h"

namespace {

TEST(Utf8Validity, AcceptsOnlyWellFormedText) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\xb7", true},
      {"\xff", false},
      {"\xc3", false},                 // cut short
      {"\xc0\xaf", false},             // overlong slash
      {"\xed\xa0\x80", false},         // surrogate
      {"\xf4\x90\x80\x80", false},     // past U+10FFFF
      {std::string("a\0b", 3), true},  // NUL is a character
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(util::is_valid_utf8(text), valid) << testing::PrintToString(text);
    EXPECT_EQ(util::to_valid_utf8(text) == text, valid);
  }
}

TEST(Excerpt, CutsLongTextsAtAWholeCharacterAndMarksTheCut) {
  const std::string cafe = "caf\xc3\xa9";  // 5 bytes, the last character two of them
  // The limit counts bytes of the source, not of the result. Cutting "cafés" at 4 would split the
  // é, so the cut moves back to 3; at 6 the whole text fits and gets no mark. The invalid byte
  // counts as one although its replacement takes three, so cutting comes before repair.
  const std::vector<std::tuple<std::string, size_t, std::string>> cases = {
      {"", 4, ""},
      {"café", 5, "café"},
      {cafe + "s", 4, "caf\u2026"},
      {cafe + "s", 5, cafe + "\u2026"},
      {cafe + "s", 6, cafe + "s"},
      {"ab\xff"
       "cd",
       3, "ab\xef\xbf\xbd\u2026"},
      {std::string(1 << 20, 'x'), 200, std::string(200, 'x') + "\u2026"},
  };
  for (const auto& [text, max_bytes, expected] : cases) {
    EXPECT_EQ(util::excerpt(text, max_bytes), expected) << testing::PrintToString(text);
  }
}

}  // namespace
