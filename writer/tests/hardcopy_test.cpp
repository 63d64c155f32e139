/*
 * Tests TRawHardCopyPrinter against a private CUPS server whose raw queue sends each job to a
 * loopback listener that records what each connection received. The printer's clock is injected,
 * so failure rests and retries can be tested without waiting. A silent server tests timeouts, and
 * a counting spooler covers what no server can show.
 */
#include "writer/hardcopy.h"

#include <gtest/gtest.h>

#include "common/testsupport/cupsd_peer.h"
#include "common/testsupport/loopback.h"
#include "platform/cups/cups_spooler.h"

namespace quorin {
namespace {

using std::chrono::steady_clock;
using testing::ConnectionRecorder;
using testing::CupsdPeer;
using testing::WaitUntil;

class HardCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // Without cupsd the tests skip rather than fail.
    if (!cupsd_.Start(why)) GTEST_SKIP() << "no private CUPS server here: " << why;
    // Queue lp1 sends its jobs raw to the listener's port.
    ASSERT_TRUE(cupsd_.AddRawQueue("lp1", listener_.Port(), why)) << why;
  }

  // The listener keeps one item per job delivered.
  size_t Printed() const { return listener_.Items().size(); }

  // Members start in declaration order: the spooler must exist before printer_ binds to *spooler_.
  ConnectionRecorder listener_;
  CupsdPeer cupsd_;
  std::unique_ptr<TRawPrinterSpooler> spooler_ = NewCupsSpooler();
  std::vector<std::string> logged_;
  // The fixture's clock stands still unless a test moves now_, so no rest ever runs out by itself.
  steady_clock::time_point now_ = steady_clock::now();
  // Arguments: the spooler, a log sink collecting "what: why", the first rest after a costly
  // failure, and the clock.
  TRawHardCopyPrinter printer_{*spooler_,
                               [this](const std::string& what, const std::string& why) {
                                 logged_.push_back(what + ": " + why);
                               },
                               std::chrono::seconds(10), [this] { return now_; }};
};

