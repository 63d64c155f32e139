/*
 * Tests TDatResizer, which grows a store's data file in place. Plan turns the old and new counts,
 * the record sizes and the newest record into a Script. Run carries that script out through a file
 * layer and sets ErrorText when it fails. Each test builds a small store with MakeStore, feeds a
 * resizer from a read-only open through Prepare, runs it and decodes the file again. Injected
 * failures, a FIFO in place of the data file, and children cut short or killed check one thing:
 * the next open finds the store whole, either as it was or fully grown, with no temporary file
 * left beside it.
 */
#include "store/datresizer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "common/fileio.h"
#include "common/testsupport/faulty_filesystem.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"
#include "store/quorin_view.h"

namespace quorin {
namespace {

using quorin::testing::FaultyFileSystem;
using quorin::testing::ReadFile;
using quorin::testing::TempDir;

// Exit code of a forked child whose Run returned true; 0 marks a child the test cut short, and 1
// marks a Run that returned false.
constexpr int kCompleted = 42;

// A store of count records of textLength characters whose newest record is
// `newest`: record r holds "line <r>" dated 100 + r.
void MakeStore(const std::string& dir, int64_t count, int textLength, int64_t newest) {
  TQuorin q;
  q.Setup(1, dir, "", 0, 0);
  q.SetDefaults();
  q.SetTextLength(textLength);
  q.SetRecordCount(count);
  q.UpdateRecordSize();
  q.CalcFileSize();
  std::string err;
  ASSERT_TRUE(q.Open(true, false, err)) << err;
  // The create fills the ring with placeholder lines; waiting lets that finish, so the file is
  // complete before the test lines go in and the store closes.
  q.WaitForFill();
  // The new ring's pointer stands on its last record: the first line is record 0.
  for (int64_t r = 0; r <= newest; ++r)
    ASSERT_TRUE(q.AddLine("line " + std::to_string(r), 0, 100.0 + r, 0));
  q.Close();
}

// Opens the store as a reader, which needs no writer role, and lets SetFrom take the current
// count, sizes and newest record from it; the new count and text length are the target.
void Prepare(TDatResizer& r, const std::string& dir, int64_t newCount, int newTextLength) {
  TQuorin q;
  q.Setup(1, dir, "", 0, 0);
  std::string err;
  EXPECT_TRUE(q.Open(false, true, err)) << err;
  r.SetFrom(q, newCount, newTextLength);
}

// Decodes every whole record ahead of the trailer: 15 records of 30 bytes make a 458-byte file,
// and the offsets read are 0 to 420.
std::vector<DecodedRecord> Records(const std::string& dir, int recordSize) {
  const std::string data = ReadFile(dir + "QUORIN.DAT");
  std::vector<DecodedRecord> out;
  for (std::size_t at = 0; at + recordSize <= data.size() - kDatTrailerSize; at += recordSize)
    out.push_back(DecodeRecord(data.data() + at, recordSize));
  return out;
}

// The data file's bytes, with its records read one at a time.
struct DatFile {
  DatFile(const std::string& dir, int recordSize)
      : data(ReadFile(dir + "QUORIN.DAT")), recordSize(recordSize) {}
  int64_t Count() const {
    return static_cast<int64_t>((data.size() - kDatTrailerSize) / recordSize);
  }
  std::string Text(int64_t r) const {
    return DecodeRecord(data.data() + r * recordSize, recordSize).Text;
  }
  std::string data;
  int recordSize;
};

TEST(DatResizer, GrowingKeepsTheRingInOrderWithTheAddedLinesOldest) {
  TempDir dir;
  MakeStore(dir.Path(), 10, 20, 6);
  // Ten records of text length 20 are 30 bytes each, so the 8-byte trailer starts at byte 300.
  const std::string trailer = ReadFile(dir.File("QUORIN.DAT")).substr(300, 8);
  TDatResizer r;
  Prepare(r, dir.Path(), 15, 20);
  ASSERT_TRUE(r.Run()) << r.ErrorText;
  // With record 6 newest, growing to 15 first moves the end of file, then copies the three older
  // records 7 to 9 forward to 12 to 14, then erases the five records from 7 on.
  EXPECT_EQ(r.Script,
            (std::vector<std::string>{"SetNewEndOfFile", "CopyRecsForward 7 3 12", "ERASE 7 5"}));
  const auto recs = Records(dir.Path(), 30);
  ASSERT_EQ(recs.size(), 15u);
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(recs[i].Text, "line " + std::to_string(i));
  // The former oldest records, from the creation fill, moved to the end.
  for (int i = 12; i <= 14; ++i)
    EXPECT_EQ(recs[i].Text, kEmptyLinePrefix + std::to_string(i - 5)) << i;
  // The gap records carry their own index and the date of record 12, the oldest one kept, so the
  // ring read on from the newest line starts at the oldest date.
  for (int i = 7; i <= 11; ++i) {
    EXPECT_EQ(recs[i].Text, "Erased line " + std::to_string(i));
    EXPECT_EQ(recs[i].DateTime, recs[12].DateTime) << "dated as the oldest kept record";
  }
  // The trailer moves with the end of file to 15 × 30 = 450, its bytes unchanged.
  EXPECT_EQ(ReadFile(dir.File("QUORIN.DAT")).substr(450, 8), trailer);
  EXPECT_TRUE(TempsBeside(dir.File("QUORIN.DAT")).empty());
  // The writer opens the grown store and goes on after record 6.
  TQuorin q;
  q.Setup(1, dir.Path(), "", 0, 0);
  std::string err;
  // The writer accepts the grown file: 15 records, and the pointer still on 6, so its next line
  // lands in the first erased record.
  ASSERT_TRUE(q.Open(false, false, err)) << err;
  EXPECT_EQ(q.RecordCount(), 15);
  EXPECT_EQ(q.CurrentIndex(), 6);
  EXPECT_FALSE(q.FillRunning()) << "the trailer stayed: no fill is resumed";
}

// Plan needs no file, only the fields set below. With the newest record at the ring's end nothing
// is copied and only 10 and 11 are erased. A smaller or equal count, or any change of text length,
// yields the single refusal entry.
TEST(DatResizer, PlansFromTheNewestRecord) {
  const struct {
    int64_t oldCount, newest, newCount;
    int oldText, newText;
    std::vector<std::string> script;
  } cases[] = {
      {10, 9, 12, 20, 20, {"SetNewEndOfFile", "ERASE 10 2"}},
      {10, 6, 15, 20, 20, {"SetNewEndOfFile", "CopyRecsForward 7 3 12", "ERASE 7 5"}},
      {10, 6, 9, 20, 20, {kResizeNotImplemented}},
      {10, 6, 10, 20, 20, {kResizeNotImplemented}},
      {10, 6, 15, 20, 21, {kResizeNotImplemented}},
  };
  for (const auto& c : cases) {
    TDatResizer r;
    r.OldCount = c.oldCount;
    r.CurrentIndex = c.newest;
    r.NewCount = c.newCount;
    r.OldRecordSize = c.oldText + kRecOverhead;
    r.NewRecordSize = c.newText + kRecOverhead;
    r.Plan();
    EXPECT_EQ(r.Script, c.script) << c.newCount;
  }
}

// Refused sizes fail in Run as well, and the file stays byte for byte as it was.
TEST(DatResizer, RefusedChangesLeaveTheFileUnchanged) {
  TempDir dir;
  MakeStore(dir.Path(), 10, 20, 6);
  const std::string before = ReadFile(dir.File("QUORIN.DAT"));
  for (auto [count, text] : {std::pair{9, 20}, {10, 20}, {15, 30}}) {
    TDatResizer r;
    Prepare(r, dir.Path(), count, text);
    EXPECT_FALSE(r.Run());
    EXPECT_EQ(ReadFile(dir.File("QUORIN.DAT")), before);
  }
}

// Text length 5 gives 15-byte records; record 9 is newest, so nothing moves, and the placeholder
// text is cut to the field like any other line.
TEST(DatResizer, ShortTextsCutTheErasedLine) {
  TempDir dir;
  MakeStore(dir.Path(), 10, 5, 9);
  TDatResizer r;
  Prepare(r, dir.Path(), 12, 5);
  ASSERT_TRUE(r.Run()) << r.ErrorText;
  const auto recs = Records(dir.Path(), 15);
  ASSERT_EQ(recs.size(), 12u);
  EXPECT_EQ(recs[10].Text, "Erase");
  EXPECT_EQ(recs[9].Text, "line ");
  EXPECT_EQ(recs[10].DateTime, 100.0) << "record 0 is the oldest kept";
}

// Each of the five file operations in turn fails on the data file with ENOSPC; Run must report
// that error, keep the old bytes and remove its temporary.
TEST(DatResizer, AFailingFileLayerLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  MakeStore(dir.Path(), 10, 20, 6);
  const std::string before = ReadFile(dir.File("QUORIN.DAT"));
  for (auto op :
       {FaultyFileSystem::Op::Pwrite, FaultyFileSystem::Op::Fsync, FaultyFileSystem::Op::Rename,
        FaultyFileSystem::Op::Truncate, FaultyFileSystem::Op::Allocate}) {
    SCOPED_TRACE(static_cast<int>(op));
    FaultyFileSystem fs;
    fs.FailOn(op, "QUORIN.DAT", ENOSPC);
    TDatResizer r(fs);
    Prepare(r, dir.Path(), 15, 20);
    // Left by some call before: the message names the error of the step
    // that failed, never this one.
    errno = ENOENT;
    EXPECT_FALSE(r.Run());
    EXPECT_TRUE(r.ErrorText.ends_with(std::string(": ") + std::strerror(ENOSPC))) << r.ErrorText;
    EXPECT_EQ(ReadFile(dir.File("QUORIN.DAT")), before);
    EXPECT_TRUE(TempsBeside(dir.File("QUORIN.DAT")).empty());
  }
}

// The data file is swapped for a FIFO between Prepare and Run. Opening a FIFO for reading only or
// writing only blocks until a peer opens the other end, so Run runs on its own thread with a
// ten-second bound.
TEST(DatResizer, ADataFileReplacedByAFifoAfterThePlanIsRefusedWithoutWaiting) {
  TempDir dir;
  MakeStore(dir.Path(), 10, 20, 6);
  TDatResizer r;
  Prepare(r, dir.Path(), 15, 20);
  const std::string dat = dir.File("QUORIN.DAT");
  ASSERT_EQ(::rename(dat.c_str(), dir.File("kept").c_str()), 0);
  ASSERT_EQ(::mkfifo(dat.c_str(), 0644), 0);
  auto run = std::async(std::launch::async, [&] { return r.Run(); });
  if (run.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "the resize blocked on the FIFO";
    const int fd = ::open(dat.c_str(), O_RDWR | O_NONBLOCK);  // releases it
    run.wait();
    ::close(fd);
  }
  EXPECT_FALSE(run.get());
  // The refusal names the path and the kind of file, and the FIFO stays where it was.
  EXPECT_EQ(r.ErrorText, "Unable to open " + dat + ": not a regular file");
  EXPECT_TRUE(TempsBeside(dat).empty());
  struct stat st {};
  ASSERT_EQ(::stat(dat.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The store as the next start opens it: whole, either as it was or grown.
void ExpectWholeStore(const std::string& dir, const DatFile& before, int64_t newCount,
                      int64_t newest) {
  TQuorin q;
  q.Setup(1, dir, "", 0, 0);
  std::string err;
  ASSERT_TRUE(q.Open(false, false, err)) << err;
  const int64_t count = q.RecordCount();
  const int textLength = q.TextLength();
  ASSERT_EQ(q.CurrentIndex(), newest);
  q.Close();
  EXPECT_TRUE(TempsBeside(dir + "QUORIN.DAT").empty());
  const DatFile now(dir, before.recordSize);
  const int64_t oldCount = before.Count();
  // An unchanged count means the resize never took effect, so every byte must match the old file.
  if (count == oldCount) {
    EXPECT_EQ(now.data, before.data);
    return;
  }
  ASSERT_EQ(count, newCount);
  // Grown: the records up to the newest stay in place, the next growth records are placeholders
  // cut to the text length, and the old tail sits growth records further on; records 997 apart are
  // sampled.
  const int64_t growth = newCount - oldCount;
  auto erased = [&](int64_t r) {
    return ("Erased line " + std::to_string(r)).substr(0, static_cast<std::size_t>(textLength));
  };
  for (int64_t i = 0; i <= newest; i += 997) EXPECT_EQ(now.Text(i), before.Text(i)) << i;
  EXPECT_EQ(now.Text(newest), before.Text(newest));
  EXPECT_EQ(now.Text(newest + 1), erased(newest + 1));
  EXPECT_EQ(now.Text(newest + growth), erased(newest + growth));
  for (int64_t i = newest + 1; i < oldCount; i += 997)
    EXPECT_EQ(now.Text(i + growth), before.Text(i)) << i;
  EXPECT_EQ(now.Text(newCount - 1), before.Text(oldCount - 1));
}

TEST(DatResizer, AReaderFollowingThroughTheGrowthMissesNoLine) {
  // Lines before the follow's last look, between it and the growth, and
  // after it; with the follow behind the ring's end at the growth (its last
  // record then moves) and not.
  const struct { int seenBefore, beforeGrowth, after; } cases[] = {{5, 3, 6}, {9, 4, 7}, {9, 0, 3}};
  // In the second case, after 9 and then 4 lines the newest record is 2, past a wrap. Records 3 to
  // 9, including 8, where the follow last looked, move to 8 to 14, yet each line must still arrive
  // exactly once.
  for (const auto& c : cases) {
    TempDir dir;
    TQuorin writer;
    writer.Setup(1, dir.Path(), "", 0, 0);
    writer.SetDefaults();
    writer.SetTextLength(20);
    writer.SetRecordCount(10);
    writer.UpdateRecordSize();
    writer.CalcFileSize();
    std::string err;
    ASSERT_TRUE(writer.Open(true, false, err)) << err;
    writer.WaitForFill();
    TQuorinView view;
    view.Setup(1, dir.Path());
    ASSERT_TRUE(view.Open(err)) << err;
    std::vector<std::string> seen;
    view.OnTrueLine = [&](const TQuorinView&, int64_t, const std::string& text, TDateTime, uint8_t,
                          uint8_t) { seen.push_back(text); };
    int line = 0;
    auto add = [&](int n) {
      for (int k = 0; k < n; ++k) ASSERT_TRUE(writer.AddLine(std::to_string(line++), 0, 1, 0));
    };
    add(c.seenBefore);
    view.Follow();
    add(c.beforeGrowth);
    // While offline the writer holds back its writes as the resizer changes its files;
    // ReopenDatFile takes up the grown file before the writer goes online.
    writer.SetOffline(true);
    TDatResizer r;
    r.SetFrom(writer, 15, 20);
    ASSERT_TRUE(r.Run()) << r.ErrorText;
    ASSERT_TRUE(writer.ReopenDatFile(err)) << err;
    writer.SetOffline(false);
    add(c.after);
    view.Follow();
    std::vector<std::string> want;
    for (int k = 0; k < line; ++k) want.push_back(std::to_string(k));
    EXPECT_EQ(seen, want) << c.seenBefore << " " << c.beforeGrowth;
    EXPECT_EQ(view.RecordCount(), 15);
  }
}

// For k = 1, 2, ... a forked child runs the resize and leaves at its k-th file call; _exit keeps
// it from running the test process's exit handlers. A k past the last call lets Run finish, and
// that ends the loop.
TEST(DatResizer, EndedAtAnyFileCallTheNextStartOpensAWholeStore) {
  TempDir dir;
  MakeStore(dir.Path(), 10, 20, 6);
  const DatFile before(dir.Path(), 30);
  for (int k = 1;; ++k) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FaultyFileSystem fs;
      int calls = 0;
      fs.BeforeCall = [&](FaultyFileSystem::Op, const std::string&) {
        if (++calls == k) ::_exit(0);
      };
      TDatResizer r(fs);
      Prepare(r, dir.Path(), 15, 20);
      ::_exit(r.Run() ? kCompleted : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 1) << "call " << k;
    ExpectWholeStore(dir.Path(), before, 15, 6);
    if (WEXITSTATUS(status) == kCompleted) {
      // Finishing first at k means the run made k - 1 file calls, so at least five.
      EXPECT_GT(k, 5);
      break;
    }
    // Back to the old store for the next cut.
    quorin::testing::WriteFile(dir.File("QUORIN.DAT"), before.data);
  }
}

TEST(DatResizer, AMillionRecordResizeKilledAtRandomMomentsLeavesAWholeStore) {
  TempDir dir;
  constexpr int64_t kCount = 1000000;
  constexpr int64_t kNewest = 600000;
  // Only record 0 gets a line here; records 1 to 600,000 are written in runs below.
  MakeStore(dir.Path(), kCount, 10, 0);
  {
    // Most of the ring written: a tail of 399,999 records has to move.
    TQuorin q;
    q.Setup(1, dir.Path(), "", 0, 0);
    std::string err;
    ASSERT_TRUE(q.Open(false, false, err)) << err;
    for (int64_t r = 1; r <= kNewest; ++r) q.AddLineToRun("l" + std::to_string(r), 0, 200.0, 0);
    q.Close();
  }
  const DatFile before(dir.Path(), 20);
  // A fixed seed repeats the same kill moments on every run of the test.
  std::mt19937 random(12345);
  // A whole run first, timed, so the kills fall inside one.
  const auto start = std::chrono::steady_clock::now();
  {
    TDatResizer r;
    Prepare(r, dir.Path(), 2 * kCount, 10);
    ASSERT_TRUE(r.Run()) << r.ErrorText;
  }
  const auto took = std::chrono::steady_clock::now() - start;
  ExpectWholeStore(dir.Path(), before, 2 * kCount, kNewest);
  for (int round = 0; round < 10; ++round) {
    quorin::testing::WriteFile(dir.File("QUORIN.DAT"), before.data);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TDatResizer r;
      Prepare(r, dir.Path(), 2 * kCount, 10);
      ::_exit(r.Run() ? kCompleted : 1);
    }
    // The kill comes after a uniform random wait between zero and the length of the timed run, in
    // microseconds; a child that already finished leaves the grown store, which ExpectWholeStore
    // also accepts.
    std::this_thread::sleep_for(
        std::uniform_int_distribution<int64_t>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(took).count())(random) *
        std::chrono::microseconds(1));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ExpectWholeStore(dir.Path(), before, 2 * kCount, kNewest);
  }
}

}  // namespace
}  // namespace quorin
