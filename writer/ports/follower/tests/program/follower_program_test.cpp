// A follower behind the built writer, which reads a large file of lines as
// fast as it can: every line arrives once, in order. And a writer whose
// follower port follows a second process, stopped and restarted while that
// one writes: every line reaches its store, none twice but after a kill.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/test_support.h"
#include "store/tests/helpers/test_records.h"
#include "writer/ports/follower/followerport.h"
#include "writer/ports/tests/net_helpers.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

using quorin::testing::BuiltProgram;
using quorin::testing::ChildProcess;
using quorin::testing::ModifiedNs;
using quorin::testing::ReadFile;
using quorin::testing::TempDir;
using quorin::testing::WaitStartedAgain;
using quorin::testing::WriteFile;
using quorin::testing::WriterProcess;

// A store of `records` lines of 40 characters, made before its writer's
// first start.
void CreateSmallStore(const std::string& dir, int64_t records) {
  TQuorin store;
  store.Setup(1, dir, "", 0, 0);
  store.SetDefaults();
  store.SetTextLength(40);
  store.SetRecordCount(records);
  store.UpdateRecordSize();
  store.CalcFileSize();
  std::string err;
  ASSERT_TRUE(store.Open(true, false, err)) << err;
  store.WaitForFill();
  store.Close();
}

// The followed channel's writer, a second process: appends the test lines
// from .. from + count - 1 and says DONE.
std::unique_ptr<ChildProcess> StartAppending(const std::string& dir, int64_t from, int64_t count) {
  return std::make_unique<ChildProcess>(
      BuiltProgram("store/tests/store_writer_helper"),
      std::vector<std::string>{dir, "append", std::to_string(count), std::to_string(from)});
}

// How often each test line reached a store, from the lines followed there.
struct Tally {
  explicit Tally(std::size_t lines) : Times(lines, 0) {}
  void Take(const std::vector<std::string>& lines) {
    for (; taken < lines.size(); ++taken) {
      long long seq = -1;
      if (std::sscanf(lines[taken].c_str(), "L%lld", &seq) != 1 || seq < 0 ||
          static_cast<std::size_t>(seq) >= Times.size() ||
          testing::TestLine(seq).Text != lines[taken])
        continue;
      ++Times[static_cast<std::size_t>(seq)];
      Newest = std::max<int64_t>(Newest, seq);
      ++Count;
    }
  }
  std::vector<int> Times;
  std::size_t taken = 0;
  int64_t Newest = -1;
  std::size_t Count = 0;
};

TEST(WriterFollowerPort, EveryLineOfAFullSpeedWriterOnceInOrder) {
  TempDir channel, own;
  const std::string drop = channel.File("drop/");
  ASSERT_TRUE(testing::PrepareDropChannel(channel, 1 << 20, 20));
  const int64_t prepared = ModifiedNs(channel.File("QUORIN.XML"));
  WriterProcess writer(channel.Path(), {});
  ASSERT_TRUE(WaitStartedAgain(channel, prepared)) << ReadFile(channel.File("stderr.txt"));

  TSerIQuorin follower(PortContextFor(own.Path()));
  follower.Path = channel.Path();
  std::size_t count = 0;
  std::size_t wrong = 0;
  std::mutex mutex;
  follower.OnLineStr = [&](TSerI*, int32_t, bool, const std::string& line, int32_t) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "follow line %07zu", count);
    std::lock_guard lock(mutex);
    if (line != expected) ++wrong;
    ++count;
  };
  std::string error;
  follower.Open(error);
  ASSERT_TRUE(follower.IsOpen()) << error;

  constexpr std::size_t kLines = 100000;
  std::string text;
  for (std::size_t i = 0; i < kLines; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "follow line %07zu\r\n", i);
    text += line;
  }
  WriteFile(drop + ".lines.tmp", text);
  ASSERT_EQ(std::rename((drop + ".lines.tmp").c_str(), (drop + "lines.txt").c_str()), 0);
  const bool all = testing::WaitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return count >= kLines;
      },
      std::chrono::seconds(60));
  follower.Close();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(all) << count << " lines; " << ReadFile(channel.File("stderr.txt"));
  EXPECT_EQ(count, kLines);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(follower.PassedOver(), 0);
  writer.Signal(SIGTERM);
  EXPECT_EQ(writer.WaitExit(), 0);
}

