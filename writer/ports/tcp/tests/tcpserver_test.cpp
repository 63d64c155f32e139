/*
 * Tests the TCP server port over loopback. Each fixture test opens TSerITCPServer on a free local
 * port and connects plain sockets or socat as peers. A LineSink then checks which lines reach the
 * port's line handler, and Status, ConnectionCount and the byte counters show what the server
 * reports. Other tests build their own port for a peer lost with its network namespace, a lowered
 * descriptor limit, the connection cap and the factory's config parsing. The server works on its
 * own thread, so each check that depends on it first waits on a count, a status or a sink size.
 */
#include "writer/ports/tcp/tcpserver.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "writer/ports/tests/net_helpers.h"
#include "writer/ports/tests/peer_namespace.h"

namespace quorin {
namespace {

using testing::ConnectLoopback;
using testing::LineSink;
using testing::ReceiveText;
using testing::SendText;

class TcpServerTest : public ::testing::Test {
 protected:
  // Port and host are set and the sink attached before any Open, so no line can arrive before a
  // handler is in place.
  void SetUp() override {
    port_.LocalPort = static_cast<uint16_t>(testing::FreeLocalPort());
    port_.LocalHost = "127.0.0.1";
    sink_.Attach(port_);
  }
  // The error text is ignored; a failed open shows up in the assertion message through Status.
  void Open() {
    std::string error;
    port_.Open(error);
    ASSERT_TRUE(port_.IsOpen()) << port_.Status();
  }
  uint16_t Port() const { return static_cast<uint16_t>(port_.LocalPort); }

  // For tests with a line handler of their own; declared before the port,
  // so they outlive its worker.
  std::vector<std::string> lines_;
  // held_ is set by the handler while it blocks on the first line; release_ is set by the test to
  // let that handler return.
  std::atomic<bool> held_{false}, release_{false};
  TSerITCPServer port_{PortContextFor("/tmp/")};
  LineSink sink_;
};

TEST_F(TcpServerTest, APeerThatBreaksOffWhileOutputWaitsKeepsItsLastLine) {
  // The first line holds the port's worker until the test lets it go, so
  // the peer's last line and its reset are both waiting when it goes on.
  port_.OnLineStr = [&](TSerI*, int32_t, bool, const std::string& line, int32_t) {
    lines_.push_back(line);
    if (line == "first") {
      held_ = true;
      testing::WaitUntil([&] { return release_.load(); });
    }
  };
  Open();
  TFd peer = ConnectLoopback(Port());
  const linger reset{1, 0};  // close() resets the connection
  ASSERT_EQ(::setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  ASSERT_TRUE(SendText(peer, "first\r\n"));
  ASSERT_TRUE(testing::WaitUntil([&] { return held_.load(); }));
  // Written while the worker is held in the handler, so this output is still queued for a peer
  // that is about to reset.
  ASSERT_TRUE(port_.WriteData("output\r\n", 8));
  ASSERT_TRUE(SendText(peer, "last\r\n"));
  // Because of the zero linger, this close sends a reset right behind "last", so both wait for the
  // worker together.
  peer.Reset();
  release_ = true;
  // Zero connections shows the worker has handled the reset; only then is the line list final.
  ASSERT_TRUE(testing::WaitUntil([&] { return port_.ConnectionCount() == 0; }));
  port_.Close();
  EXPECT_EQ(lines_, (std::vector<std::string>{"first", "last"}));
}

TEST_F(TcpServerTest, ThreePeersAtOnceKeepTheirLinesWholeAndInOrder) {
  Open();
  constexpr int kLines = 2000;
  std::vector<std::thread> peers;
  for (int p = 0; p < 3; ++p) {
    peers.emplace_back([this, p] {
      TFd fd = ConnectLoopback(Port());
      // Lines go out in pieces that end mid-line, so the peers' bytes
      // interleave at the server.
      std::string pending;
      for (int i = 0; i < kLines; ++i) {
        pending += "peer" + std::to_string(p) + " line " + std::to_string(i) + "\r\n";
        // Lines are 14 to 17 bytes long, so 37-byte pieces almost always end inside a line, and
        // the three threads' sends interleave.
        if (pending.size() > 37) {
          SendText(fd, pending.substr(0, 37));
          pending.erase(0, 37);
        }
      }
      // Sends whatever is left after the last full 37-byte piece.
      SendText(fd, pending);
    });
  }
  for (auto& t : peers) t.join();
  ASSERT_TRUE(sink_.WaitForCount(3 * kLines));
  std::map<int, int> next;
  for (const std::string& line : sink_.Lines()) {
    ASSERT_EQ(line.rfind("peer", 0), 0u) << line;
    // Taking one character for the peer number works only because the peers are numbered 0 to 2.
    const int p = line[4] - '0';
    // next[p] starts at 0 through the map's default, so each peer's lines must arrive whole and
    // with no gaps in their numbers.
    EXPECT_EQ(line, "peer" + std::to_string(p) + " line " + std::to_string(next[p]));
    ++next[p];
  }
  EXPECT_EQ(next[0] + next[1] + next[2], 3 * kLines);
  // The handler's port argument carries the listening port number.
  EXPECT_EQ(sink_.LastPort(), port_.LocalPort);
}

TEST_F(TcpServerTest, WhatAPeerSentJustBeforeClosingIsStored) {
  Open();
  {
    TFd fd = ConnectLoopback(Port());
    // The 13 bytes include a NUL, and the block's end closes the socket at once, leaving "no\0end"
    // unended; it must come out as "noend".
    SendText(fd, std::string("first\r\nno\0end", 13));
  }
  ASSERT_TRUE(sink_.WaitForCount(2));
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"first", "noend"}));
  ASSERT_TRUE(testing::WaitUntil([&] { return port_.ConnectionCount() == 0; }));
  // The status names the peer's address and port after the prefix, so only the prefix is compared.
  EXPECT_EQ(port_.Status().rfind("0 Connections. Disconnected: 127.0.0.1:", 0), 0u)
      << port_.Status();
}

