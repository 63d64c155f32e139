// The store between real processes: a second writer, a reader following a
// writer while it appends, a writer killed mid-append, a create cut short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/testsupport/child_process.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"
#include "store/tests/helpers/test_records.h"

namespace quorin {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// Path of the built store_writer_helper, the second process these tests start.
std::string Helper() {
  return testing::BuiltProgram("store/tests/store_writer_helper");
}

void MakeStore(const std::string& dir, int textLength, int64_t recordCount) {
  TQuorin q;
  q.Setup(1, dir, "", 0, 0);
  q.SetDefaults();
  q.SetTextLength(textLength);
  q.SetRecordCount(recordCount);
  q.UpdateRecordSize();
  q.CalcFileSize();
  std::string err;
  ASSERT_TRUE(q.Open(true, false, err)) << err;
  q.WaitForFill();
}

// In hold mode the helper keeps the writer role until its stdin closes. Meanwhile a writer in this
// process and a second helper are both refused with the same text, and a reader may still open.
TEST(QuorinProcesses, SecondWriterProcessIsRefused) {
  TempDir dir;
  MakeStore(dir.Path(), 40, 100);
  ChildProcess holder(Helper(), {dir.Path(), "hold"});
  ASSERT_TRUE(holder.Started()) << holder.SpawnError();
  // Waiting for OPEN makes sure the helper holds the store before the checks run.
  ASSERT_EQ(holder.ReadLine(), "OPEN");

  TQuorin second;
  second.Setup(1, dir.Path(), "", 0, 0);
  std::string err;
  EXPECT_FALSE(second.Open(false, false, err));
  EXPECT_EQ(err, "There is another Quorin writer running in this directory.");
  ChildProcess third(Helper(), {dir.Path(), "hold"});
  EXPECT_EQ(third.ReadLine(), "ERROR There is another Quorin writer running in this directory.");
  EXPECT_EQ(third.ExitCode(), 1);

  TQuorin reader;
  reader.Setup(1, dir.Path(), "", 0, 0);
  EXPECT_TRUE(reader.Open(false, true, err)) << err;

  // Closing stdin ends the helper's read loop; once it has exited, the writer role is free again.
  holder.CloseStdin();
  EXPECT_EQ(holder.ExitCode(), 0);
  EXPECT_TRUE(second.Open(false, false, err)) << err;
}

// The 50,000-record ring outlasts the 20,000 lines, so nothing wraps: the k-th line delivered must
// be record k and pass CheckTestLine with sequence k.
TEST(QuorinProcesses, ReaderFollowsAWriterProcessRecordByRecord) {
  TempDir dir;
  const int64_t lines = 20000;
  MakeStore(dir.Path(), 48, 50000);
  TQuorin reader;
  reader.Setup(1, dir.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(reader.Open(false, true, err)) << err;
  int64_t expected = 0;
  int64_t bad = 0;
  reader.OnTrueLine = [&](TQuorin&, int64_t recNo, const std::string& text, TDateTime dt,
                          uint8_t colorNo, uint8_t bits) {
    const auto seq = testing::CheckTestLine(text, dt, colorNo, bits);
    if (!seq || *seq != expected || recNo != expected) {
      // Only the first four failures are reported.
      if (++bad < 5) ADD_FAILURE() << "record " << recNo << ": " << text;
    }
    ++expected;
  };

  ChildProcess writer(Helper(), {dir.Path(), "append", std::to_string(lines)});
  ASSERT_TRUE(writer.Started()) << writer.SpawnError();
  int deliveringFollows = 0;
  // Follows every millisecond for up to 20 seconds; counting the follows that brought lines shows
  // the reader ran alongside the writer, not only after it.
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        const int64_t before = expected;
        reader.Follow();
        if (expected != before) ++deliveringFollows;
        return expected >= lines;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(1)));
  EXPECT_EQ(writer.ReadLine(), "DONE");
  EXPECT_EQ(writer.ExitCode(), 0);
  // A last follow after the writer has ended must bring nothing more.
  reader.Follow();
  EXPECT_EQ(expected, lines);
  EXPECT_EQ(bad, 0);
  EXPECT_GE(deliveringFollows, 2) << "the reader should have met the writer mid-way";
}

// Records written one by one, and in held runs of 100 with one pointer
// update each.
class QuorinKilledWriter : public ::testing::TestWithParam<std::vector<std::string>> {};

