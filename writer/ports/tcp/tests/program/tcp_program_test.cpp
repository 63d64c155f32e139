// The built writer with a TCP server port: lines of three peers sending at
// once reach the store whole, each peer's lines in order.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/test_support.h"
#include "writer/ports/tests/net_helpers.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

using testing::ReadFile;

TEST(WriterTcpServerPort, LinesOfThreePeersReachTheStoreInOrder) {
  testing::TempDir dir;
  const uint16_t tcpPort = static_cast<uint16_t>(testing::FreeLocalPort());
  ASSERT_TRUE(testing::PreparePortChannel(
      dir, "<Serial1><V1>TCPSERVER</V1><V2>Net</V2><V3/><V4/><V5/><V6>" + std::to_string(tcpPort) +
               "</V6><V7>127.0.0.1</V7><V8/><V9/><V10/><V11/><V12/><V13/><V14/><V15/>"
               "</Serial1>"));
  // Taken before the writer starts, so the wait below has a modification time of the prepared
  // config to compare against.
  const int64_t prepared = testing::ModifiedNs(dir.File("QUORIN.XML"));
  testing::WriterProcess writer(dir.Path(), {});
  ASSERT_TRUE(testing::WaitStartedAgain(dir, prepared)) << ReadFile(dir.File("stderr.txt"));
  testing::StoreFollower store(dir.Path());
  std::string err;
  ASSERT_TRUE(store.Open(err)) << err;

  constexpr int kLines = 300;
  std::vector<std::thread> peers;
  for (int p = 0; p < 3; ++p) {
    peers.emplace_back([p, tcpPort] {
      TFd fd;
      // Each peer retries until the writer's listener accepts it.
      testing::WaitUntil([&] { return (fd = testing::ConnectLoopback(tcpPort)).Valid(); });
      for (int i = 0; i < kLines; ++i)
        testing::SendText(fd, "P" + std::to_string(p) + " " + std::to_string(i) + "\r\n");
    });
  }
  for (auto& t : peers) t.join();
  // 900 lines in all, 300 from each peer.
  ASSERT_TRUE(store.WaitForLines(3 * kLines, std::chrono::seconds(60)))
      << store.Lines.size() << " " << ReadFile(dir.File("stderr.txt"));
  // Counts the lines seen so far per peer digit: lines of different peers may interleave, but each
  // peer's own lines must run 0, 1, 2 in order.
  std::map<char, int> next;
  for (const std::string& line : store.Lines) {
    ASSERT_EQ(line[0], 'P') << line;
    // For example, "P1 5" passes only once "P1 0" to "P1 4" came before it.
    EXPECT_EQ(line, std::string("P") + line[1] + " " + std::to_string(next[line[1]]));
    ++next[line[1]];
  }
  writer.Signal(SIGTERM);
  EXPECT_EQ(writer.WaitExit(), 0);
}

}  // namespace
}  // namespace quorin