TEST_F(TcpServerTest, UnendedLinesOfConnectedPeersAreStoredWhenThePortCloses) {
  Open();
  TFd a = ConnectLoopback(Port());
  SendText(a, "done\r\nhalf");
  ASSERT_TRUE(sink_.WaitForCount(1));
  // 10 is the length of "done\r\nhalf", so the unended "half" has reached the server before Close.
  ASSERT_TRUE(testing::WaitUntil([&] { return port_.RxBytes() == 10; }));
  port_.Close();
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"done", "half"}));
}

TEST_F(TcpServerTest, SocatPeerLinesReachThePort) {
  Open();
  testing::TempDir dir;
  // socat sends LF-only line ends, followed by a 5000-byte line.
  testing::WriteFile(dir.File("in.txt"), "alpha\nbeta\n" + std::string(5000, 'x') + "\n");
  auto socat =
      testing::StartSocat("OPEN:" + dir.File("in.txt"), "TCP:127.0.0.1:" + std::to_string(Port()),
                          dir.File("socat.log"));
  ASSERT_TRUE(socat->Started());
  ASSERT_TRUE(sink_.WaitForCount(4));
  // An endless line goes on in pieces of the line capacity; nothing is lost.
  const auto lines = sink_.Lines();
  EXPECT_EQ(lines[0], "alpha");
  EXPECT_EQ(lines[1], "beta");
  // The split assumes kLineCapacity is below 5000; the rest of the line follows as the next piece.
  EXPECT_EQ(lines[2], std::string(kLineCapacity, 'x'));
  EXPECT_EQ(lines[3], std::string(5000 - kLineCapacity, 'x'));
}

TEST_F(TcpServerTest, OutputReachesEveryPeerAndIsCountedPerPeer) {
  Open();
  TFd a = ConnectLoopback(Port());
  TFd b = ConnectLoopback(Port());
  ASSERT_TRUE(testing::WaitUntil([&] { return port_.ConnectionCount() == 2; }));
  EXPECT_TRUE(port_.WriteData("hello\r\n", 7));
  EXPECT_EQ(ReceiveText(a, 7), "hello\r\n");
  EXPECT_EQ(ReceiveText(b, 7), "hello\r\n");
  // 14 is the 7 bytes sent to each of the two peers.
  EXPECT_TRUE(testing::WaitUntil([&] { return port_.TxBytes() == 14; }));
}