// The follower keeps the last line passed on in its state file: stopped
// (SIGTERM) or killed while the followed writer writes, the writer goes on
// after it when started again, and the lines stored meanwhile come too. A
// stop repeats nothing; a kill at most what was stored since the last save
// of the state.
TEST(WriterFollowerPort, AWriterStoppedOrKilledMidwayLosesNoLine) {
  constexpr int64_t kPiece = 12000;
  TempDir followed, channel;
  CreateSmallStore(followed.Path(), 100000);
  CreateSmallStore(channel.Path(), 100000);
  ASSERT_TRUE(testing::PreparePortChannel(
      channel, "<Serial1><V1>QUORIN</V1><V2>Other</V2><V3/><V4/><V5>13,10</V5><V6>" +
                   followed.Path() +
                   "</V6><V7/><V8/><V9/><V10/><V11/><V12/><V13/><V14/><V15/></Serial1>"));
  testing::StoreFollower stored(channel.Path());
  std::string error;
  ASSERT_TRUE(stored.Open(error)) << error;
  Tally tally(4 * kPiece);
  auto reached = [&](int64_t seq) {
    return stored.WaitFor(
        [&] {
          tally.Take(stored.Lines);
          return tally.Newest >= seq;
        },
        std::chrono::seconds(60));
  };
  auto start = [&] {
    const int64_t before = ModifiedNs(channel.File("QUORIN.XML"));
    auto writer = std::make_unique<WriterProcess>(channel.Path(), std::vector<std::string>{});
    EXPECT_TRUE(WaitStartedAgain(channel, before)) << ReadFile(channel.File("stderr.txt"));
    return writer;
  };
  auto appended = [](ChildProcess& helper) {
    EXPECT_EQ(helper.ReadLine(std::chrono::seconds(60)), "DONE");
    EXPECT_EQ(helper.WaitExit(), 0);
  };

  // Stopped while lines arrive; the followed writer goes on meanwhile.
  auto writer = start();
  auto helper = StartAppending(followed.Path(), 0, kPiece);
  ASSERT_TRUE(reached(kPiece / 3)) << tally.Newest;
  writer->Signal(SIGTERM);
  EXPECT_EQ(writer->WaitExit(), 0);
  appended(*helper);
  helper = StartAppending(followed.Path(), kPiece, kPiece);
  appended(*helper);
  writer = start();
  ASSERT_TRUE(reached(2 * kPiece - 1)) << tally.Newest;
  const std::vector<int> afterStop(tally.Times.begin(), tally.Times.begin() + 2 * kPiece);

  // Killed while lines arrive.
  helper = StartAppending(followed.Path(), 2 * kPiece, kPiece);
  ASSERT_TRUE(reached(2 * kPiece + kPiece / 3)) << tally.Newest;
  writer->Signal(SIGKILL);
  writer->WaitExit();
  stored.WaitFor([] { return true; });
  tally.Take(stored.Lines);
  const int64_t newestAtKill = tally.Newest;
  appended(*helper);
  helper = StartAppending(followed.Path(), 3 * kPiece, kPiece);
  appended(*helper);
  writer = start();
  ASSERT_TRUE(reached(4 * kPiece - 1)) << tally.Newest;
  writer->Signal(SIGTERM);
  EXPECT_EQ(writer->WaitExit(), 0);
  stored.WaitFor([] { return true; });
  tally.Take(stored.Lines);

  std::vector<int64_t> lost, twice;
  for (std::size_t seq = 0; seq < tally.Times.size(); ++seq) {
    if (tally.Times[seq] == 0) lost.push_back(static_cast<int64_t>(seq));
    if (tally.Times[seq] > 1) twice.push_back(static_cast<int64_t>(seq));
  }
  std::printf("%zu lines stored, %zu lost, %zu twice\n", tally.Count, lost.size(), twice.size());
  EXPECT_TRUE(lost.empty()) << lost.size() << " lost, the first " << lost.front();
  EXPECT_EQ(std::count_if(afterStop.begin(), afterStop.end(), [](int n) { return n != 1; }), 0)
      << "a stop repeats nothing";
  // A kill repeats one piece: the last lines stored before it, since the
  // last save of the state (which may still lie in the run before, when
  // the kill came within a save interval of its start).
  if (!twice.empty()) {
    EXPECT_LE(twice.back(), newestAtKill);
    EXPECT_EQ(twice.back() - twice.front() + 1, static_cast<int64_t>(twice.size()));
  }
}

}  // namespace
}  // namespace quorin
