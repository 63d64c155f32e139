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

TEST(Text, CaseMappingKeepsLength) {
  EXPECT_EQ(UpperCase("abc\xE9\xFF\x9A\xDF\xF7"), "ABC\xC9\x9F\x8A\xDF\xF7");
  EXPECT_EQ(LowerCase("ABC\xC9\x9F\x8A\xD7"), "abc\xE9\xFF\x9A\xD7");
  EXPECT_EQ(UpperAscii("ab\xE9"), "AB\xE9");
  EXPECT_TRUE(SameTextNoCase("HardCopyEnabled", "hardcopyenabled"));
  EXPECT_FALSE(SameTextNoCase("abc", "abcd"));
}

}  // namespace
}  // namespace quorin