// Three times, a helper floods a million-record ring and is killed up to 0.2 s after its first
// line. The ring back from the pointer must then hold that helper's lines whole, their numbers
// counting down.
TEST_P(QuorinKilledWriter, LeavesAWholeRingUpToThePointer) {
  TempDir dir;
  const int64_t count = 1000000;
  MakeStore(dir.Path(), 40, count);
  std::mt19937 random(std::random_device{}());
  std::vector<std::string> args{dir.Path(), "flood"};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  // A new ring's pointer stands on its last record.
  int64_t lastPointer = count - 1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      ChildProcess writer(Helper(), args);
      ASSERT_TRUE(writer.Started()) << writer.SpawnError();
      ASSERT_EQ(writer.ReadLine(), "OPEN");
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 200000));
      writer.Kill(SIGKILL);
      const int status = writer.Wait();
      // The helper must have died of the kill rather than exited by itself.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // The killed writer's lock went with it.
    TQuorin store;
    store.Setup(1, dir.Path(), "", 0, 0);
    std::string err;
    ASSERT_TRUE(store.Open(false, false, err)) << err;
    const int64_t pointer = store.CurrentIndex();
    // A writer killed before its first line left the ring as it was.
    if (pointer == lastPointer) continue;
    lastPointer = pointer;
    std::optional<int64_t> newest;  // the sequence number at the pointer
    int64_t expected = -1;
    int64_t checked = 0;
    int64_t bad = 0;
    store.OnTrueLine = [&](TQuorin&, int64_t recNo, const std::string& text, TDateTime dt,
                           uint8_t colorNo, uint8_t bits) {
      const auto seq = testing::CheckTestLine(text, dt, colorNo, bits);
      // The first record read is the one at the pointer, and its number sets where the countdown
      // starts.
      if (!newest) {
        newest = seq.value_or(-1);
        ++checked;
        return;
      }
      // Each writer numbers its lines from 0 on: back from the pointer they
      // count down, however often the writer went round the ring.
      if (!seq || *seq != expected) {
        if (++bad < 5) ADD_FAILURE() << "record " << recNo << " of " << pointer << ": " << text;
      }
      --expected;
      ++checked;
    };
    store.ReadRecordAt(pointer);
    ASSERT_TRUE(newest && *newest >= 0) << "no line of the writer at the pointer " << pointer;
    expected = *newest - 1;
    // Every record of this writer still in the ring, newest first.
    const int64_t written = std::min(*newest + 1, count);
    // Adding count before the modulo keeps the index from going negative across the wrap.
    for (int64_t k = 1; k < written; ++k) store.ReadRecordAt((pointer - k + count) % count);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(checked, written);
  }
}

// Once with lines added one by one, once with held runs.
INSTANTIATE_TEST_SUITE_P(RecordsAndRuns, QuorinKilledWriter,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"run"}));

// The helper limits its files to 1,000,000 bytes, and a default data file is 140,000,008 bytes, so
// the create fails part way. The directory must then be empty, or hold only the prepared settings
// document, unchanged.
TEST(QuorinProcesses, CreateCutShortLeavesNothingBehind) {
  TempDir dir;
  const std::string xmlBefore = "<QuorinRoot><General><Keep>1</Keep></General></QuorinRoot>";
  for (bool withSettings : {false, true}) {
    SCOPED_TRACE(withSettings);
    if (withSettings) testing::WriteFile(dir.File("QUORIN.XML"), xmlBefore);
    // Files may not grow past 1 MB in the helper: the data file cannot be allocated.
    ChildProcess creator(Helper(), {dir.Path(), "create", "1000000"});
    ASSERT_TRUE(creator.Started()) << creator.SpawnError();
    EXPECT_EQ(creator.ReadLine(),
              "ERROR Unable to create ini file in " + dir.Path() + " for Quorin channel 'Quorin'");
    EXPECT_EQ(creator.ExitCode(), 1);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      left.push_back(e.path().filename().string());
    if (withSettings) {
      EXPECT_EQ(left, std::vector<std::string>{"QUORIN.XML"});
      EXPECT_EQ(testing::ReadFile(dir.File("QUORIN.XML")), xmlBefore);
    } else {
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }
}

}  // namespace
}  // namespace quorin
