#include "writer/ports/tcp/tcpclient.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "writer/ports/tests/net_helpers.h"
#include "writer/ports/tests/peer_namespace.h"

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

TEST_F(TcpClientTest, AStopHandsOnTheUnendedLineAlreadyRead) {
  TFd listener;
  TFd peer = OpenToPeer(listener);
  ASSERT_TRUE(peer.Valid()) << port_.Status();
  ASSERT_TRUE(SendText(peer, "done\r\nhalf"));
  ASSERT_TRUE(PollUntil([&] { return port_.RxBytes() == 10; }));
  port_.Close();
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"done", "half"}));
  EXPECT_EQ(port_.Status(), "Closed ok to 127.0.0.1:" + std::to_string(peerPort_));
}

TEST(TcpClientDeadPeer, AServerThatVanishesWithoutAWordClosesThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace and a veth pair";
  testing::PeerNamespace net;
  if (!net.Ok()) GTEST_SKIP() << "network namespaces or veth pairs are not allowed here";
  // The server lives in the namespace: when the namespace goes, nothing of
  // its end reaches the port, as when its power fails.
  TFd listener = net.TcpSocketInside();
  ASSERT_TRUE(listener.Valid());
  const uint16_t number = static_cast<uint16_t>(testing::FreeLocalPort());
  sockaddr_in at{};
  std::string why;
  ASSERT_TRUE(ResolveIPv4(net.InnerAddress, number, at, why));
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener.Get(), 4), 0);

  TSerITCPClient port(PortContextFor("/tmp/"));
  port.Host = net.InnerAddress;
  port.Port = number;
  port.KeepAlive = {std::chrono::seconds(1), std::chrono::seconds(1), 1};
  std::string error;
  port.Open(error);
  ASSERT_TRUE(port.IsOpen()) << port.Status();
  TFd server = AcceptOne(listener);
  ASSERT_TRUE(server.Valid());

  net.Vanish();
  server.Reset();  // its close has no way to the port any more
  listener.Reset();
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        port.Poll();
        return !port.IsOpen();
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(port.Status(), "Socket error.");
}

TEST_F(TcpClientTest, RefusedAndUnknownHostsAreStatusTexts) {
  std::string error;
  port_.Open(error);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.Status(), "Connect error 111");
  // A name the resolver refuses before asking anybody: nothing leaves the
  // machine.
  port_.Host = "no_such_host!";
  port_.Open(error);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.Status().rfind("Connect error: no_such_host!: ", 0), 0u) << port_.Status();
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

TEST_F(TcpClientTest, ADottedAddressAndLocalhostConnect) {
  TFd listener = testing::ListenLoopback(peerPort_);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    port_.Host = host;
    std::string error;
    port_.Open(error);
    ASSERT_TRUE(port_.IsOpen()) << host << ": " << port_.Status();
    EXPECT_EQ(port_.Status(), "Connected to " + host + ":" + std::to_string(peerPort_));
    EXPECT_TRUE(AcceptOne(listener).Valid());
    port_.Close();
  }
}

// Threads of this process that run a name lookup.
int NameLookupThreads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    if (testing::ReadFile((task.path() / "comm").string()) == "NameLookup\n") ++n;
  return n;
}

// Answers every question waiting on the silent name server: no such name.
void AnswerNoSuchName(const TFd& server) {
  char message[512];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  for (;;) {
    const ssize_t n = ::recvfrom(server.Get(), message, sizeof message, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 12) return;
    message[2] = static_cast<char>(message[2] | 0x80);  // a response
    message[3] = static_cast<char>(0x83);               // recursion available, no such name
    ::sendto(server.Get(), message, static_cast<std::size_t>(n), 0,
             reinterpret_cast<sockaddr*>(&from), fromLen);
  }
}

// The child's side of the test below, in mount and network namespaces of
// its own where the resolver asks 127.0.0.1:53, and a socket of the child
// takes the questions and answers only when told. What failed, "skip: "
// and why when the namespaces cannot be had, or "" when everything held.
std::string LookUpWhereNobodyAnswers(const testing::TempDir& dir) {
  std::string why;
  if (::unshare(CLONE_NEWNS) != 0) return "skip: unshare(CLONE_NEWNS): " + ErrnoText(errno);
  if (!testing::EnterPrivateNetwork(why)) return "skip: " + why;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "skip: mounts not made private: " + ErrnoText(errno);
  for (const std::string file : {"resolv.conf", "nsswitch.conf", "hosts"})
    if (::mount(dir.File(file).c_str(), ("/etc/" + file).c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "skip: /etc/" + file + " not replaced: " + ErrnoText(errno);
  TFd server(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in dns = testing::Loopback(53);
  if (::bind(server.Get(), reinterpret_cast<const sockaddr*>(&dns), sizeof dns) != 0)
    return "skip: 127.0.0.1:53 not bound: " + ErrnoText(errno);

  std::string failed;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) failed += what + "\n";
  };
  const std::string host = "nowhere.quorin.test";
  const std::string timedOut = "Connect error: " + host + ": " + kNameLookupTimedOut;
  std::optional<TSerITCPClient> port(std::in_place, PortContextFor(dir.Path()));
  port->Host = host;
  port->Port = 7;
  port->ConnectTimeout = std::chrono::milliseconds(300);
  std::string error;
  // The resolver would wait 30 s for an answer; the port gives up with its
  // connect time-out, each cycle again.
  for (int cycle = 0; cycle < 2; ++cycle) {
    const auto start = std::chrono::steady_clock::now();
    port->Open(error);
    expect(std::chrono::steady_clock::now() - start < std::chrono::seconds(15),
           "an open waited for the resolver");
    expect(port->Status() == timedOut, "status while unanswered: " + port->Status());
  }
  pollfd asked{server.Get(), POLLIN, 0};
  expect(::poll(&asked, 1, 10000) == 1, "no question reached 127.0.0.1:53");
  // A late answer is taken by the next cycle.
  expect(testing::WaitUntil([&] {
           AnswerNoSuchName(server);
           port->Open(error);
           return port->Status() != timedOut;
         }),
         "the late answer was not taken");
  expect(port->Status() == "Connect error: " + host + ": Name or service not known",
         "status once answered: " + port->Status());
  // A port that goes while its lookup runs leaves the lookup to end by
  // itself, touching nothing of the port (the sanitizer would see it).
  port->Open(error);
  expect(port->Status() == timedOut, "status of the last lookup: " + port->Status());
  port.reset();
  expect(testing::WaitUntil(
             [&] {
               AnswerNoSuchName(server);
               return NameLookupThreads() == 0;
             },
             std::chrono::seconds(30)),
         "a lookup thread did not end");
  return failed;
}

TEST(TcpClientNameLookup, AnUnansweredLookupEndsWithTheConnectTimeOut) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: a child gets a resolver that never answers through a private "
                    "mount and network namespace";
  testing::TempDir dir;
  testing::WriteFile(dir.File("resolv.conf"),
                     "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
  testing::WriteFile(dir.File("nsswitch.conf"), "hosts: files dns\n");
  testing::WriteFile(dir.File("hosts"), "127.0.0.1 localhost\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::WriteFile(dir.File("report.txt"), LookUpWhereNobodyAnswers(dir));
    ::_exit(0);
  }
  // A child that hangs is killed and reaped, and the test fails.
  int status = 0;
  const bool ended = testing::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                        std::chrono::seconds(90));
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
  const std::string report = testing::ReadFile(dir.File("report.txt"));
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report.substr(6);
  EXPECT_EQ(report, "");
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
