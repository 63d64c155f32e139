// A serial port on a socat pseudo-terminal pair, end to end: the Serial
// element of QUORIN.XML, the manager, the pump, lines through the line
// event, queued output, and reopening after the peer went away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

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

TEST_F(SerialOverSocat, AStopStoresWhatTheDeviceHoldsAndItsUnendedLine) {
  // One cycle opens and polls the port; the next would come in an hour, so
  // what the peer sends then waits in the device until the stop.
  auto pump = TDataIOThread::Start(manager, TDataIOOptions{std::chrono::hours(1), 5, 100ms});
  auto& port = dynamic_cast<TSerIComport&>(*manager.Channels(0));
  ASSERT_TRUE(WaitUntil([&] { return pump->CycleCount() == 1; })) << port.Status();
  ASSERT_TRUE(port.IsOpen()) << port.Status();

  const int peer = OpenPeer(dir.File("a"));
  ASSERT_GE(peer, 0);
  std::vector<std::string> sent;
  std::string text;
  for (int i = 0; i < 150; ++i) {
    sent.push_back("held line " + std::to_string(i));
    text += sent.back() + "\r\n";
  }
  sent.push_back("the last, unended");
  text += sent.back();
  ASSERT_LT(text.size(), 4096u);  // what a terminal device holds
  Send(peer, text);
  ASSERT_TRUE(WaitUntil([&] {
    return port.Comport.HeldBytes() == static_cast<int32_t>(text.size());
  })) << port.Comport.HeldBytes();
  EXPECT_EQ(LineCount(), 0u);

  pump->Stop();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Status(), "Closed");
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(lines, sent);
  ::close(peer);
}

TEST_F(SerialOverSocat, AStopStoresTheUnendedLineAlreadyRead) {
  auto pump = TDataIOThread::Start(manager, TDataIOOptions{20ms, 5, 100ms});
  auto& port = dynamic_cast<TSerIComport&>(*manager.Channels(0));
  ASSERT_TRUE(WaitUntil([&] { return port.IsOpen(); })) << port.Status();
  const int peer = OpenPeer(dir.File("a"));
  ASSERT_GE(peer, 0);
  Send(peer, "one\r\ntwo\r\nthr");
  ASSERT_TRUE(WaitUntil([&] { return LineCount() == 2 && port.RxBytes() == 13; }));
  pump->Stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "thr"}));
  ::close(peer);
}

TEST_F(SerialOverSocat, ALineGoesOnAcrossAReceiveTimeOut) {
  auto& port = dynamic_cast<TSerIComport&>(*manager.Channels(0));
  port.RxTimeout = 0.3 / 86400;
  auto pump = TDataIOThread::Start(manager, TDataIOOptions{20ms, 5, 100ms});
  ASSERT_TRUE(WaitUntil([&] { return port.IsOpen(); })) << port.Status();
  const int peer = OpenPeer(dir.File("a"));
  ASSERT_GE(peer, 0);
  Send(peer, "par");
  ASSERT_TRUE(WaitUntil([&] { return port.RxBytes() == 3; }));
  // Nothing more comes for longer than the time-out: the port is closed
  // and opened again, and the device's line goes on.
  const int64_t opened = port.OpenCount();
  ASSERT_TRUE(WaitUntil([&] { return port.OpenCount() > opened; })) << port.Status();
  Send(peer, "tial\r\n");
  ASSERT_TRUE(WaitUntil([&] { return LineCount() == 1; }));
  pump->Stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(lines, (std::vector<std::string>{"partial"}));
  ::close(peer);
}

}  // namespace
}  // namespace quorin