TEST_F(TcpServerTest, OutputWithoutPeersIsDropped) {
  Open();
  // With no peers the write still succeeds but nothing is kept: the later peer receives only
  // "late".
  EXPECT_TRUE(port_.WriteData("nobody\r\n", 8));
  TFd a = ConnectLoopback(Port());
  ASSERT_TRUE(testing::WaitUntil([&] { return port_.ConnectionCount() == 1; }));
  EXPECT_TRUE(port_.WriteData("late\r\n", 6));
  EXPECT_EQ(ReceiveText(a, 6), "late\r\n");
}

TEST_F(TcpServerTest, APeerThatDoesNotReadStallsNobody) {
  Open();
  TFd silent = ConnectLoopback(Port());
  TFd talker = ConnectLoopback(Port());
  ASSERT_TRUE(testing::WaitUntil([&] { return port_.ConnectionCount() == 2; }));
  // 200 blocks of 64 KiB make 12.5 MiB written to a peer that never reads.
  const std::string block(64 * 1024, 'o');
  // Far more than the socket buffers and the connection's queue hold.
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(port_.WriteData(block.data(), static_cast<int32_t>(block.size())));
  // Output for the silent peer is counted as dropped instead of blocking the writer.
  EXPECT_TRUE(testing::WaitUntil([&] { return port_.TxDropped() > 0; }));
  SendText(talker, "still heard\r\n");
  ASSERT_TRUE(sink_.WaitForCount(1));
  EXPECT_EQ(sink_.Lines()[0], "still heard");
}

TEST_F(TcpServerTest, APortInUseIsNotListeningAndSaysWhy) {
  // This listener takes the port first, so the server's bind fails.
  TFd taken = testing::ListenLoopback(Port());
  ASSERT_TRUE(taken.Valid());
  std::string error;
  port_.Open(error);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.Status(), "0 Connections. Error: Address already in use");
  // Freeing the port lets the same object open on a second try.
  taken.Reset();
  port_.Open(error);
  EXPECT_TRUE(port_.IsOpen());
}

TEST_F(TcpServerTest, ReopensAtOnceAfterCloseWithPeersConnected) {
  Open();
  TFd a = ConnectLoopback(Port());
  ASSERT_TRUE(testing::WaitUntil([&] { return port_.ConnectionCount() == 1; }));
  port_.Close();
  // The connection count shown at close is the count from before shutdown.
  EXPECT_EQ(port_.Status(), "1 Connections. Shutdowned");
  EXPECT_FALSE(port_.IsOpen());
  Open();
  EXPECT_EQ(port_.Status(), "0 Connections. Listening.");
}

TEST_F(TcpServerTest, ManyConnectionsThatSendNothingCostNoLines) {
  Open();
  std::vector<TFd> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(ConnectLoopback(Port()));
  TFd talker = ConnectLoopback(Port());
  SendText(talker, "one\r\ntwo\r\n");
  ASSERT_TRUE(sink_.WaitForCount(2));
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"one", "two"}));
  // 201 is the 200 idle peers plus the talker.
  ASSERT_TRUE(testing::WaitUntil([&] { return port_.ConnectionCount() == 201; }));
  // Closing the idle sockets must bring the count back to the talker alone.
  idle.clear();
  EXPECT_TRUE(testing::WaitUntil([&] { return port_.ConnectionCount() == 1; }));
}

