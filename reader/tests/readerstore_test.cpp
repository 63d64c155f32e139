/*
 * Tests TReaderStore's arithmetic on the channel's ring of fixed-size records, where a pointer
 * file names the newest record and the oldest comes right after it. The tests cover single-record
 * reads, the search by time, conversion between record sizes, and the forward and backward block
 * iterators that hand each record to a callback. The fixture gives times that rise from the oldest
 * record to the newest, across the ring's end, as the time search needs.
 */
#include "reader/readerstore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "common/testsupport/test_support.h"
#include "reader/iterators.h"
#include "reader/tests/reader_fixture.h"

namespace quorin {
namespace {

using testing::MakeChannel;
using testing::RingLine;

class ReaderStoreTest : public ::testing::Test {
 protected:
  // A ring of `count` records whose newest is `current`; times rise from
  // the oldest to the newest record.
  void Open(int64_t count, int64_t current, int textLength = 20) {
    ASSERT_TRUE(MakeChannel(dir_.Path(), textLength, count, current, [&](int64_t n) {
      TQuorLine l = RingLine(n);
      // Record n gets 1000 plus its distance from the oldest. With count 10 and current 6, record
      // 7 gets (7-6-1+20)%10 = 0, so 1000, and record 6 gets 9, so 1009. Adding 2*count keeps the
      // left side of % non-negative.
      l.DateTime = 1000.0 + static_cast<double>((n - current - 1 + 2 * count) % count);
      return l;
    }));
    q_.Setup(1, dir_.Path());
    std::string err;
    ASSERT_TRUE(q_.Open(err)) << err;
  }
  testing::TempDir dir_;
  TQuorinView q_;
  // This is declared after q_, so the view it refers to already exists when the store is built.
  TReaderStore s_{q_};
};

TEST_F(ReaderStoreTest, RingDistances) {
  Open(10, 6);
  // Indexes wrap modulo the record count: -1 gives 9 and 23 gives 3.
  EXPECT_EQ(s_.WrapRecordIndex(-1), 9);
  EXPECT_EQ(s_.WrapRecordIndex(23), 3);
  s_.SetReadPosition(6);
  // RecordsBehindNewest is (newest - read index) mod count, and RecordsFromNewest is count minus
  // that. At the newest record these are 0 and 10; at the oldest they are 9 and 1.
  EXPECT_EQ(s_.RecordsFromNewest(), 10);
  EXPECT_EQ(s_.RecordsBehindNewest(), 0);
  s_.SetReadPosition(7);  // the oldest record
  EXPECT_EQ(s_.RecordsFromNewest(), 1);
  EXPECT_EQ(s_.RecordsBehindNewest(), 9);
  // -8 wraps to 2, which is 4 behind the newest record 6 and leaves 10-4 = 6.
  s_.SetReadPosition(-8);
  EXPECT_EQ(s_.ReadIndex(), 2);
  EXPECT_EQ(s_.RecordsBehindNewest(), 4);
  EXPECT_EQ(s_.RecordsFromNewest(), 6);
  EXPECT_EQ(s_.RecordSpan(5, 5), 1);
  // RecordSpan(a, b) counts the records from b forward to a, both included: from 9 through 0 and 1
  // to 2 is (2-9+10)%10+1 = 4.
  EXPECT_EQ(s_.RecordSpan(2, 9), 4);
}

TEST_F(ReaderStoreTest, DistancesWithoutRecordsAreZero) {
  // A view that was never opened has no records, so every distance is 0 and the time search gives
  // record 0.
  TQuorinView closed;
  TReaderStore s(closed);
  EXPECT_EQ(s.WrapRecordIndex(-5), 0);
  EXPECT_EQ(s.RecordsBehindNewest(), 0);
  EXPECT_EQ(s.RecordsFromNewest(), 0);
  EXPECT_EQ(s.RecordSpan(1, 2), 0);
  std::vector<char> buffer;
  EXPECT_FALSE(s.ReadRecordLocked(buffer, 0));
  int64_t recNo = -1;
  TDateTime time = -1;
  s.FindRecordByTime(5, recNo, time);
  EXPECT_EQ(recNo, 0);
}

TEST_F(ReaderStoreTest, ReadsOneRecordIntoAnEntry) {
  Open(10, 6);
  TQuorRec entry;
  entry.Used = 0;
  // Record 5 holds "R5", colour group 5 % 4 = 1, and blinks because 5 % 5 == 0.
  ASSERT_TRUE(s_.ReadQuorRec(entry, 5));
  EXPECT_EQ(entry.RecNo, 5);
  EXPECT_EQ(entry.Line.Text, "R5");
  EXPECT_EQ(entry.Line.ColorNo, 1);
  EXPECT_EQ(entry.Line.Blink, 1);
  EXPECT_EQ(entry.Used, 0);  // left as it was
  // Index 10 lies outside the ring of 10, so the read fails and leaves the entry as it was.
  EXPECT_FALSE(s_.ReadQuorRec(entry, 10));
  EXPECT_EQ(entry.RecNo, 5);  // unchanged by a failed read
  int64_t oldest = 0;
  TDateTime time = 0;
  ASSERT_TRUE(s_.ReadOldestRecord(oldest, time));
  // The oldest record is the one after the newest (6 + 1 = 7), and the fixture gave it time 1000.
  EXPECT_EQ(oldest, 7);
  EXPECT_EQ(time, 1000.0);
}

TEST_F(ReaderStoreTest, RecordsLargerThanTheOldBufferReadWhole) {
  // 400-byte records: no fixed-size buffer may cut or overflow them.
  const std::string longText(390, 'x');
  // A 390-character text gives 400-byte records, and colour group 9 lies outside RingLine's 0..3,
  // so text and colour must both come through whole.
  ASSERT_TRUE(MakeChannel(dir_.Path(), 390, 5, 2, [&](int64_t n) {
    TQuorLine l = RingLine(n);
    l.Text = longText;
    l.ColorNo = 9;
    return l;
  }));
  q_.Setup(1, dir_.Path());
  std::string err;
  ASSERT_TRUE(q_.Open(err)) << err;
  TQuorRec entry;
  ASSERT_TRUE(s_.ReadQuorRec(entry, 4));
  EXPECT_EQ(entry.Line.Text, longText);
  EXPECT_EQ(entry.Line.ColorNo, 9);
}

TEST_F(ReaderStoreTest, FindRecordByTime) {
  // The search yields the first record whose time exceeds the target, clamped to the oldest and
  // the newest record. For 1004.5, record 2 has time (2-7+10)%10 + 1000 = 1005, and for 1000 the
  // first later record is 8.
  Open(10, 6);  // times 1000 (record 7, the oldest) .. 1009 (record 6, the newest)
  struct Case {
    double target;
    int64_t recNo;
  } cases[] = {
      {10.0, 7},    // before the oldest: the oldest
      {5000.0, 6},  // after the newest: the newest
      {1000.0, 8},  // equal to the oldest: the one after it
      {1002.0, 0},  // across the ring's end
      {1004.5, 2}, {1008.0, 6},
  };
  for (const Case& c : cases) {
    int64_t recNo = -1;
    TDateTime found = 0;
    s_.FindRecordByTime(c.target, recNo, found);
    EXPECT_EQ(recNo, c.recNo) << c.target;
    // The time found is that record's own time under the fixture's formula.
    EXPECT_EQ(found, 1000.0 + static_cast<double>((recNo - 7 + 10) % 10)) << c.target;
  }
}

TEST_F(ReaderStoreTest, FindRecordByTimeInARingOfOne) {
  Open(1, 0);
  int64_t recNo = -1;
  TDateTime found = 0;
  s_.FindRecordByTime(2000.0, recNo, found);
  EXPECT_EQ(recNo, 0);
  EXPECT_EQ(s_.RecordsFromNewest(), 1);
  EXPECT_EQ(s_.RecordsBehindNewest(), 0);
}

TEST(ConvertRecord, KeepsTimeAndTextAndClearsTheTail) {
  std::vector<char> source(140);
  // A 140-byte record with colour 7 and blinking is converted to 200 bytes. The colour and flag
  // bits come out as 0, while the time and the text are kept.
  EncodeRecord(source.data(), 140, 1234.5, "hello", 7, true);
  std::vector<char> target(200, 0);
  TReaderStore::ConvertRecord(140, 200, source.data(), target.data());
  const DecodedRecord r = DecodeRecord(target.data(), 200);
  EXPECT_EQ(r.DateTime, 1234.5);
  EXPECT_EQ(r.Text, "hello");
  EXPECT_EQ(r.ColorNo, 0);
  EXPECT_EQ(r.Bits, 0);
  EXPECT_EQ(target[138], 0);
  EXPECT_EQ(target[139], 0);
  // A smaller target takes what fits and still ends in two zero bytes.
  std::vector<char> small(40, 'z');
  EncodeRecord(source.data(), 140, 1.0, std::string(130, 'y'), 7, true);
  // Only 38 of the 130 characters fit into 40 bytes, so byte 37 is still text and the last two
  // bytes are zero.
  TReaderStore::ConvertRecord(140, 40, source.data(), small.data());
  EXPECT_EQ(small[38], 0);
  EXPECT_EQ(small[39], 0);
  EXPECT_EQ(small[37], 'y');
}

// Iterators: which records a walk delivers, in order.
class IteratorTest : public ReaderStoreTest {
 protected:
  // The callback checks that the user argument 42 reaches it and that each record decodes to "R"
  // plus its number. It logs the order of records and returns 7 on the stopAt-th record to stop
  // the walk. A stopAt of 0 never matches, because the log has at least one entry.
  int32_t Walk(bool forward, int64_t blockBytes, int64_t start, int64_t count, int stopAt = 0) {
    seen_.clear();
    auto cb = [&](const char* record, int32_t userArg, int64_t recNo) -> int32_t {
      EXPECT_EQ(userArg, 42);
      EXPECT_EQ(DecodeRecord(record, q_.RecordSize()).Text, "R" + std::to_string(recNo));
      seen_.push_back(recNo);
      return static_cast<int>(seen_.size()) == stopAt ? 7 : 0;
    };
    // Both iterators take the same arguments, so one helper drives either direction.
    const auto walk = forward ? IterateRecordsForward : IterateRecordsBackward;
    return walk(q_.DatHandle(), false, blockBytes, q_.RecordSize(), q_.RecordCount(), start, count,
                cb, 42);
  }
  std::vector<int64_t> seen_;
};

TEST_F(IteratorTest, CountZeroReadsNothing) {
  Open(10, 6);
  // A 20-character text gives 30-byte records, so 30 * 3 is a block of three records.
  EXPECT_EQ(Walk(true, 30 * 3, 4, 0), 0);
  EXPECT_EQ(Walk(false, 30 * 3, 4, 0), 0);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(IteratorTest, ForwardFromTheOldestDeliversEveryRecordOnce) {
  Open(10, 6);
  EXPECT_EQ(Walk(true, 30 * 3, 7, 10), 0);
  EXPECT_EQ(seen_, (std::vector<int64_t>{7, 8, 9, 0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(IteratorTest, BackwardBlockStraddlingRecordZero) {
  Open(10, 6);
  // With four-record blocks, the walk back from 1 crosses record 0 to 9 in the middle of a block.
  EXPECT_EQ(Walk(false, 30 * 4, 1, 7), 0);
  EXPECT_EQ(seen_, (std::vector<int64_t>{1, 0, 9, 8, 7, 6, 5}));
}

TEST_F(IteratorTest, CallbackResultStopsTheWalk) {
  Open(10, 6);
  // The callback's non-zero result is what the iterator returns, and no record after it is
  // delivered.
  EXPECT_EQ(Walk(true, 30 * 3, 0, 10, 5), 7);
  EXPECT_EQ(seen_.size(), 5u);
  EXPECT_EQ(Walk(false, 30 * 3, 9, 10, 5), 7);
  EXPECT_EQ(seen_, (std::vector<int64_t>{9, 8, 7, 6, 5}));
}

TEST_F(IteratorTest, FailedReadOfTheSecondBlockEndsWithTwo) {
  Open(10, 6);
  // The data file loses its second half after the store was opened.
  ASSERT_EQ(::truncate((dir_.Path() + "QUORIN.DAT").c_str(), 30 * 5), 0);
  // Only records 0..4 are left. The first four-record block reads whole, and the second cannot be
  // read in full, so its record 4 is never delivered and the walk returns 2.
  EXPECT_EQ(Walk(true, 30 * 4, 0, 10), 2);
  EXPECT_EQ(seen_, (std::vector<int64_t>{0, 1, 2, 3}));
}

TEST_F(IteratorTest, FiguresThatDescribeNoRingEndWithAnError) {
  Open(10, 6);
  // A block smaller than one record, a start outside the ring, more records
  // than the ring holds: an error, never an endless walk.
  EXPECT_EQ(Walk(true, 29, 0, 10), 2);
  EXPECT_EQ(Walk(false, 0, 0, 10), 2);
  EXPECT_EQ(Walk(true, 300, 10, 1), 2);
  EXPECT_EQ(Walk(false, 300, 0, 11), 2);
  // A record size of 0 here, and a record count of 0 on the next line, also end with 2 before any
  // record is read.
  EXPECT_EQ(IterateRecordsForward(q_.DatHandle(), false, 300, 0, 10, 0, 1, nullptr, 0), 2);
  EXPECT_EQ(IterateRecordsBackward(q_.DatHandle(), false, 300, 30, 0, 0, 1, nullptr, 0), 2);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(IteratorTest, LockedWalkReadsLikeAnUnlockedOne) {
  Open(10, 6);
  seen_.clear();
  // true asks for a locked read. A 65536-byte block holds the whole ring, and the order must match
  // an unlocked walk: back from the newest record, across 0, to the oldest.
  EXPECT_EQ(IterateRecordsBackward(
                q_.DatHandle(), true, 65536, q_.RecordSize(), q_.RecordCount(), 6, 10,
                [&](const char*, int32_t, int64_t recNo) {
                  seen_.push_back(recNo);
                  return 0;
                },
                0),
            0);
  EXPECT_EQ(seen_, (std::vector<int64_t>{6, 5, 4, 3, 2, 1, 0, 9, 8, 7}));
}

}  // namespace
}  // namespace quorin
