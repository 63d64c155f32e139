// Records held as one run and written together: what a follower sees, what
// reaches the files in which order, and what a failing disk leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/testsupport/faulty_filesystem.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"

namespace quorin {
namespace {

using testing::FaultyFileSystem;
using testing::ReadFile;
using testing::TempDir;
using Op = FaultyFileSystem::Op;

using Seen = std::vector<std::pair<int64_t, std::string>>;

// A store of 10 records of text length 20 (record size 30), its writer on
// the fault-injecting layer and a read-only follower beside it.
class StoreRun : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      TQuorin q;
      q.Setup(1, dir_.Path(), "", 0, 0);
      q.SetDefaults();
      q.SetTextLength(20);
      q.SetRecordCount(10);
      q.UpdateRecordSize();
      q.CalcFileSize();
      std::string err;
      ASSERT_TRUE(q.Open(true, false, err)) << err;
      q.WaitForFill();
    }
    std::string err;
    writer_.Setup(1, dir_.Path(), "", 0, 0);
    ASSERT_TRUE(writer_.Open(false, false, err)) << err;
    follower_.Setup(1, dir_.Path(), "", 0, 0);
    ASSERT_TRUE(follower_.Open(false, true, err)) << err;
    follower_.OnTrueLine = [this](TQuorin&, int64_t n, const std::string& text, TDateTime, uint8_t,
                                  uint8_t) { seen_.emplace_back(n, text); };
    fs_.BeforeCall = [this](Op op, const std::string& path) {
      if (op == Op::Pwrite) writes_.push_back(path.substr(path.size() - 3));
    };
  }
  void Hold(int from, int to) {
    for (int i = from; i < to; ++i)
      ASSERT_TRUE(writer_.AddLineToRun("r" + std::to_string(i), 1, 45000 + i, 0));
  }
  int64_t Pointer() const {
    const std::string bytes = ReadFile(dir_.File("QUORIN.PEK"));
    int64_t n = 0;
    std::memcpy(&n, bytes.data(), sizeof n);
    return n;
  }
  static Seen Expected(int from, int to) {
    Seen s;
    for (int i = from; i < to; ++i) s.emplace_back(i % 10, "r" + std::to_string(i));
    return s;
  }

  TempDir dir_;
  FaultyFileSystem fs_;
  TQuorin writer_{SystemClock(), fs_};
  TQuorin follower_;
  Seen seen_;
  std::vector<std::string> writes_;  // DAT or PEK, per pwrite
};

TEST_F(StoreRun, AFollowerSeesEveryRunWholeAndInOrderAcrossTheRingsEnd) {
  Hold(0, 7);
  follower_.Follow();
  EXPECT_TRUE(seen_.empty()) << "nothing is visible before the run is written";
  EXPECT_EQ(Pointer(), 9);
  EXPECT_EQ(writer_.CurrentIndex(), 6) << "the writer counts its held records";
  ASSERT_TRUE(writer_.FlushRun());
  EXPECT_EQ(writes_, (std::vector<std::string>{"DAT", "PEK"}));
  follower_.Follow();
  EXPECT_EQ(seen_, Expected(0, 7));

  // Records 7, 8, 9, 0, 1, 2: one write on each side of the end, then the
  // pointer once.
  writes_.clear();
  Hold(7, 13);
  ASSERT_TRUE(writer_.FlushRun());
  EXPECT_EQ(writes_, (std::vector<std::string>{"DAT", "DAT", "PEK"}));
  EXPECT_EQ(fs_.Calls(Op::LockRange, "QUORIN.DAT"), 6) << "a lock and an unlock per write";
  follower_.Follow();
  EXPECT_EQ(seen_, Expected(0, 13));

  // A run never covers the whole ring: nine records are written at once, so
  // a follower that keeps up never misses a lap.
  writes_.clear();
  for (int i = 13; i < 40; ++i) {
    Hold(i, i + 1);
    follower_.Follow();
  }
  EXPECT_EQ(writer_.HeldCount(), 0);
  EXPECT_EQ(std::count(writes_.begin(), writes_.end(), "PEK"), 3);
  EXPECT_EQ(seen_, Expected(0, 40));
}

