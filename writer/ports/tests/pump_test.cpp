/*
 * Tests TDataIOThread, the pump that cycles over a TSerIManager's channels on its own thread. Each
 * cycle opens closed ports, delivers received lines, writes queued output and checks receive
 * timeouts; Stop closes every port. FakePort channels can be told to fail opens, to throw from
 * poll, write or close, or to hold a write, so each failure path can be reached. ManualTicks
 * supplies the time, so timeouts depend only on how far the test advances it. Tests wait on the
 * pump's cycle counter or a condition through WaitUntil, never on fixed sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/testsupport/test_support.h"
#include "writer/ports/dataiothread.h"
#include "writer/ports/serimanager.h"
#include "writer/ports/tests/fake_port.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using testing::ContextWith;
using testing::FakeConfig;
using testing::FakePort;
using testing::ManualTicks;
using testing::WaitUntil;

// Builds channel names such as "P0" or "Q12" for channels added in a loop.
std::string Numbered(const char* prefix, int n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

class Pump : public ::testing::Test {
 protected:
  // The manager's ports read time from ticks, so receive timeouts advance only when a test calls
  // Advance.
  Pump() : manager(ContextWith(ticks)) {}
  FakePort& Add(const std::string& name) {
    std::string err;
    EXPECT_TRUE(manager.AddChannel(FakeConfig(name), err)) << err;
    // AddChannel appends, so the new port is the last channel. The reference dynamic_cast throws
    // std::bad_cast if that channel is not a FakePort.
    return dynamic_cast<FakePort&>(*manager.Channels(manager.Count() - 1));
  }
  // Calling Start again after Stop replaces the old pump; the manager and its queues stay the
  // same.
  void Start() { pump = TDataIOThread::Start(manager, options); }
  // Waits until the pump has finished n more cycles.
  bool Cycles(uint64_t n) {
    // The target is taken from the current count, so the wait is relative: a pump at cycle 10
    // asked for 2 more waits until 12.
    const uint64_t target = pump->CycleCount() + n;
    return WaitUntil([&] { return pump->CycleCount() >= target; });
  }

  ManualTicks ticks;
  TSerIManager manager;
  // The 3 is the number of cycles skipped between open attempts on a closed port, so a failing
  // port is tried in every fourth cycle.
  TDataIOOptions options{5ms, 3, 20ms};
  std::unique_ptr<TDataIOThread> pump;
};

TEST_F(Pump, OpensInTheFirstCycleAndRetriesEveryFourth) {
  FakePort& good = Add("Good");
  FakePort& bad = Add("Bad");
  bad.FailOpen = true;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return good.IsOpen(); }));
  // Twelve more cycles give enough failed attempts for the count check below to mean something.
  ASSERT_TRUE(Cycles(12));
  pump->Stop();
  // One open in the first cycle, then one every ReopenCycles + 1 cycles.
  const uint64_t cycles = pump->CycleCount();
  // Opens fall in cycles 1, 5, 9, 13 and so on: after 12 cycles that is 3 (12/4), after 13 it is 4
  // (13/4 + 1), so the count lies between the two bounds.
  EXPECT_GE(bad.OpenCalls, static_cast<int>(cycles / 4));
  EXPECT_LE(bad.OpenCalls, static_cast<int>(cycles / 4 + 1));
  EXPECT_EQ(good.OpenCalls, 1);
  // Stop closes even the port that opened fine, and leaves it with status "Closed".
  EXPECT_FALSE(good.IsOpen());
  EXPECT_EQ(good.Status(), "Closed");
}

TEST_F(Pump, LinesReachTheHandlerInOrder) {
  FakePort& port = Add("P");
  std::mutex m;
  std::vector<std::string> lines;
  manager.Renumber();
  // The handler runs on the pump thread, as fromThread says, so the vector is guarded against the
  // test thread's reads.
  manager.SetLineHandler([&](TSerI*, int32_t, bool fromThread, const std::string& line, int32_t) {
    EXPECT_TRUE(fromThread);
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(line);
  });
  // The lines are fed before the pump runs, so all twenty are waiting when the port is first read.
  for (int i = 0; i < 20; ++i) port.Feed("line " + std::to_string(i) + "\r\n");
  Start();
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return lines.size() == 20;
  }));
  pump->Stop();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
}

TEST_F(Pump, QueueHoldsAThousandAndSendsInOrderOnceOpen) {
  FakePort& port = Add("P");
  port.FailOpen = true;
  Start();
  ASSERT_TRUE(Cycles(1));
  // Channel indexes outside 0 to Count() - 1 are refused.
  EXPECT_FALSE(pump->QueueWrite("x", -1));
  EXPECT_FALSE(pump->QueueWrite("x", manager.Count()));
  // The 1001st write, "1000", is dropped: each port's queue holds at most 1000 entries.
  for (int i = 0; i < 1001; ++i) pump->QueueWrite(std::to_string(i), 0);
  EXPECT_EQ(manager.QueuedCount(0), 1000u);
  ASSERT_TRUE(Cycles(2));
  // Two more cycles with the open still failing send nothing, so the queue stays full.
  EXPECT_EQ(manager.QueuedCount(0), 1000u);
  port.FailOpen = false;
  ASSERT_TRUE(WaitUntil([&] { return manager.QueuedCount(0) == 0; }));
  pump->Stop();
  const std::vector<std::string> written = port.WrittenCopy();
  ASSERT_EQ(written.size(), 1000u);
  // Written in queue order, starting at "0"; the dropped "1000" never appears.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(written[i], std::to_string(i));
}

TEST_F(Pump, QueuedOutputSurvivesARestart) {
  FakePort& port = Add("P");
  port.FailOpen = true;
  Start();
  // The queue belongs to the manager, not to the pump, so stopping the pump keeps this entry.
  pump->QueueWrite("kept", 0);
  pump->Stop();
  port.FailOpen = false;
  // A new pump over the same manager writes the entry once the port opens.
  Start();
  ASSERT_TRUE(WaitUntil([&] { return manager.QueuedCount(0) == 0; }));
  pump->Stop();
  EXPECT_EQ(port.WrittenCopy(), std::vector<std::string>{"kept"});
}

TEST_F(Pump, APollThatThrowsPausesThePumpAndTheOthersGoOn) {
  FakePort& broken = Add("Broken");
  FakePort& other = Add("Other");
  // Only the first poll of this port throws; that fails one cycle and keeps its message in
  // LastError.
  broken.ThrowOnPoll = 1;
  std::atomic<int> lines{0};
  manager.SetLineHandler([&](TSerI*, int32_t, bool, const std::string&, int32_t) { ++lines; });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return pump->FailedCycles() == 1; }));
  EXPECT_EQ(pump->LastError(), "poll broke");
  other.Feed("after\r");
  EXPECT_TRUE(WaitUntil([&] { return lines == 1; }));
  // The port whose poll threw stays open.
  EXPECT_TRUE(broken.IsOpen());
  pump->Stop();
}

TEST_F(Pump, APortThatAlwaysThrowsDoesNotStarveTheOthers) {
  FakePort& broken = Add("Broken");
  FakePort& other = Add("Other");
  // Every poll and every write of the first port throws, so every cycle fails.
  broken.ThrowOnPoll = 1'000'000;
  broken.ThrowOnWrite = true;
  std::atomic<int> lines{0};
  manager.SetLineHandler([&](TSerI*, int32_t, bool, const std::string&, int32_t) { ++lines; });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return pump->FailedCycles() >= 2; }));
  other.Feed("after\r");
  // The queue accepts output for the broken port; the entry is still queued at the end because its
  // write keeps throwing.
  EXPECT_TRUE(pump->QueueWrite("stuck", 0));
  EXPECT_TRUE(pump->QueueWrite("out", 1));
  // The other port still has its line read and its output written while every cycle fails.
  EXPECT_TRUE(WaitUntil([&] { return lines == 1 && manager.QueuedCount(1) == 0; }));
  pump->Stop();
  EXPECT_EQ(other.WrittenCopy(), std::vector<std::string>{"out"});
  EXPECT_EQ(manager.QueuedCount(0), 1u);
}

TEST_F(Pump, PortsCloseAtStopEvenWhenEveryCycleThrows) {
  FakePort& broken = Add("Broken");
  FakePort& second = Add("Second");
  FakePort& third = Add("Third");
  broken.ThrowOnPoll = 1'000'000;
  // Closing the second port throws; Stop still goes on to close the third and puts the error in
  // the second port's status.
  second.ThrowOnClose = true;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return pump->FailedCycles() >= 2; }));
  EXPECT_TRUE(third.IsOpen());
  pump->Stop();
  EXPECT_FALSE(broken.IsOpen());
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(second.Status(), "Close failed: close broke");
  EXPECT_FALSE(third.IsOpen());
}

TEST_F(Pump, ReceiveTimeoutIsCheckedEveryCycle) {
  FakePort& port = Add("P");
  // RxTimeout is given in days, so 10 / 86400 is ten seconds; ticks count milliseconds, so
  // Advance(5'000) is five seconds.
  port.RxTimeout = 10 / 86400.0;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return port.IsOpen(); }));
  ticks.Advance(5'000);
  port.Feed("keeps it open\r");
  ASSERT_TRUE(Cycles(2));
  ticks.Advance(6'000);
  ASSERT_TRUE(Cycles(2));
  // Eleven seconds have passed since the open, but only six since the fed line: the line restarted
  // the timeout, so the port stays open.
  EXPECT_TRUE(port.IsOpen());
  ticks.Advance(5'000);
  // Five more seconds make eleven of silence. The port is closed for the timeout, or has already
  // been reopened by the time the test looks.
  ASSERT_TRUE(WaitUntil([&] { return port.Status() == "Timeout" || port.OpenCalls >= 2; }));
  // The next open-all cycle opens it again.
  EXPECT_TRUE(WaitUntil([&] { return port.OpenCalls >= 2 && port.IsOpen(); }));
  pump->Stop();
}

TEST_F(Pump, RemovingAPortWhileThePumpRunsIsSafe) {
  for (int i = 0; i < 4; ++i) Add(Numbered("P", i));
  Start();
  for (int i = 0; i < 50; ++i) {
    manager.QueueWrite("x", 0);
    // Removing index 0 and adding at the end keeps four channels, while the pump cycles over the
    // list as it changes.
    manager.RemoveChannel(0);
    Add(Numbered("Q", i));
  }
  ASSERT_TRUE(Cycles(2));
  EXPECT_EQ(manager.Count(), 4);
  pump->Stop();
  // After Stop no channel is open, including those added while the pump was running.
  EXPECT_EQ(manager.OpenCount(), 0);
}

// A device holding output back blocks only the pump: the user-interface
// thread's manager calls return while the write waits.
TEST_F(Pump, ABlockedWriteDoesNotBlockTheManagersCallers) {
  FakePort& port = Add("Held");
  port.HoldWrites = true;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return port.IsOpen(); }));
  ASSERT_TRUE(manager.QueueWrite("out", 0));
  ASSERT_TRUE(WaitUntil([&] { return port.InWrite.load(); }));
  // Element 1 of a channel's config list is its name; this call is made on another thread so that
  // a block would show as a timeout.
  auto name = std::async(std::launch::async, [&] { return (*manager.Configs(0))[1]; });
  const bool prompt = name.wait_for(10s) == std::future_status::ready;
  // The write is released whatever the outcome, so the pump can finish before the checks.
  port.HoldWrites = false;
  EXPECT_TRUE(prompt) << "Configs waited for the blocked write";
  EXPECT_EQ(name.get(), "Held");
  EXPECT_TRUE(WaitUntil([&] { return manager.QueuedCount(0) == 0; }));
}

// A port removed while its write is held is closed and freed only after the
// write has returned.
TEST_F(Pump, RemovingAPortWaitsForItsHeldWrite) {
  std::atomic<bool> closedWhileWriting{false};
  FakePort& port = Add("Held");
  port.ClosedWhileWriting = &closedWhileWriting;
  port.HoldWrites = true;
  Start();
  ASSERT_TRUE(WaitUntil([&] { return port.IsOpen(); }));
  ASSERT_TRUE(manager.QueueWrite("out", 0));
  ASSERT_TRUE(WaitUntil([&] { return port.InWrite.load(); }));
  auto removal = std::async(std::launch::async, [&] { manager.RemoveChannel(0); });
  // Count drops to zero while the write is still held: the channel leaves the list at once, but
  // its close waits for the write.
  const bool takenOut = WaitUntil([&] { return manager.Count() == 0; });
  port.HoldWrites = false;  // the port is still alive: its removal waits
  ASSERT_TRUE(takenOut);
  ASSERT_EQ(removal.wait_for(10s), std::future_status::ready);
  removal.get();
  // The port sets this flag if it is closed while a write is in progress.
  EXPECT_FALSE(closedWhileWriting);
}

}  // namespace
}  // namespace quorin
