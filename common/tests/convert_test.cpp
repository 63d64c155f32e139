/*
 * Tests the number parsers and the converters that build messages. ParseInt32 and ParseInt64 take
 * signs, leading spaces and the '$', "0x" and "x" hexadecimal prefixes within range; the ...Msg
 * functions set the value to 0 and compose an error text on failure; the ...DefMsg functions may
 * take a default for empty text and clear an ok flag on failure. StrToBoolLoose is checked on
 * examples.
 */
#include "common/convert.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(Convert, NumberSyntax) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"12", true, 12},
      {"  -7", true, -7},
      {"+5", true, 5},
      {"$1F", true, 31},
      {"0x10", true, 16},
      {"x10", true, 16},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"12 ", false, 0},
      {"12x", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"$100000000", false, 0},
  };
  for (const auto& c : cases) {
    // Starting at 99 shows that a passing parse really writes the value.
    int32_t v = 99;
    EXPECT_EQ(ParseInt32(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int64_t v64;
  EXPECT_TRUE(ParseInt64("9223372036854775807", v64));
  EXPECT_EQ(v64, INT64_MAX);
  EXPECT_FALSE(ParseInt64("9223372036854775808", v64));
}

TEST(Convert, ErrorTexts) {
  std::string err = "old";
  uint16_t w = 1;
  EXPECT_FALSE(StrToWordMsg("70000", w, "Port 3", err));
  EXPECT_EQ(err, "Error converting '70000' to word (0-65535). Port 3");
  // On failure the output is set to 0, not left at its old value.
  EXPECT_EQ(w, 0);
  EXPECT_TRUE(StrToWordMsg("65535", w, "", err));
  EXPECT_EQ(w, 65535);

  int32_t i = 5;
  EXPECT_FALSE(StrToIntMsg("abc", i, "ctx", err));
  EXPECT_EQ(err, "Error converting 'abc' to integer value. ctx");
  EXPECT_EQ(i, 0);
  int64_t l = 5;
  EXPECT_FALSE(StrToInt64Msg("1.5", l, "", err));
  EXPECT_EQ(err, "Error converting '1.5' to integer value. ");

  bool ok = true;
  // With the flag true, empty text takes the default 42 and succeeds.
  EXPECT_TRUE(StrToIntDefMsg("", "Number of lines", i, true, 42, ok, err));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(StrToIntDefMsg("12x", "Number of lines", i, true, 42, ok, err));
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "Error converting '12x' to Number of lines");
  ok = true;
  EXPECT_TRUE(StrToIntDefMsg("7", "x", i, false, 0, ok, err));
  EXPECT_TRUE(ok);  // never set back to true, never cleared on success
  // With the flag false, empty text is an error, and the empty context gives the message ending
  // "integer value.".
  EXPECT_FALSE(StrToInt64DefMsg("", "", l, false, 0, ok, err));
  EXPECT_EQ(err, "Error converting '' to integer value.");
}

TEST(Convert, StrToBoolLoose) {
  for (const char* t : {"yes", "Y", "true", "TRUE!", "1"}) EXPECT_TRUE(StrToBoolLoose(t)) << t;
  for (const char* t : {"0", "no", "on", ""}) EXPECT_FALSE(StrToBoolLoose(t)) << t;
}

}  // namespace
}  // namespace quorin
