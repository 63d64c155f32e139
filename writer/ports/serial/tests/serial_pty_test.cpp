// A serial port on a socat pseudo-terminal pair, end to end: the Serial
// element of QUORIN.XML, the manager, the pump, lines through the line
// event, queued output, and reopening after the peer went away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "writer/ports/serial/tests/socat_serial_fixture.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using testing::OpenPeer;
using testing::SerialOverSocat;
using testing::WaitUntil;

TEST_F(SerialOverSocat, LinesInOrderOutputOutAndReopenAfterThePeerReturns) {
  auto pump = TDataIOThread::Start(manager, TDataIOOptions{20ms, 5, 100ms});
  auto& port = dynamic_cast<TSerIComport&>(*manager.Channels(0));
  ASSERT_TRUE(WaitUntil([&] { return port.IsOpen(); })) << port.Status();

  const int peer = OpenPeer(dir.File("a"));
  ASSERT_GE(peer, 0);
  std::string burst;
  for (int i = 0; i < 300; ++i) burst += "line " + std::to_string(i) + " \xe5\xe9\r\n";
  Send(peer, burst);
  ASSERT_TRUE(WaitUntil([&] { return LineCount() == 300; })) << LineCount();
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(lines[i], "line " + std::to_string(i) + " \xe5\xe9");
    EXPECT_EQ(channels.front(), 0);
    EXPECT_EQ(ports.front(), 7);
  }

  EXPECT_TRUE(pump->QueueWrite("reply one\r\n", 0));
  EXPECT_TRUE(pump->QueueWrite("reply two\r\n", 0));
  EXPECT_EQ(ReadUntil(peer, "reply two\r\n"), "reply one\r\nreply two\r\n");
  ::close(peer);

  // dev/COM7 stays, pointing at socat's link, which goes with socat: the
  // port never falls back to a real /dev/ttyS6 meanwhile.
  socat.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !port.IsOpen(); }));
  const std::string status = port.Status();
  EXPECT_TRUE(status.starts_with("Device lost: ") || status.starts_with("Open failed: ")) << status;
  EXPECT_EQ(port.OpenCount(), 1);

  EXPECT_EQ(port.Comport.DevicePath(), dir.File("dev/COM7"));
  ASSERT_TRUE(socat.Start());
  ASSERT_TRUE(WaitUntil([&] { return port.IsOpen() && port.OpenCount() == 2; })) << port.Status();
  const int again = OpenPeer(dir.File("a"));
  ASSERT_GE(again, 0);
  Send(again, "back again\r\n");
  ASSERT_TRUE(WaitUntil([&] { return LineCount() == 301; }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(lines.back(), "back again");
  }
  ::close(again);
  pump->Stop();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Status(), "Closed");
}

}  // namespace
}  // namespace quorin
