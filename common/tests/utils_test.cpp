/*
 * Tests the string, byte-size, date, time-zone and bit helpers. Most checks are tables of inputs
 * and expected results. The zone checks set the local zone through ZoneScope for the length of
 * each case.
 */
#include "common/utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using testing::ZoneScope;

TEST(Utils, FieldsAndChars) {
  struct Case {
    const char* text;
    int n;
    const char* field;
  } cases[] = {
      {"a;;b", 1, "a"}, {"a;;b", 2, ""},  {"a;;b", 3, "b"}, {"a;;b", 4, ""},
      {"a;;b", 0, ""},  {"a;;b", -1, ""}, {"", 1, ""},      {"a;", 2, ""},
      {"a;", 3, ""},    {";x", 1, ""},    {";x", 2, "x"},   {"abc", 1, "abc"},
  };
  // Fields count from 1. The empty field between two adjacent separators counts too: "a;;b" has
  // fields a, "" and b. A zero, negative or too-high index gives an empty string.
  for (const auto& c : cases)
    EXPECT_EQ(NthField(c.text, c.n, ';'), c.field) << c.text << " " << c.n;

  // The result is the 1-based position of the n-th separator: in "a;b;c" it is 2 for the first and
  // 4 for the second. A missing third separator and n 0 both give 0.
  EXPECT_EQ(PosOfNthChar("a;b;c", 1, ';'), 2);
  EXPECT_EQ(PosOfNthChar("a;b;c", 2, ';'), 4);
  EXPECT_EQ(PosOfNthChar("a;b;c", 3, ';'), 0);
  EXPECT_EQ(PosOfNthChar("a;b;c", 0, ';'), 0);
}

// Leading, trailing and repeated blanks are skipped, and words count from 1.
TEST(Utils, Words) {
  const char* text = "  alpha  beta\tx gamma ";
  EXPECT_EQ(NthWord(text, 1), "alpha");
  EXPECT_EQ(NthWord(text, 2), "beta\tx");  // only blanks separate words
  EXPECT_EQ(NthWord(text, 3), "gamma");
  EXPECT_EQ(NthWord(text, 4), "");
  EXPECT_EQ(NthWord(text, 0), "");
  EXPECT_EQ(NthWord("", 1), "");
}

TEST(Utils, ReplaceFirstNoCaseAndPad) {
  std::string s = "Alarm ALARM alarm";
  ReplaceFirstNoCase(s, "ALARM", "Fire");
  EXPECT_EQ(s, "Fire ALARM alarm");
  s = "caf\xE9 open";  // the code page's own letters are case-mapped too
  ReplaceFirstNoCase(s, "CAF\xC9", "bar");
  EXPECT_EQ(s, "bar open");
  s = "nothing here";
  ReplaceFirstNoCase(s, "ALARM", "x");
  EXPECT_EQ(s, "nothing here");
  // An empty search text leaves the string unchanged.
  ReplaceFirstNoCase(s, "", "x");
  EXPECT_EQ(s, "nothing here");

  // Padding only ever lengthens: a target below the current length, even a negative one, returns
  // the text as it is.
  EXPECT_EQ(PadRightWith("ab", '.', 5), "ab...");
  EXPECT_EQ(PadRightWith("abcdef", '.', 3), "abcdef");
  EXPECT_EQ(PadRightWith("ab", '.', -4), "ab");
}

TEST(Utils, ByteSizes) {
  struct Case {
    int64_t size;
    const char* number;
    const char* unit;
  } cases[] = {
      {0, "0", "bytes"},
      {-5000, "-5000", "bytes"},
      {1023, "1023", "bytes"},
      {1024, "1.00", "KB"},
      {1536, "1.50", "KB"},
      {1048575, "1,024.00", "KB"},  // rounds up past a thousand
      {1048576, "1.00", "MB"},
      {int64_t{3} << 29, "1.50", "GB"},
      {(int64_t{1} << 40) * 5 / 4, "1.25", "TB"},
      {int64_t{1} << 50, "1.00", "PB"},
      {INT64_MAX, "8.00", "EB"},
  };
  // Units step by 1024. Below 1024 the plain count is shown; above it, two decimals with thousands
  // separators. 1048575 bytes is 1023.999 KB, which rounds to 1,024.00 KB but stays in KB.
  // INT64_MAX, just under 8 EB, rounds to 8.00. Both outputs start as "old" to show they are
  // overwritten.
  for (const auto& c : cases) {
    std::string unit = "old", number = "old";
    FormatByteSize(unit, number, c.size);
    EXPECT_EQ(number, c.number) << c.size;
    EXPECT_EQ(unit, c.unit) << c.size;
  }
  std::string text = "previous";
  ByteSizeText(text, 1536);
  EXPECT_EQ(text, "1.50 KB");
}

