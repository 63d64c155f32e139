#include "writer/ports/udp/udpport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "writer/ports/tests/net_helpers.h"

namespace quorin {
namespace {

using testing::LineSink;

class UdpPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_.LocalHost = "127.0.0.1";
    // A UDP port that was free a moment ago.
    TFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = testing::Loopback(0);
    socklen_t len = sizeof a;
    ::bind(probe.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_.LocalPort = ntohs(a.sin_port);
    sink_.Attach(port_);
  }
  void Open() {
    std::string error;
    port_.Open(error);
    ASSERT_TRUE(port_.IsOpen()) << port_.Status();
    ASSERT_EQ(port_.Status(), "Opened");
  }
  void SendDatagram(const std::string& data) {
    TFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = testing::Loopback(static_cast<uint16_t>(port_.LocalPort));
    ASSERT_EQ(::sendto(fd.Get(), data.data(), data.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(data.size()));
  }

  static TPortContext ContextLoggingTo(const testing::TempDir& dir) {
    TPortContext context = PortContextFor("/tmp/");
    context.ErrorLogFile = dir.File("WRIERROR.TXT");
    return context;
  }

  testing::TempDir dir_;
  TSerIUDP port_{ContextLoggingTo(dir_)};
  LineSink sink_;
};

TEST_F(UdpPortTest, SocatDatagramsBecomeLines) {
  Open();
  testing::TempDir dir;
  testing::WriteFile(dir.File("in.txt"), "alarm one\r\nalarm two");
  auto socat = testing::StartSocat("OPEN:" + dir.File("in.txt"),
                                   "UDP-SENDTO:127.0.0.1:" + std::to_string(port_.LocalPort),
                                   dir.File("socat.log"));
  ASSERT_TRUE(socat->Started());
  ASSERT_TRUE(sink_.WaitForCount(2)) << testing::ReadFile(dir.File("socat.log"));
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"alarm one", "alarm two"}));
  EXPECT_EQ(sink_.LastPort(), port_.PortNo());
}

TEST_F(UdpPortTest, EachDatagramEndsItsLineAndOddBytesDoNoHarm) {
  Open();
  SendDatagram(std::string("\0\0\0", 3));
  SendDatagram("part");
  SendDatagram("next");
  // The largest datagram there is goes on in pieces of the line capacity.
  const std::string big(65507, 'x');
  SendDatagram(big);
  ASSERT_TRUE(sink_.WaitForCount(2 + 16));
  const auto lines = sink_.Lines();
  EXPECT_EQ(lines[0], "part");
  EXPECT_EQ(lines[1], "next");
  std::size_t total = 0;
  for (std::size_t i = 2; i < lines.size(); ++i) total += lines[i].size();
  EXPECT_EQ(total, big.size());
}

TEST_F(UdpPortTest, ABurstReachesTheLineHandlerInBatchesInOrder) {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::size_t handOvers = 0;
  std::atomic<bool> held{false}, release{false};
  port_.OnLines = [&](TSerI*, int32_t, bool, TLineBatch& batch) {
    {
      std::lock_guard lock(mutex);
      ++handOvers;
      for (std::size_t i = 0; i < batch.Count(); ++i) lines.emplace_back(batch.Line(i));
    }
    // The first hand-over holds the port until the whole burst waits in
    // its socket.
    held = true;
    testing::WaitUntil([&] { return release.load(); });
  };
  Open();
  constexpr int kBurst = 1000;
  TFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in to = testing::Loopback(static_cast<uint16_t>(port_.LocalPort));
  for (int i = 0; i < kBurst; ++i) {
    const std::string text = "datagram " + std::to_string(i);
    ASSERT_EQ(::sendto(fd.Get(), text.data(), text.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(text.size()));
    if (i == 0) {
      ASSERT_TRUE(testing::WaitUntil([&] { return held.load(); }));
    }
  }
  release = true;
  ASSERT_TRUE(testing::WaitUntil([&] {
    std::lock_guard lock(mutex);
    return lines.size() >= kBurst;
  }));
  port_.Close();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kBurst));
  for (int i = 0; i < kBurst; ++i) ASSERT_EQ(lines[i], "datagram " + std::to_string(i));
  // One for the first datagram, then one per batch of waiting datagrams.
  EXPECT_LE(handOvers, 1u + (kBurst - 1 + 63) / 64) << handOvers << " hand-overs";
}

