#include "writer/ports/tcp/tcpclient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "writer/ports/tests/net_helpers.h"

namespace quorin {
namespace {

using testing::ChildProcess;

using testing::LineSink;
using testing::ReceiveText;
using testing::SendText;

// Accepts one connection on the listener; invalid when none came in time.
TFd AcceptOne(const TFd& listener) {
  pollfd p{listener.Get(), POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return TFd();
  return TFd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

class TcpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peerPort_ = static_cast<uint16_t>(testing::FreeLocalPort());
    port_.Host = "127.0.0.1";
    port_.Port = peerPort_;
    sink_.Attach(port_);
  }
  // Opens the port to a listener of the test; the accepted peer, invalid
  // when the port did not connect.
  TFd OpenToPeer(TFd& listener) {
    listener = testing::ListenLoopback(peerPort_);
    std::string error;
    port_.Open(error);
    return port_.IsOpen() ? AcceptOne(listener) : TFd();
  }
  // Polls the port as the pump does until the condition holds.
  bool PollUntil(const std::function<bool()>& done) {
    return testing::WaitUntil([&] {
      port_.Poll();
      return done();
    });
  }

  uint16_t peerPort_ = 0;
  TSerITCPClient port_{PortContextFor("/tmp/")};
  LineSink sink_;
};

TEST_F(TcpClientTest, ReconnectsAfterTheServerRestarts) {
  testing::TempDir dir;
  std::unique_ptr<ChildProcess> socat;
  const std::string listen =
      "TCP-LISTEN:" + std::to_string(peerPort_) + ",bind=127.0.0.1,reuseaddr";
  testing::WriteFile(dir.File("one.txt"), "first run\r\n");
  testing::WriteFile(dir.File("two.txt"), "second run\r\nunended");
  std::string error;
  for (const char* file : {"one.txt", "two.txt"}) {
    socat = testing::StartSocat(listen, "OPEN:" + dir.File(file), dir.File("socat.log"));
    ASSERT_TRUE(socat->Started());
    ASSERT_TRUE(testing::WaitUntil([&] {
      port_.Open(error);
      return port_.IsOpen();
    })) << port_.Status();
    EXPECT_EQ(port_.Status(), "Connected to 127.0.0.1:" + std::to_string(peerPort_));
    // socat sends the file and closes: the port reads it, then sees the end.
    ASSERT_TRUE(PollUntil([&] { return !port_.IsOpen(); }));
    EXPECT_EQ(port_.Status(), "Gracefully closed.");
    ASSERT_TRUE(socat->WaitExit().has_value());
  }
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"first run", "second run", "unended"}));
  EXPECT_EQ(port_.OpenCount(), 2);
}

TEST_F(TcpClientTest, RefusedAndUnknownHostsAreStatusTexts) {
  std::string error;
  port_.Open(error);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.Status(), "Connect error 111");
  port_.Host = "no-such-host.invalid";
  port_.Open(error);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.Status().rfind("Connect error: no-such-host.invalid: ", 0), 0u) << port_.Status();
  EXPECT_EQ(error, "");
}

