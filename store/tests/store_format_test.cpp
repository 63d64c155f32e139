/*
 * Tests the on-disk record and pointer encoding. A parameterized round trip encodes one record
 * into a buffer and checks its bytes and its decode: an 8-byte date first, the text from
 * kRecTextOffset padded with NUL, then the colour number and the blink bit in the last two bytes.
 * Plain tests check the size arithmetic, the wrap of the ring index and how pointer-file bytes
 * become an index.
 */
#include "store/store_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quorin {
namespace {

struct RecordCase {
  const char* name;
  int textLength;
  std::string text;
  uint8_t colorNo;
  bool blink;
  // The text after the encode cuts it to textLength and the decode stops at the first NUL.
  std::string stored;  // what the decode gives back
};

// Lets gtest show a failing case by its name rather than as a dump of its fields.
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordRoundTrip : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRoundTrip, EncodesAndDecodes) {
  const RecordCase& c = GetParam();
  const int recordSize = RecordSizeOf(c.textLength);
  // Prefilled with 0x55, so any byte the encode leaves unwritten shows up in the padding check.
  std::vector<char> buf(static_cast<std::size_t>(recordSize), '\x55');
  EncodeRecord(buf.data(), recordSize, 45000.25, c.text, c.colorNo, c.blink);

  double dt = 0;
  std::memcpy(&dt, buf.data(), 8);
  EXPECT_EQ(dt, 45000.25);
  EXPECT_EQ(static_cast<uint8_t>(buf[recordSize - 2]), c.colorNo);
  EXPECT_EQ(buf[recordSize - 1], c.blink ? 1 : 0);
  // Padding behind the text is NUL, never left over from the buffer.
  for (int i = kRecTextOffset + static_cast<int>(c.stored.size()); i < recordSize - 2; ++i)
    ASSERT_EQ(buf[i], 0) << "at " << i;

  const DecodedRecord r = DecodeRecord(buf.data(), recordSize);
  EXPECT_EQ(r.Text, c.stored);
  EXPECT_EQ(r.DateTime, 45000.25);
  EXPECT_EQ(r.ColorNo, c.colorNo);
  EXPECT_EQ(r.Bits, c.blink ? 1 : 0);
}

// "LongerCut" keeps 10 of 13 characters, and "StopsAtNul" keeps only "ab". Text lengths 1 and 255
// bound the range.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordRoundTrip,
    ::testing::Values(RecordCase{"Short", 10, "abc", 3, false, "abc"},
                      RecordCase{"Empty", 10, "", 0, true, ""},
                      RecordCase{"FullLengthKeptWhole", 10, "0123456789", 7, true, "0123456789"},
                      RecordCase{"LongerCut", 10, "0123456789ABC", 255, false, "0123456789"},
                      RecordCase{"StopsAtNul", 10, std::string("ab\0cd", 5), 1, false, "ab"},
                      RecordCase{"HighBytes", 10, "\xe9\xfc\x80", 9, false, "\xe9\xfc\x80"},
                      RecordCase{"Largest", 255, std::string(255, 'x'), 200, true,
                                 std::string(255, 'x')},
                      RecordCase{"Smallest", 1, "xyz", 1, true, "x"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST(StoreFormat, DefaultSizes) {
  EXPECT_EQ(RecordSizeOf(kDefaultTextLength), 140);
  // 140 * 1000000 record bytes plus 8 more behind them gives 140000008.
  EXPECT_EQ(DatFileSizeOf(140, kDefaultRecordCount), 140000008);
  // Record n starts at n * recordSize: 3 * 140 = 420.
  EXPECT_EQ(RecordOffset(3, 140), 420);
}

TEST(StoreFormat, NextIndexWrapsAtTheEndOfTheRing) {
  EXPECT_EQ(NextIndexOf(0, 10), 1);
  EXPECT_EQ(NextIndexOf(8, 10), 9);
  EXPECT_EQ(NextIndexOf(9, 10), 0);
  EXPECT_EQ(NextIndexOf(999999, 1000000), 0);
  // A pointer already past the end wraps as well.
  EXPECT_EQ(NextIndexOf(12, 10), 0);
}

TEST(StoreFormat, PointerBytes) {
  const int64_t negative = -5;
  // A negative stored pointer reads as index 0.
  EXPECT_EQ(PointerFromBytes(reinterpret_cast<const char*>(&negative), 8), 0);
  const int64_t big = 999999;
  EXPECT_EQ(PointerFromBytes(reinterpret_cast<const char*>(&big), 8), 999999);
  // A four-byte pointer file holds the low word only.
  const char low[4] = {0x10, 0x27, 0, 0};
  EXPECT_EQ(PointerFromBytes(low, 4), 10000);
  const char highBitOfLowWord[4] = {0, 0, 0, '\x80'};
  // The four-byte form is read unsigned, so a set top bit gives 0x80000000 rather than a negative
  // value.
  EXPECT_EQ(PointerFromBytes(highBitOfLowWord, 4), 0x80000000LL);
}

}  // namespace
}  // namespace quorin
