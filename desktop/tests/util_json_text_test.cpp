/*
 * Checks that the JSON text writers agree with the JSON library. Strings, integers and non-finite
 * doubles are compared with the library's own dump of the same value, while finite doubles are
 * parsed back and compared by value. Each case appends to a fresh empty string, so text from an
 * earlier case can't mix in.
 */
#include "util/json_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "util/json.h"

namespace {

TEST(JsonText, StringsAreWrittenAsTheJsonLibraryWritesThem) {
  std::string every_control_byte;
  for (char c = 0; c < 0x20; ++c) every_control_byte.push_back(c);
  const std::vector<std::string> cases = {
      "",
      "IMG_0001.JPG",
      every_control_byte,
      "quote \" backslash \\ slash / delete \x7f",
      "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x93\xb7",  // é, line separator, camera emoji
      std::string("nul\0inside", 10),
      "\"\\\"",
  };
  for (const std::string& text : cases) {
    std::string written;
    util::append_json_string(written, text);
    EXPECT_EQ(written, util::Json(text).dump()) << text;
  }
}

TEST(JsonText, NumbersReadBackAsTheSameValue) {
  const std::vector<double> doubles = {
      0.0,  -0.0, 1.0,  -2.0,    50.5,    0.1,     -0.3,     51.507351,  -0.127758, 1e-7,
      1e15, 1e16, 1e21, 1.5e300, DBL_MAX, DBL_MIN, 4.9e-324, 123456.789, 1.0 / 3.0};
  for (double value : doubles) {
    std::string written;
    util::append_json_number(written, value);
    const util::Json read = util::Json::parse(written);
    // 1.0 written as a bare 1 would parse as an integer, so the text needs a fraction or an
    // exponent.
    ASSERT_TRUE(read.is_number_float()) << written << " must stay a number with a fraction";
    EXPECT_EQ(read.get<double>(), value) << written;
    // -0.0 == 0.0 holds, so the comparison above can't notice a lost minus sign.
    EXPECT_EQ(std::signbit(read.get<double>()), std::signbit(value)) << written;
  }
  // NaN doesn't equal itself and JSON has no number for these three, so the texts are compared
  // instead.
  for (double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    std::string written;
    util::append_json_number(written, value);
    EXPECT_EQ(written, util::Json(value).dump());
  }
  for (std::int64_t value :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1234567890123},
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    std::string written;
    util::append_json_number(written, value);
    EXPECT_EQ(written, util::Json(value).dump());
  }
}

}  // namespace