TEST_F(TcpClientTest, AWriteWaitsForTheConnectionAndPartialSendsFinish) {
  EXPECT_FALSE(port_.WriteData("x", 1));  // not connected: stays queued
  TFd listener;
  TFd peer = OpenToPeer(listener);
  ASSERT_TRUE(peer.Valid()) << port_.Status();
  // The peer reads nothing yet, so the socket soon takes only part of a
  // write; the rest goes first once it reads, and nothing is lost or doubled.
  std::string expected;
  const std::string block(256 * 1024, 'b');
  int accepted = 0;
  for (int i = 0; i < 64; ++i) {
    std::string entry = block;
    entry[0] = static_cast<char>('A' + i % 26);
    if (port_.WriteData(entry.data(), static_cast<int32_t>(entry.size()))) {
      expected += entry;
      ++accepted;
    }
  }
  EXPECT_LT(accepted, 64);
  std::string got = ReceiveText(peer, expected.size() / 2);
  // Later writes go out as the peer takes the earlier ones.
  ASSERT_TRUE(testing::WaitUntil([&] {
    if (port_.WriteData("end", 3)) {
      expected += "end";
      return true;
    }
    got += ReceiveText(peer, 1, std::chrono::milliseconds(20));
    return false;
  }));
  got += ReceiveText(peer, expected.size() - got.size());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(TcpClientTest, TheRestOfTheLastWriteGoesOutWithoutAnotherWrite) {
  TFd listener;
  TFd peer = OpenToPeer(listener);
  ASSERT_TRUE(peer.Valid()) << port_.Status();
  // One write larger than the socket buffers of both ends, while the peer
  // reads nothing: the socket takes only part of it, and nothing follows.
  const std::string block(32 << 20, 'q');
  ASSERT_TRUE(port_.WriteData(block.data(), static_cast<int32_t>(block.size())));
  ASSERT_LT(port_.TxBytes(), static_cast<int64_t>(block.size()));
  // The pump keeps polling; the peer now reads everything.
  std::string got;
  ASSERT_TRUE(PollUntil([&] {
    got += ReceiveText(peer, block.size() - got.size(), std::chrono::milliseconds(20));
    return got.size() == block.size();
  })) << got.size();
  EXPECT_TRUE(got == block);
}

TEST_F(TcpClientTest, AWriteToAClosedPeerRaisesNoSignalAndClosesThePort) {
  TFd listener = testing::ListenLoopback(peerPort_);
  std::string error;
  port_.Open(error);
  ASSERT_TRUE(port_.IsOpen());
  AcceptOne(listener).Reset();
  const std::string block(64 * 1024, 'z');
  // The first writes may still be taken; once the reset arrives the port
  // closes without SIGPIPE ending the test.
  ASSERT_TRUE(testing::WaitUntil([&] {
    port_.WriteData(block.data(), static_cast<int32_t>(block.size()));
    return !port_.IsOpen();
  }));
}

TEST_F(TcpClientTest, ThousandReconnectsLeakNoDescriptor) {
  TFd listener = testing::ListenLoopback(peerPort_);
  const int before = CountOpenFds();
  std::string error;
  for (int i = 0; i < 1000; ++i) {
    port_.Open(error);
    ASSERT_TRUE(port_.IsOpen()) << i << " " << port_.Status();
    AcceptOne(listener).Reset();  // the peer goes away
    ASSERT_TRUE(PollUntil([&] { return !port_.IsOpen(); }));
    if (i % 2 == 1) port_.Close();  // a close after the loss closes nothing twice
  }
  EXPECT_EQ(CountOpenFds(), before);
}

TEST(LpdClient, GreetingNamesThePrinters) {
  const uint16_t peerPort = static_cast<uint16_t>(testing::FreeLocalPort());
  TFd listener = testing::ListenLoopback(peerPort);
  for (const auto& [names, greeting] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "*\r\n"}, {{"P1", "P2"}, "P1\r\nP2\r\n"}}) {
    TSerILpdClient port(PortContextFor("/tmp/"));
    port.Host = "127.0.0.1";
    port.Port = peerPort;
    for (const auto& name : names) port.AddPrinterName(name);
    std::string error;
    port.Open(error);
    ASSERT_TRUE(port.IsOpen()) << port.Status();
    TFd peer = AcceptOne(listener);
    EXPECT_EQ(ReceiveText(peer, greeting.size()), greeting);
    EXPECT_EQ(port.ClassName(), "TSerILpdClient");
  }
}

TEST(LpdClient, FactoryTakesNamesFromLinesEightToFifteen) {
  TConfigList config = {"LPD", "Print", "", "", "", "515", "127.0.0.1", "P1",
                        "",    "P2",    "", "", "", "",    "P3",        "P4"};
  std::string error;
  auto port = LpdClientPortType().Create(config, PortContextFor("/tmp/"), error);
  EXPECT_EQ(error, "");
  auto& lpd = dynamic_cast<TSerILpdClient&>(*port);
  EXPECT_EQ(lpd.PrinterNames, (std::vector<std::string>{"P1", "P2", "P3"}));
  EXPECT_EQ(lpd.PortNo(), 515);
}

TEST(TcpClientFactory, MissingHostIsAnError) {
  TConfigList config(15);
  config[0] = "TCPCLIENT";
  config[5] = "5555";
  std::string error;
  auto port = TcpClientPortType().Create(config, PortContextFor("/tmp/"), error);
  EXPECT_EQ(error, "Missing remote host address");
  ASSERT_TRUE(port);
}

}  // namespace
}  // namespace quorin