// A port the intake holds back leaves the datagrams in its socket; those
// the system drops once the socket is full are counted and said. Drops
// within a minute of those the error log told of are told at the close.
TEST_F(UdpPortTest, DatagramsDroppedWhileThePortWaitedAreCountedAndSaid) {
  std::atomic<std::size_t> received{0};
  std::atomic<bool> held{false}, release{false};
  port_.OnLines = [&](TSerI*, int32_t, bool, TLineBatch& batch) {
    received += batch.Count();
    held = true;
    testing::WaitUntil([&] { return release.load(); });
  };
  Open();
  TFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in to = testing::Loopback(static_cast<uint16_t>(port_.LocalPort));
  const std::string text(4000, 'd');  // one line each
  std::size_t sent = 0;
  const auto send = [&] {
    ASSERT_EQ(::sendto(fd.Get(), text.data(), text.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(text.size()));
    ++sent;
  };
  const auto dropABurst = [&] {
    held = false;
    release = false;
    send();
    ASSERT_TRUE(testing::WaitUntil([&] { return held.load(); }));
    // Far more than the largest receive buffer the port asks for holds.
    for (int i = 0; i < 12000; ++i) ASSERT_NO_FATAL_FAILURE(send());
    release = true;
    // The count comes with a datagram that follows the dropped ones.
    ASSERT_TRUE(testing::WaitUntil([&] {
      if (received + static_cast<std::size_t>(port_.Dropped()) == sent) return true;
      send();
      return false;
    })) << received
        << " received, " << port_.Dropped() << " dropped of " << sent;
  };
  ASSERT_NO_FATAL_FAILURE(dropABurst());
  EXPECT_GT(port_.Dropped(), 0);
  EXPECT_NE(port_.Status().find(std::to_string(port_.Dropped()) + " datagrams dropped"),
            std::string::npos)
      << port_.Status();
  EXPECT_NE(testing::ReadFile(dir_.File("WRIERROR.TXT")).find("datagrams dropped by port"),
            std::string::npos);
  const int64_t first = port_.Dropped();
  ASSERT_NO_FATAL_FAILURE(dropABurst());
  ASSERT_GT(port_.Dropped(), first);
  port_.Close();
  const std::string log = testing::ReadFile(dir_.File("WRIERROR.TXT"));
  EXPECT_NE(log.find("(" + std::to_string(port_.Dropped()) + " in all)"), std::string::npos) << log;
}

// A port the intake holds back (the store cannot be written) for longer
// than its receive time-out hears nothing meanwhile. That is no silence of
// its source: the check does not close it, which would wait for the held
// port and then lose what waits in its socket.
TEST_F(UdpPortTest, APortHeldBackLongerThanItsTimeOutIsNotClosed) {
  constexpr auto kTimeOut = std::chrono::milliseconds(200);
  port_.RxTimeout = kTimeOut.count() / 86400000.0;
  std::atomic<std::size_t> received{0};
  std::atomic<bool> held{false}, release{false};
  port_.OnLines = [&](TSerI*, int32_t, bool, TLineBatch& batch) {
    received += batch.Count();
    held = true;
    testing::WaitUntil([&] { return release.load(); }, std::chrono::seconds(60));
  };
  Open();
  SendDatagram("first");
  ASSERT_TRUE(testing::WaitUntil([&] { return held.load(); }));
  for (int i = 0; i < 5; ++i) SendDatagram("waiting " + std::to_string(i));
  const auto heldSince = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return std::chrono::steady_clock::now() - heldSince > 2 * kTimeOut; }));
  std::atomic<bool> checked{false};
  std::thread pump([&] {
    port_.CheckRxTimeout();
    checked = true;
  });
  EXPECT_TRUE(testing::WaitUntil([&] { return checked.load(); }, std::chrono::seconds(3)))
      << "the check waits for the held port";
  release = true;
  pump.join();
  EXPECT_TRUE(testing::WaitUntil([&] { return received.load() == 6; })) << received;
  EXPECT_EQ(port_.Status(), "Opened");
  port_.Close();
}

TEST_F(UdpPortTest, APortInUseSaysSoAndOpensOnceFree) {
  TFd taken(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in at = testing::Loopback(static_cast<uint16_t>(port_.LocalPort));
  ASSERT_EQ(::bind(taken.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  std::string error;
  port_.Open(error);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.Status(), "Error 98: Address already in use");
  taken.Reset();
  Open();
  port_.Close();
  EXPECT_EQ(port_.Status(), "Inactive");
  EXPECT_FALSE(port_.IsOpen());
}

TEST(UdpFactory, ReadsItsLinesAndNamesBadPorts) {
  TConfigList config = {"UDP", "Udp", "", "", "", "", "5140", "10.0.0.1",
                        "1o",  "DS",  "", "", "", "", ""};
  std::string error;
  auto port = UdpPortType().Create(config, PortContextFor("/tmp/"), error);
  EXPECT_EQ(error, "Error converting '1o' to UDP Remote port");
  auto& udp = dynamic_cast<TSerIUDP&>(*port);
  EXPECT_EQ(udp.ParamText(), ":5140 / 10.0.0.1:0");
  EXPECT_TRUE(udp.DontRoute);
  EXPECT_TRUE(udp.ShareLocalPort);
}

}  // namespace
}  // namespace quorin