TEST(Utils, Rfc822DateText) {
  const TDateTime t = EncodeDateTime({2013, 3, 5, 14, 7, 9, 0});
  // The printed offset is the negated bias in hours and minutes: -60 prints +0100, 210 prints
  // -0330 and -570 prints +0930.
  EXPECT_EQ(Rfc822DateText(t, -60), "5 Mar 2013 14:07:09 +0100");
  EXPECT_EQ(Rfc822DateText(t, 210), "5 Mar 2013 14:07:09 -0330");
  EXPECT_EQ(Rfc822DateText(t, 0), "5 Mar 2013 14:07:09 +0000");
  EXPECT_EQ(Rfc822DateText(EncodeDateTime({2024, 12, 31, 0, 0, 5, 0}), -570),
            "31 Dec 2024 00:00:05 +0930");
}

TEST(Utils, LocalStandardBiasIgnoresDaylightSaving) {
  struct Case {
    const char* zone;
    int bias;
  } cases[] = {
      {"UTC0", 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60},  // standard offset both in winter and summer
      {"<+0330>-3:30", -210},
      {"EST5EDT,M3.2.0,M11.1.0", 300},
  };
  // The bias is in minutes, positive west of UTC, and always the standard offset: the CET zone
  // gives -60 whatever the season, and EST gives 300.
  for (const auto& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(LocalStandardBias(), c.bias) << c.zone;
  }
  // With no bias given, the local zone's offset is used: this +03:30 zone prints +0330.
  ZoneScope zone("<+0330>-3:30");
  EXPECT_EQ(Rfc822DateText(EncodeDateTime({2013, 3, 5, 14, 7, 9, 0})), "5 Mar 2013 14:07:09 +0330");
}

TEST(Utils, Bits) {
  EXPECT_TRUE(IntBitIsSet(1, 1));
  EXPECT_FALSE(IntBitIsSet(1, 2));
  EXPECT_TRUE(IntBitIsSet(INT32_MIN, 32));
  EXPECT_TRUE(IntBitIsSet(1, 33));  // only (n - 1) mod 32 counts
  EXPECT_TRUE(CardBitIsSet(0x80000000u, 0));
  // The unsigned form wraps the same way: index 0 and index -32 both reach bit 32, the top bit.
  EXPECT_TRUE(CardBitIsSet(0x80000000u, -32));

  int32_t i = 0;
  // Setting bit 32 gives INT32_MIN; after setting bit 3 and clearing bit 32, only the value 4 is
  // left.
  SetIntBit(i, 32, true);
  EXPECT_EQ(i, INT32_MIN);
  SetIntBit(i, 3, true);
  SetIntBit(i, 32, false);
  EXPECT_EQ(i, 4);
  uint32_t u = 0xFFFFFFFFu;
  SetCardBit(u, 1, false);
  EXPECT_EQ(u, 0xFFFFFFFEu);

  // Additions carry across the 32-bit boundary and wrap at the type's ends: INT64_MAX + 1 gives
  // INT64_MIN, and UINT64_MAX + 2 gives 1.
  int64_t counter = 0xFFFFFFFF;
  AddToInt64(counter, 1);
  EXPECT_EQ(counter, int64_t{0x100000000});
  AddToInt64(counter, -2);
  EXPECT_EQ(counter, int64_t{0xFFFFFFFE});
  counter = INT64_MAX;
  AddToInt64(counter, 1);
  EXPECT_EQ(counter, INT64_MIN);
  uint64_t ucounter = UINT64_MAX;
  AddToUInt64(ucounter, 2);
  EXPECT_EQ(ucounter, 1u);
}

TEST(Utils, LocalComputerName) {
  char buf[256] = {};
  // The zeroed buffer and the one byte held back keep the expected name terminated even if it is
  // cut.
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(LocalComputerName(), buf);
}

}  // namespace
}  // namespace quorin
