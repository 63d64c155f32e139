/*
 * Drives TLpdServerCheck through injected services and counts start attempts and log lines. It
 * checks that a run of failures is logged once, that a running server is not restarted, and that
 * nothing is done while no print client port exists.
 */
#include "writer/lpdcheck.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorin {
namespace {

TEST(LpdCheck, ReportsOncePerRunOfFailuresAndRemembersItsServer) {
  bool needed = true, startWorks = false, running = false;
  int starts = 0;
  std::vector<std::string> log;
  TLpdServerCheck::Services s;
  s.PrintClientPortExists = [&] { return needed; };
  s.StartServer = [&] {
    ++starts;
    if (startWorks) running = true;
    return startWorks;
  };
  s.StartedServerRunning = [&] { return running; };
  s.LogMessage = [&](const std::string& l) { log.push_back(l); };
  s.NowText = [] { return std::string("2024-01-01 00:00:00"); };
  TLpdServerCheck check(s);

  // Five failed starts give five attempts but a single log line.
  for (int i = 0; i < 5; ++i) check.Check();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "lpd not found in Quorin directory 2024-01-01 00:00:00");
  EXPECT_EQ(starts, 5);

  startWorks = true;
  check.Check();
  // After one successful start StartedServerRunning reports true, so the next five checks start
  // nothing and the count stays at 6.
  for (int i = 0; i < 5; ++i) check.Check();
  EXPECT_EQ(starts, 6) << "a running server is not started again";

  running = false;
  startWorks = false;
  // The server stopped and starting fails again, which begins a new run of failures with its own
  // log line.
  check.Check();
  check.Check();
  EXPECT_EQ(log.size(), 2u) << "a new run of failures is reported again";

  needed = false;
  const int before = starts;
  // With no print client port a check neither starts a server nor counts as failing.
  check.Check();
  EXPECT_EQ(starts, before);
  EXPECT_FALSE(check.Failing());
}

}  // namespace
}  // namespace quorin
