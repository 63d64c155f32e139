// A follower behind the built writer, which reads a large file of lines as
// fast as it can: every line arrives once, in order.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "common/testsupport/test_support.h"
#include "writer/ports/follower/followerport.h"
#include "writer/ports/tests/net_helpers.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

using quorin::testing::ModifiedNs;
using quorin::testing::ReadFile;
using quorin::testing::TempDir;
using quorin::testing::WaitStartedAgain;
using quorin::testing::WriteFile;
using quorin::testing::WriterProcess;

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

}  // namespace
}  // namespace quorin
