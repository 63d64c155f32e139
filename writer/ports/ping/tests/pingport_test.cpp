/*
 * Tests the ping port from three sides: how HostLine builds a host's line, how the port factory
 * reads a configuration list, and how a running port reports hosts. The running tests check which
 * lines a host produces: at start-up, when it goes down, and when it comes back. Each running test
 * attaches a LineSink before Open so that no line is missed. It then waits on the sink's lines or
 * on Cycles(), never on fixed sleeps.
 */
#include "writer/ports/ping/pingport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "writer/ports/tests/net_helpers.h"
#include "writer/ports/tests/peer_namespace.h"

namespace quorin {
namespace {

// Every "%s" becomes the host, and any other "%" sequence such as "%d" or "%n" comes out as typed.
// A text without "%s", including the empty text, gives the host plus the fallback.
TEST(PingLines, TextsAreNeverFormats) {
  struct Case {
    const char* text;
    const char* fallback;
    const char* line;
  };
  for (const Case& c : std::vector<Case>{
           {"Server %s is up", " Up", "Server db1 is up"},
           {"%s down, 100% sure %d %n", " Down", "db1 down, 100% sure %d %n"},
           {"%s and %s", " Up", "db1 and db1"},
           {"no host here %", " Down", "db1 Down"},
           {"", " Up", "db1 Up"},
       })
    EXPECT_EQ(HostLine(c.text, "db1", c.fallback), c.line) << c.text;
}

// Index 5 gives Timeout, index 6 gives LoopDelay and index 7 gives the report interval. Hosts
// start at index 11 (line twelve), and the empty entry among them is skipped.
TEST(PingFactory, ReadsSettingsAndHostsFromLineTwelveOn) {
  TConfigList config = {"PING", "Ping",  "",        "",      "", "3000",  "500",  "x",
                        "S",    "up %s", "down %s", "host1", "", "host2", "host3"};
  std::string error;
  auto port = PingPortType().Create(config, PortContextFor("/tmp/"), error);
  // The bad report interval is reported in error, yet the port is still made with the other
  // values.
  EXPECT_EQ(error, "Error converting 'x' to integer value. Ping report interval");
  auto& ping = dynamic_cast<TSerIPing&>(*port);
  EXPECT_EQ(ping.Timeout, 3000);
  EXPECT_EQ(ping.LoopDelay, 500);
  EXPECT_EQ(ping.Hosts, (std::vector<std::string>{"host1", "host2", "host3"}));
  // ParamText joins the hosts with "/".
  EXPECT_EQ(ping.ParamText(), "host1/host2/host3");
}

using testing::PeerNamespace;

std::size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The statuses of a port that pings without a fault. Which one shows
// changes from moment to moment: the port's thread sets its own at once.
bool PingingStatus(const std::string& status) {
  return status == "Opened" || status == "Awaiting response" || status.starts_with("Ping ");
}

TEST(PingPort, AHostThatStopsAnsweringGoesDownOnceAndComesBackOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace and a veth pair";
  PeerNamespace peer;
  if (!peer.Ok()) GTEST_SKIP() << "network namespaces or veth pairs are not allowed here";

  TSerIPing port(PortContextFor("/tmp/"));
  port.Hosts = {"127.0.0.1", peer.InnerAddress};
  port.Timeout = 1500;
  port.LoopDelay = 100;
  port.ReportInterval = 0;
  port.Options = "S";
  port.UpText = "%s is up";
  // The trailing "100%" checks that a lone percent sign survives in a down line.
  port.DownText = "%s is down 100%";
  // EchoWait and Grace are well below Timeout, so one lost echo is not enough to call a host down.
  port.EchoWait = std::chrono::milliseconds(300);
  port.Grace = std::chrono::milliseconds(500);
  testing::LineSink sink;
  sink.Attach(port);
  std::string error;
  port.Open(error);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(PingingStatus(port.Status())) << port.Status();

  const std::string innerUp = peer.InnerAddress + " is up";
  const std::string innerDown = peer.InnerAddress + " is down 100%";
  // The start-up report says both hosts answer.
  ASSERT_TRUE(testing::WaitUntil([&] { return CountOf(sink.Lines(), innerUp) == 1; },
                                 std::chrono::seconds(30)));
  // Option "S" gives one start-up up line per host.
  EXPECT_EQ(CountOf(sink.Lines(), "127.0.0.1 is up"), 1u);

  ASSERT_TRUE(peer.SetInnerUp(false));
  ASSERT_TRUE(testing::WaitUntil([&] { return CountOf(sink.Lines(), innerDown) == 1; },
                                 std::chrono::seconds(30)));
  ASSERT_TRUE(peer.SetInnerUp(true));
  ASSERT_TRUE(testing::WaitUntil([&] { return CountOf(sink.Lines(), innerUp) == 2; },
                                 std::chrono::seconds(30)));
  port.Close();
  EXPECT_EQ(port.Status(), "Inactive");
  const auto lines = sink.Lines();
  EXPECT_EQ(CountOf(lines, innerDown), 1u);
  EXPECT_EQ(CountOf(lines, innerUp), 2u);
  EXPECT_EQ(CountOf(lines, "127.0.0.1 is down 100%"), 0u);
  // Two start-up lines, one down line and one return line make four. Any repeated line would raise
  // the count.
  EXPECT_EQ(lines.size(), 4u);
}

TEST(PingPort, AHostThatNeverAnswersGoesDownOnce) {
  // An unresolvable name never answers; its down line comes once. The name
  // is one the resolver refuses before asking anybody, so no question
  // leaves the machine.
  TSerIPing port(PortContextFor("/tmp/"));
  // The empty up and down texts make the line "<host> Down" from the fallback. Options "" means
  // there is no start-up report.
  port.Hosts = {"no_such_host!"};
  port.Timeout = 200;
  port.LoopDelay = 50;
  port.ReportInterval = 0;
  port.Options = "";
  port.UpText = "";
  port.DownText = "";
  port.Grace = std::chrono::milliseconds(100);
  testing::LineSink sink;
  sink.Attach(port);
  std::string error;
  port.Open(error);
  ASSERT_TRUE(sink.WaitForCount(1));
  EXPECT_EQ(sink.Lines()[0], "no_such_host! Down");
  // Several more cycles pass without a second line.
  const uint64_t cycles = port.Cycles();
  // Five further cycles give the port time to repeat the line if it were going to.
  ASSERT_TRUE(testing::WaitUntil([&] { return port.Cycles() >= cycles + 5; }));
  port.Close();
  EXPECT_EQ(sink.Count(), 1u);
}

TEST(PingPort, TheLargestReportIntervalMakesNoReports) {
  TSerIPing port(PortContextFor("/tmp/"));
  port.Hosts = {"127.0.0.1"};
  port.Timeout = 600000;  // never late, so only a report could make a line
  port.LoopDelay = 10;
  // This is INT32_MAX minutes. If turning it into a time span wrapped around, a report could fall
  // due at once. The test expects no line at all.
  port.ReportInterval = 2147483647;
  port.Options = "";
  port.EchoWait = std::chrono::milliseconds(100);
  testing::LineSink sink;
  sink.Attach(port);
  std::string error;
  port.Open(error);
  ASSERT_TRUE(testing::WaitUntil([&] { return port.Cycles() >= 5; }));
  port.Close();
  EXPECT_EQ(sink.Count(), 0u);
}

}  // namespace
}  // namespace quorin