TEST_F(StoreRun, HeldRecordsGoBeforeEverythingThatFollowsAndAreReadable) {
  Hold(0, 2);
  // The writer's own read finds the newest held record.
  std::string newest;
  writer_.OnTrueLine = [&](TQuorin&, int64_t, const std::string& text, TDateTime, uint8_t,
                           uint8_t) { newest = text; };
  writer_.ReadRecordAt(writer_.CurrentIndex());
  EXPECT_EQ(newest, "r1");
  Hold(2, 3);
  ASSERT_TRUE(writer_.AddLine("r3", 1, 1, 0));
  Hold(4, 5);
  writer_.SetOffline(true);
  Hold(5, 6);  // queued while offline
  EXPECT_EQ(writer_.OfflineQueue().size(), 1u);
  writer_.SetOffline(false);
  Hold(6, 8);
  writer_.Close();  // writes what is held
  follower_.Follow();
  EXPECT_EQ(seen_, Expected(0, 8));
}

// A failing write of the first or the second stretch of a run across the
// ring's end: the pointer covers only what is in the file, the rest stays
// held in order and goes first at the next flush.
struct FailureCase {
  int pass;  // data writes that still go through
  int64_t pointerAfterFailure;
  int seenAfterFailure;  // records r0.. a follower then sees
};

class StoreRunFailure : public StoreRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StoreRunFailure, LosesNoRecordBeforeThePointer) {
  const FailureCase& c = GetParam();
  Hold(0, 8);
  ASSERT_TRUE(writer_.FlushRun());
  follower_.Follow();
  Hold(8, 13);  // records 8, 9 | 0, 1, 2
  fs_.FailOn(Op::Pwrite, "QUORIN.DAT", EIO, 1, c.pass);
  EXPECT_FALSE(writer_.FlushRun());
  EXPECT_EQ(writer_.RunWriteFailures(), 1);
  EXPECT_EQ(Pointer(), c.pointerAfterFailure);
  EXPECT_EQ(writer_.CurrentIndex(), 2);
  follower_.Follow();
  EXPECT_EQ(seen_, Expected(0, c.seenAfterFailure));

  Hold(13, 14);
  ASSERT_TRUE(writer_.FlushRun());
  follower_.Follow();
  EXPECT_EQ(seen_, Expected(0, 14));
}

INSTANTIATE_TEST_SUITE_P(FirstOrSecondStretch, StoreRunFailure,
                         ::testing::Values(FailureCase{0, 7, 8}, FailureCase{1, 9, 10}));

// Records of a run whose write failed stay ahead of every later line: one
// written at once, and one queued while offline and let out by going online
// while the run still cannot be written.
class StoreRunStaysAhead : public StoreRun, public ::testing::WithParamInterface<bool> {};

TEST_P(StoreRunStaysAhead, OfLinesThatCameLater) {
  const bool viaOffline = GetParam();
  Hold(0, 3);
  fs_.FailOn(Op::Pwrite, "QUORIN.DAT", EIO, viaOffline ? 3 : 1);
  if (viaOffline) writer_.SetOffline(true);
  ASSERT_TRUE(writer_.AddLine("r3", 1, 45003, 0));
  if (viaOffline) writer_.SetOffline(false);
  follower_.Follow();
  EXPECT_EQ(seen_, Seen{}) << "nothing may pass the records held ahead of it";

  // The drain's flush lets the run out, and the queued line after it.
  ASSERT_TRUE(writer_.FlushRun());
  follower_.Follow();
  EXPECT_EQ(seen_, Expected(0, 4));
}

INSTANTIATE_TEST_SUITE_P(WrittenOrQueued, StoreRunStaysAhead, ::testing::Bool());

TEST_F(StoreRun, AFullRunThatCannotBeWrittenRefusesMore) {
  fs_.FailOn(Op::Pwrite, "QUORIN.DAT");
  Hold(0, 9);  // a full run, its write fails
  EXPECT_EQ(writer_.HeldCount(), 9);
  EXPECT_FALSE(writer_.AddLineToRun("refused", 1, 1, 0));
  EXPECT_EQ(Pointer(), 9);
  fs_.ClearFaults();
  ASSERT_TRUE(writer_.FlushRun());
  follower_.Follow();
  EXPECT_EQ(seen_, Expected(0, 9));
}

}  // namespace
}  // namespace quorin
