// The built writer with a text-file port on a drop directory: files dropped
// while it runs, one appended slowly and one renamed into place, reach the
// store with every line once and leave the directory empty.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/test_support.h"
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

}  // namespace
}  // namespace quorin