TEST_F(HardCopyTest, TheStartUpDocumentTakesTheFirstLineAndEachLineIsAJob) {
  printer_.Open("lp1");
  EXPECT_TRUE(printer_.IsOpen());
  printer_.PrintLine("lp1", "first \xe4");
  // The start-up document closes once the first line is in it.
  EXPECT_FALSE(printer_.IsOpen());
  printer_.PrintLine("lp1", "second");
  // CUPS delivers jobs on its own time, hence the wait. Each line arrives with CR LF added and its
  // bytes unchanged.
  ASSERT_TRUE(WaitUntil([&] { return Printed() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(listener_.Items(), (std::vector<std::string>{"first \xe4\r\n", "second\r\n"}));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(HardCopyTest, AFullQueueSkipsTheLine) {
  std::string why;
  ASSERT_TRUE(cupsd_.Pause("lp1", why)) << why;
  // A paused queue holds its jobs, so the count only grows.
  for (int i = 0; i < 99; ++i) printer_.PrintLine("lp1", "held " + std::to_string(i));
  ASSERT_EQ(spooler_->PrinterJobCount("lp1"), 99);
  printer_.PrintLine("lp1", "the hundredth");
  ASSERT_EQ(spooler_->PrinterJobCount("lp1"), 100);
  // With 100 jobs waiting the line is dropped, not queued.
  printer_.PrintLine("lp1", "skipped");
  EXPECT_EQ(spooler_->PrinterJobCount("lp1"), 100);
  EXPECT_TRUE(logged_.empty()) << "a full queue is no failure";
}

TEST_F(HardCopyTest, ARefusedServerCostsNothingAndTheFirstLineAfterItIsPrinted) {
  cupsd_.Stop();
  for (int i = 0; i < 3; ++i) printer_.PrintLine("lp1", "lost on paper");
  // Three failed lines give only one log entry, the first of the run.
  ASSERT_EQ(logged_.size(), 1u);
  // The reason is what the connection saw.
  EXPECT_NE(logged_[0].find("Hard copy printing failed: print server"), std::string::npos)
      << logged_[0];
  EXPECT_NE(logged_[0].find("cannot be reached: Connection refused"), std::string::npos)
      << logged_[0];
  EXPECT_TRUE(printer_.Failing());
  // Every line of the failing run is counted as not printed.
  EXPECT_EQ(printer_.NotPrinted(), 3);

  // No time passes: the printer is asked again with the very next line.
  std::string why;
  ASSERT_TRUE(cupsd_.Start(why)) << why;
  // A refused connection fails at once, so no rest follows and the next line tries the server
  // again.
  printer_.PrintLine("lp1", "back");
  ASSERT_TRUE(WaitUntil([&] { return Printed() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(listener_.Items()[0], "back\r\n");
  EXPECT_FALSE(printer_.Failing());
  ASSERT_EQ(logged_.size(), 2u);
  EXPECT_EQ(logged_[1],
            "Hard copy printing resumed; 3 lines were not printed: printer \"lp1\" takes jobs "
            "again");

  cupsd_.Stop();
  printer_.PrintLine("lp1", "gone again");
  // After a success the count of failures starts over and the next failure is logged.
  EXPECT_EQ(logged_.size(), 3u) << "a new run of failures is logged again";
}

TEST(HardCopySilentServer, OnlyAFailureThatCostTimeLeavesThePrinterAloneLongerEachTime) {
  // The silent server accepts connections and never answers; the 100 ms spooler timeout makes each
  // ask a costly failure.
  testing::SilentPrintServer silent;
  auto spooler = NewCupsSpooler(std::chrono::milliseconds(100));
  std::vector<std::string> logged;
  // The real clock, which the test can move on.
  steady_clock::duration skipped{};
  TRawHardCopyPrinter printer(
      *spooler,
      [&](const std::string& what, const std::string& why) { logged.push_back(what + ": " + why); },
      std::chrono::seconds(10), [&] { return steady_clock::now() + skipped; });
  // Whether printing a line asked the server (and so waited for it).
  const auto asks = [&](const std::string& text) {
    const auto start = steady_clock::now();
    printer.PrintLine("lp1", text);
    // A line that took at least kCostlyFailure must have waited on the server.
    return steady_clock::now() - start >= TRawHardCopyPrinter::kCostlyFailure;
  };
  EXPECT_TRUE(asks("first"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("timed out"), std::string::npos) << logged[0];
  EXPECT_FALSE(asks("resting"));
  skipped += std::chrono::seconds(11);
  // After the first 10 s rest, 11 s on, the server is asked again and times out again.
  EXPECT_TRUE(asks("after ten seconds"));
  // The second rest is twice as long.
  skipped += std::chrono::seconds(11);
  EXPECT_FALSE(asks("still resting"));
  skipped += std::chrono::seconds(10);
  // The second rest is 20 s from the second failure: 11 s after it the printer still rests, and at
  // 21 s it asks.
  EXPECT_TRUE(asks("after twenty seconds"));
  EXPECT_EQ(logged.size(), 1u);
  // All five lines were lost, yet the one run of failures was logged once.
  EXPECT_EQ(printer.NotPrinted(), 5);
}

// Counts what the spooler is asked; for what no server can show.
class CountingSpooler final : public TRawPrinterSpooler {
 public:
  int calls = 0;
  // Each call counts, and the count doubles as the open handle.
  int RawPrinterOpen(const std::string&, const std::string&, const std::string&) override {
    return ++calls;
  }
  int RawPrinterWrite(int, const char*, size_t) override { return ++calls, 1; }
  int RawPrinterClose(int) override { return ++calls, 1; }
  int PrinterJobCount(const std::string&) override { return ++calls, 0; }
  std::string LastError() const override { return {}; }
};

TEST(HardCopyNoPrinter, NoPrinterNameMeansNoSpoolerCall) {
  CountingSpooler spooler;
  // No log sink is given, since nothing may fail here.
  TRawHardCopyPrinter printer(spooler, nullptr);
  printer.Open("");
  printer.PrintLine("", "text");
  // With an empty printer name, neither Open nor PrintLine touches the spooler.
  EXPECT_EQ(spooler.calls, 0);
}

}  // namespace
}  // namespace quorin
