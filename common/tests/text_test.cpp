#include "common/text.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(Text, EveryByteSurvivesUtf8RoundTrip) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Text, Conversions) {
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");  // euro sign
  EXPECT_EQ(Cp1252ToUtf8("\xE9"), "\xC3\xA9");
  EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAC"), "\x80");
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");  // not in the code page
  EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a\xC3");     // cut sequence kept as bytes
}

// Texts that must mean what they say are taken only when every character
// has its place in the code page; the rest is shown as what it is.
TEST(Text, StrictConversionRefusesWhatTheCodePageCannotHold) {
  struct Case {
    std::string utf8;
    bool held;
    std::string cp1252;  // when held
    std::string shown;
  };
  const Case cases[] = {
      {"plain \xE2\x82\xAC \xC3\xA9", true, "plain \x80 \xE9", "plain \x80 \xE9"},
      {"\xC2\x81", true, "\x81", "\x81"},  // a C1 control keeps its byte
      {"", true, "", ""},
      {"\xCE\xA9mega", false, "", "<U+03A9>mega"},
      {"\xF0\x9F\x98\x80", false, "", "<U+1F600>"},
      {"ab\xC0\x80xy", false, "", "ab<C0><80>xy"},  // an overlong NUL
      {"\xE0\x80\xAF", false, "", "<E0><80><AF>"},  // an overlong slash
      {"\xED\xA0\x80", false, "", "<ED><A0><80>"},  // a surrogate
      {"\xF4\x90\x80\x80", false, "", "<F4><90><80><80>"},
      {"a\xC3", false, "", "a<C3>"},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(Utf8ToCp1252Strict(c.utf8, out), c.held) << c.shown;
    EXPECT_EQ(out, c.cp1252) << c.shown;
    EXPECT_EQ(FitsCp1252(c.utf8), c.held) << c.shown;
    EXPECT_EQ(ShownUtf8(c.utf8), c.shown);
  }
  // The lenient conversion never makes a NUL of what is no UTF-8.
  EXPECT_EQ(Utf8ToCp1252("ab\xC0\x80xy"), "ab\xC0\x80xy");
}

TEST(Text, CaseMappingKeepsLength) {
  EXPECT_EQ(UpperCase("abc\xE9\xFF\x9A\xDF\xF7"), "ABC\xC9\x9F\x8A\xDF\xF7");
  EXPECT_EQ(LowerCase("ABC\xC9\x9F\x8A\xD7"), "abc\xE9\xFF\x9A\xD7");
  EXPECT_EQ(UpperAscii("ab\xE9"), "AB\xE9");
  EXPECT_TRUE(SameTextNoCase("HardCopyEnabled", "hardcopyenabled"));
  EXPECT_FALSE(SameTextNoCase("abc", "abcd"));
}

}  // namespace
}  // namespace quorin
