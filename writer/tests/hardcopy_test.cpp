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
    if (!cupsd_.Start(why)) GTEST_SKIP() << "no private CUPS server here: " << why;
    ASSERT_TRUE(cupsd_.AddRawQueue("lp1", listener_.Port(), why)) << why;
  }

  size_t Printed() const { return listener_.Items().size(); }

  ConnectionRecorder listener_;
  CupsdPeer cupsd_;
  std::unique_ptr<TRawPrinterSpooler> spooler_ = NewCupsSpooler();
  std::vector<std::string> logged_;
  steady_clock::time_point now_ = steady_clock::now();
  TRawHardCopyPrinter printer_{*spooler_, [this](const std::string& r) { logged_.push_back(r); },
                               std::chrono::seconds(10), [this] { return now_; }};
};

TEST_F(HardCopyTest, TheStartUpDocumentTakesTheFirstLineAndEachLineIsAJob) {
  printer_.Open("lp1");
  EXPECT_TRUE(printer_.IsOpen());
  printer_.PrintLine("lp1", "first \xe4");
  EXPECT_FALSE(printer_.IsOpen());
  printer_.PrintLine("lp1", "second");
  ASSERT_TRUE(WaitUntil([&] { return Printed() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(listener_.Items(), (std::vector<std::string>{"first \xe4\r\n", "second\r\n"}));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(HardCopyTest, AFullQueueSkipsTheLine) {
  std::string why;
  ASSERT_TRUE(cupsd_.Pause("lp1", why)) << why;
  for (int i = 0; i < 99; ++i) printer_.PrintLine("lp1", "held " + std::to_string(i));
  ASSERT_EQ(spooler_->PrinterJobCount("lp1"), 99);
  printer_.PrintLine("lp1", "the hundredth");
  ASSERT_EQ(spooler_->PrinterJobCount("lp1"), 100);
  printer_.PrintLine("lp1", "skipped");
  EXPECT_EQ(spooler_->PrinterJobCount("lp1"), 100);
  EXPECT_TRUE(logged_.empty()) << "a full queue is no failure";
}

TEST_F(HardCopyTest, AFailingPrinterIsLoggedOncePerRunAndLeftAloneForAWhile) {
  cupsd_.Stop();
  for (int i = 0; i < 3; ++i) printer_.PrintLine("lp1", "lost on paper");
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("cannot be reached"), std::string::npos) << logged_[0];
  EXPECT_TRUE(printer_.Failing());

  // Still failing after the first rest: the next rest is twice as long.
  now_ += std::chrono::seconds(11);
  printer_.PrintLine("lp1", "still lost");
  EXPECT_EQ(logged_.size(), 1u);

  std::string why;
  ASSERT_TRUE(cupsd_.Start(why)) << why;
  now_ += std::chrono::seconds(11);
  printer_.PrintLine("lp1", "while resting");  // not asked yet
  now_ += std::chrono::seconds(10);
  printer_.PrintLine("lp1", "back");
  ASSERT_TRUE(WaitUntil([&] { return Printed() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(listener_.Items()[0], "back\r\n");
  EXPECT_FALSE(printer_.Failing());

  cupsd_.Stop();
  printer_.PrintLine("lp1", "gone again");
  EXPECT_EQ(logged_.size(), 2u) << "a new run of failures is logged again";
}

// Counts what the spooler is asked; for what no server can show.
class CountingSpooler final : public TRawPrinterSpooler {
 public:
  int calls = 0;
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
  TRawHardCopyPrinter printer(spooler, nullptr);
  printer.Open("");
  printer.PrintLine("", "text");
  EXPECT_EQ(spooler.calls, 0);
}

}  // namespace
}  // namespace quorin