TEST(TcpServerDeadPeer, APeerThatVanishesWithoutAWordGivesItsPlaceBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace and a veth pair";
  testing::PeerNamespace net;
  if (!net.Ok()) GTEST_SKIP() << "network namespaces or veth pairs are not allowed here";
  LineSink sink;
  TSerITCPServer port(PortContextFor("/tmp/"));
  sink.Attach(port);
  port.LocalHost = net.OuterAddress;
  port.LocalPort = testing::FreeLocalPort();
  // Short keepalive settings let the server find the lost peer within the 60 s wait below.
  port.KeepAlive = {std::chrono::seconds(1), std::chrono::seconds(1), 1};
  std::string error;
  port.Open(error);
  ASSERT_TRUE(port.IsOpen()) << port.Status();

  // The peer lives in the namespace: when the namespace goes, nothing of
  // the peer's end reaches the port, as when its power fails.
  TFd peer = net.TcpSocketInside();
  ASSERT_TRUE(peer.Valid());
  sockaddr_in to{};
  std::string why;
  ASSERT_TRUE(ResolveIPv4(net.OuterAddress, static_cast<uint16_t>(port.LocalPort), to, why));
  ASSERT_EQ(::connect(peer.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  sockaddr_in self{};
  socklen_t selfLen = sizeof self;
  // The peer's own address is needed because the expected error status names it.
  ASSERT_EQ(::getsockname(peer.Get(), reinterpret_cast<sockaddr*>(&self), &selfLen), 0);
  ASSERT_TRUE(SendText(peer, "hello\r\n"));
  ASSERT_TRUE(sink.WaitForCount(1));
  ASSERT_EQ(port.ConnectionCount(), 1);

  net.Vanish();
  peer.Reset();  // its close has no way to the port any more
  ASSERT_TRUE(
      testing::WaitUntil([&] { return port.ConnectionCount() == 0; }, std::chrono::seconds(60)))
      << port.Status();
  const std::string status = port.Status();
  // The status gives the lost peer's address, then the error reason, which is not compared.
  EXPECT_EQ(status.rfind("0 Connections. Error: " + AddressText(self) + ": ", 0), 0u) << status;
  port.Close();
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"hello"}));
}

// Counts CPU time for all threads of the process, so a busy server thread shows up here.
double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Lowers this process's descriptor limit for the test's length and gives
// the old one back after.
class TLowFdLimit {
 public:
  // The limit is saved at construction, so the destructor restores it even if Lower was never
  // called.
  TLowFdLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~TLowFdLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool Lower(rlim_t soft) {
    rlimit low = saved_;
    // Only the soft limit changes; the hard limit stays so the restore can raise it again.
    low.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }

 private:
  rlimit saved_{};
};

TEST_F(TcpServerTest, OutOfDescriptorsTheListenerRestsAndTakesTheWaitingPeersLater) {
  Open();
  // The peers' sockets are made first: only their connects come after the
  // limit is down.
  std::vector<TFd> peers;
  // Creating the sockets before lowering the limit means only their connects depend on the server.
  for (int i = 0; i < 3; ++i) peers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  TLowFdLimit limit;
  // The limit leaves 64 spare descriptors, which the eventfd loop then uses up.
  ASSERT_TRUE(limit.Lower(static_cast<rlim_t>(CountOpenFds() + 64)));
  // Every descriptor left is taken but one, which the first peer gets.
  std::vector<TFd> fillers;
  for (TFd fd(::eventfd(0, EFD_CLOEXEC)); fd.Valid(); fd = TFd(::eventfd(0, EFD_CLOEXEC)))
    fillers.push_back(std::move(fd));
  // EMFILE confirms the loop stopped at the process limit and not for another reason.
  ASSERT_EQ(errno, EMFILE);
  // Frees exactly one descriptor, which the server's first accept takes.
  fillers.pop_back();
  const sockaddr_in to = testing::Loopback(Port());
  for (std::size_t i = 0; i < peers.size(); ++i) {
    // The connects succeed even though the server cannot accept them: the kernel queues them in
    // the listen backlog.
    ASSERT_EQ(::connect(peers[i].Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(SendText(peers[i], "peer " + std::to_string(i) + "\r\n"));
  }
  // Checks report only after the descriptors are back: a failure message
  // may need one.
  const bool resting = testing::WaitUntil(
      [&] { return port_.Status() == "1 Connections. Error: Too many open files"; });
  const std::string status = port_.Status();
  // The connection there is still served while the others wait.
  const bool served = sink_.WaitForCount(1);
  // A listener that spins on its backlog burns a core; a resting one
  // sleeps most of the time.
  const double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double used = ProcessCpuSeconds() - before;
  const int32_t connected = port_.ConnectionCount();
  // Freeing the fillers lets the resting listener accept the two waiting peers.
  fillers.clear();
  EXPECT_TRUE(resting) << status;
  ASSERT_TRUE(served);
  EXPECT_EQ(sink_.Lines()[0], "peer 0");
  // Less than 0.3 s of CPU in 1 s of wall time shows the listener is not spinning on its backlog.
  EXPECT_LT(used, 0.3);
  EXPECT_EQ(connected, 1);
  ASSERT_TRUE(sink_.WaitForCount(3));
  auto lines = sink_.Lines();
  // Only the first line's place is fixed; peers 1 and 2 may be accepted in either order.
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"peer 0", "peer 1", "peer 2"}));
  EXPECT_EQ(port_.ConnectionCount(), 3);
}

