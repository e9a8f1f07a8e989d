#include <gtest/gtest.h>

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

}  // namespace
