// The built writer with a text-file port on a drop directory: files dropped
// while it runs, one appended slowly and one renamed into place, reach the
// store with every line once and leave the directory empty; a writer
// stopped in the middle of a file and started again goes on where it got.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/test_support.h"
#include "writer/intake.h"
#include "writer/ports/textfile/textfileport.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

using quorin::testing::ModifiedNs;
using quorin::testing::ReadFile;
using quorin::testing::StoreFollower;
using quorin::testing::TempDir;
using quorin::testing::WaitStartedAgain;
using quorin::testing::WriteFile;
using quorin::testing::WriterProcess;

std::string LineName(const char* prefix, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %03d", prefix, i);
  return text;
}

TEST(WriterTextFilePort, DroppedFilesGiveEveryLineOnce) {
  TempDir dir;
  const std::string drop = dir.File("drop/");
  ASSERT_TRUE(testing::PrepareDropChannel(dir, 4096, 50));
  const int64_t prepared = ModifiedNs(dir.File("QUORIN.XML"));
  WriterProcess writer(dir.Path(), {});
  ASSERT_TRUE(WaitStartedAgain(dir, prepared)) << ReadFile(dir.File("stderr.txt"));
  StoreFollower store(dir.Path());
  std::string err;
  ASSERT_TRUE(store.Open(err)) << err;

  // One written in full under a hidden name and renamed into place.
  std::string whole;
  for (int i = 0; i < 200; ++i) whole += LineName("renamed", i) + "\r\n";
  WriteFile(drop + ".renamed.tmp", whole);
  // One appended slowly, a line at a time, across many searches.
  const std::string slow = drop + "slow.txt";
  for (int i = 0; i < 40; ++i) {
    FILE* f = std::fopen(slow.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs((LineName("slow", i) + "\n").c_str(), f);
    std::fclose(f);
    if (i == 20) {
      ASSERT_EQ(std::rename((drop + ".renamed.tmp").c_str(), (drop + "renamed.txt").c_str()), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(store.WaitForLines(240, std::chrono::seconds(30)))
      << store.Lines.size() << " lines; " << ReadFile(dir.File("stderr.txt"));
  ASSERT_TRUE(testing::WaitUntil([&] { return std::filesystem::is_empty(drop); }));
  // A moment more: nothing comes twice.
  store.WaitFor([] { return false; }, std::chrono::milliseconds(300));

  std::map<std::string, int> seen;
  std::vector<std::string> slowOrder, renamedOrder;
  for (const std::string& line : store.Lines) {
    ++seen[line];
    (line.rfind("slow", 0) == 0 ? slowOrder : renamedOrder).push_back(line);
  }
  EXPECT_EQ(store.Lines.size(), 240u);
  for (const auto& [line, count] : seen) EXPECT_EQ(count, 1) << line;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(slowOrder.at(i), LineName("slow", i));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(renamedOrder.at(i), LineName("renamed", i));
  writer.Signal(SIGTERM);
  EXPECT_EQ(writer.WaitExit(), 0);
}

// Stopped in the middle of a large file and started again, the writer reads
// on where it got: after SIGTERM no line comes twice; after a kill only
// lines stored since the port last wrote down how far it got (it does so
// after a block, at least every kMaxStateSaveGapMs, reading a block a
// millisecond here; the intake's queue may hold as many again), in practice
// a block or two; none is lost. Reading from the start again would give
// every line stored before the stop twice: more than half the file.
TEST(WriterTextFilePort, StoppedInTheMiddleAndStartedAgainGoesOnWhereItGot) {
  constexpr int kLines = 100000;
  constexpr int kBlock = 1024;  // bytes, 93 lines
  constexpr int kBlockLines = kBlock / 11;
  constexpr int kMaxTwice =
      static_cast<int>(kIntakeCapacity) + (kMaxStateSaveGapMs + 2) * kBlockLines;
  static_assert(kMaxTwice < kLines / 2);
  const struct {
    int signo;
    int maxTwice;
  } cases[] = {{SIGTERM, 0}, {SIGKILL, kMaxTwice}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signo == SIGTERM ? "SIGTERM" : "SIGKILL");
    TempDir dir;
    const std::string drop = dir.File("drop/");
    ASSERT_TRUE(testing::PrepareDropChannel(dir, kBlock, 20, 1));
    StoreFollower store(dir.Path());
    std::string err;
    ASSERT_TRUE(store.Open(err)) << err;
    std::map<std::string, int> seen;
    std::size_t counted = 0;
    const auto fileLines = [&] {
      for (; counted < store.Lines.size(); ++counted)
        if (store.Lines[counted].rfind("line ", 0) == 0) ++seen[store.Lines[counted]];
      return seen.size();
    };
    {
      const int64_t prepared = ModifiedNs(dir.File("QUORIN.XML"));
      WriterProcess writer(dir.Path(), {});
      ASSERT_TRUE(WaitStartedAgain(dir, prepared)) << ReadFile(dir.File("stderr.txt"));
      std::string text;
      for (int i = 0; i < kLines; ++i) text += LineName("line", i) + "\n";
      WriteFile(drop + ".big.tmp", text);
      ASSERT_EQ(std::rename((drop + ".big.tmp").c_str(), (drop + "big.txt").c_str()), 0);
      ASSERT_TRUE(store.WaitFor([&] { return fileLines() >= kLines / 2; }))
          << fileLines() << " lines; " << ReadFile(dir.File("stderr.txt"));
      writer.Signal(c.signo);
      const std::optional<int> code = writer.WaitExit();
      ASSERT_TRUE(code.has_value());
      if (c.signo == SIGTERM) {
        EXPECT_EQ(*code, 0);
      }
      store.WaitFor([] { return false; }, std::chrono::milliseconds(100));
      ASSERT_LT(fileLines(), static_cast<std::size_t>(kLines))
          << "the file was read before the stop";
    }
    const int64_t stopped = ModifiedNs(dir.File("QUORIN.XML"));
    WriterProcess again(dir.Path(), {}, "stderr2.txt");
    ASSERT_TRUE(WaitStartedAgain(dir, stopped)) << ReadFile(dir.File("stderr2.txt"));
    EXPECT_TRUE(store.WaitFor([&] { return fileLines() >= kLines; }, std::chrono::seconds(60)))
        << fileLines() << " lines; " << ReadFile(dir.File("stderr2.txt"));
    EXPECT_TRUE(testing::WaitUntil([&] { return std::filesystem::is_empty(drop); }));
    // A moment more: what comes twice comes now.
    store.WaitFor([] { return false; }, std::chrono::milliseconds(300));
    fileLines();
    int twice = 0;
    for (const auto& [line, count] : seen) twice += count - 1;
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kLines)) << "lines lost";
    EXPECT_LE(twice, c.maxTwice);
    std::printf("%s: %d lines twice\n", c.signo == SIGTERM ? "SIGTERM" : "SIGKILL", twice);
    again.Signal(SIGTERM);
    EXPECT_EQ(again.WaitExit(), 0);
  }
}

}  // namespace
}  // namespace quorin