TEST(TcpServerLimit, APeerBeyondTheLimitIsTurnedAwayAndThatIsSaidOncePerRun) {
  // Both ends of every connection are in this process.
  const rlim_t need = 2 * (kTcpMaxConnections + 2) + static_cast<rlim_t>(CountOpenFds()) + 64;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  TLowFdLimit restore;
  // The test is skipped only when the soft limit is too low and cannot be raised to need.
  if (limit.rlim_cur < need && (limit.rlim_max < need || !restore.Lower(need)))
    GTEST_SKIP() << "needs " << need << " descriptors, the hard limit here is " << limit.rlim_max;
  testing::TempDir dir;
  TPortContext context = PortContextFor(dir.Path());
  context.ErrorLogFile = dir.File("WRIERROR.TXT");
  TSerITCPServer port(context);
  port.SetSerIName("Tcp");
  port.LocalHost = "127.0.0.1";
  port.LocalPort = testing::FreeLocalPort();
  std::string error;
  port.Open(error);
  ASSERT_TRUE(port.IsOpen()) << port.Status();
  const uint16_t number = static_cast<uint16_t>(port.LocalPort);
  std::vector<TFd> peers;
  for (int i = 0; i < kTcpMaxConnections; ++i) peers.push_back(ConnectLoopback(number));
  ASSERT_TRUE(testing::WaitUntil([&] { return port.ConnectionCount() == kTcpMaxConnections; }));
  // Reaching the cap exactly logs nothing; only a refusal does.
  EXPECT_EQ(testing::ReadFile(context.ErrorLogFile), "");
  for (int extra = 0; extra < 2; ++extra) {
    TFd late = ConnectLoopback(number);
    ASSERT_TRUE(late.Valid());
    // The listener closes it: the peer reads the end of the stream.
    pollfd p{late.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char byte = 0;
    // A recv of 0 is the orderly end of stream, so the server closed the extra connection instead
    // of resetting it.
    EXPECT_EQ(::recv(late.Get(), &byte, 1, 0), 0);
  }
  EXPECT_EQ(port.Refused(), 2);
  EXPECT_EQ(port.ConnectionCount(), kTcpMaxConnections);
  const std::string status = port.Status();
  EXPECT_EQ(status.rfind("1000 Connections. Refused: 127.0.0.1:", 0), 0u) << status;
  EXPECT_NE(status.find("(at most 1000 connections)"), std::string::npos) << status;
  const std::string log = testing::ReadFile(context.ErrorLogFile);
  EXPECT_NE(log.find(" turned away by port Tcp in:TSerITCPServer.Accept due to:1000 connections"),
            std::string::npos)
      << log;
  // Two refusals give one log line, so the message is written once per run.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  port.Close();
}

TEST(TcpServerFactory, ReadsPortAndHost) {
  const TPortType type = TcpServerPortType();
  std::string error;
  // Field 5 holds the port number and field 6 the host.
  TConfigList config(15);
  config[0] = "TCPSERVER";
  config[5] = "10000";
  config[6] = "127.0.0.1";
  auto port = type.Create(config, PortContextFor("/tmp/"), error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(port->PortNo(), 10000);
  EXPECT_EQ(port->ParamText(), "127.0.0.1");
  EXPECT_EQ(port->Status(), "Idle");
  config[5] = "70000";
  // 70000 does not fit in 16 bits, so Create reports a conversion error; its result is not used.
  type.Create(config, PortContextFor("/tmp/"), error);
  EXPECT_EQ(error, "Error converting '70000' to word (0-65535). Port no.");
}

}  // namespace
}  // namespace quorin
