/*
 * Runs the CUPS spooler against a private CUPS server with raw queues whose device sends each job
 * to a loopback recorder, so the bytes a printer would get can be compared exactly. The fixture
 * skips instead of failing when no server can be started. The tests cover one job per document, no
 * job for an unused document, counting held jobs, the reasons given for refusals, a stopped
 * server, and a silent server given up on at the time-out.
 */
#include "platform/cups/cups_spooler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "common/testsupport/cupsd_peer.h"
#include "common/testsupport/loopback.h"

namespace quorin {
namespace {

using testing::ConnectionRecorder;
using testing::CupsdPeer;
using testing::WaitUntil;

class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // GTEST_SKIP inside SetUp skips the test body, so a machine without cupsd reports skipped
    // rather than failed.
    if (!cupsd_.Start(why)) GTEST_SKIP() << "no private CUPS server here: " << why;
    ASSERT_TRUE(cupsd_.AddRawQueue("raw1", listener_.Port(), why)) << why;
    spooler_ = NewCupsSpooler();
  }

  // One line as one document, the way the writer prints.
  void PrintDocument(const std::string& bytes) {
    const int h = spooler_->RawPrinterOpen("raw1", "", "Quorin");
    ASSERT_NE(h, kNoPrinterHandle) << spooler_->LastError();
    EXPECT_EQ(spooler_->RawPrinterWrite(h, bytes.data(), bytes.size()), 1) << spooler_->LastError();
    EXPECT_EQ(spooler_->RawPrinterClose(h), 1) << spooler_->LastError();
  }

  ConnectionRecorder listener_;
  CupsdPeer cupsd_;
  std::unique_ptr<TRawPrinterSpooler> spooler_;
};

// Bytes 128 to 255 and control codes check that nothing is transcoded or filtered on the way;
// equal vectors prove each open and close made its own job, in order and byte for byte.
TEST_F(CupsSpoolerTest, EachDocumentArrivesAsItsOwnJobByteForByte) {
  std::string high;
  for (int c = 128; c < 256; ++c) high += static_cast<char>(c);
  const std::vector<std::string> lines = {"ALARM 1\r\n", high + "\r\n", "\x1b(B form\f\r\n"};
  for (const std::string& line : lines) PrintDocument(line);
  ASSERT_TRUE(WaitUntil([&] { return listener_.Items().size() == 3; }, std::chrono::seconds(30)));
  EXPECT_EQ(listener_.Items(), lines);
}

// A zero-byte write returns 1 before StartJob, so no job exists and close skips
// cupsFinishDocument, leaving the job count at 0. Close erases the handle, so a second close or a
// later write finds no open document and returns -1.
TEST_F(CupsSpoolerTest, EmptyWritesAndUnusedDocumentsSendNothing) {
  const int h = spooler_->RawPrinterOpen("raw1", "", "Quorin");
  ASSERT_NE(h, kNoPrinterHandle);
  EXPECT_EQ(spooler_->RawPrinterWrite(h, "", 0), 1);
  EXPECT_EQ(spooler_->RawPrinterClose(h), 1);
  EXPECT_EQ(spooler_->PrinterJobCount("raw1"), 0);
  EXPECT_EQ(spooler_->RawPrinterClose(h), -1) << "a handle closes once";
  EXPECT_EQ(spooler_->RawPrinterWrite(h, "x", 1), -1);
}

// A disabled queue keeps jobs pending, and CUPS_WHICHJOBS_ACTIVE counts pending ones, so three
// prints count 3 until the queue is enabled and delivers them.
TEST_F(CupsSpoolerTest, HeldJobsAreCounted) {
  std::string why;
  ASSERT_TRUE(cupsd_.Pause("raw1", why)) << why;
  for (int i = 0; i < 3; ++i) PrintDocument("held\r\n");
  EXPECT_EQ(spooler_->PrinterJobCount("raw1"), 3);
  ASSERT_TRUE(cupsd_.Resume("raw1", why)) << why;
  ASSERT_TRUE(WaitUntil([&] { return listener_.Items().size() == 3; }, std::chrono::seconds(30)));
  EXPECT_TRUE(WaitUntil([&] { return spooler_->PrinterJobCount("raw1") == 0; }));
}

// "nosuch" gets not-found from the printer query and reads "not known"; "closed" exists but
// reports printer-is-accepting-jobs false and reads "not accepting".
TEST_F(CupsSpoolerTest, RefusalsSayWhy) {
  struct Case {
    const char* printer;
    bool reject;
    const char* reason;
  };
  std::string why;
  ASSERT_TRUE(cupsd_.AddRawQueue("closed", listener_.Port(), why)) << why;
  ASSERT_TRUE(cupsd_.Reject("closed", why)) << why;
  for (const Case& c :
       {Case{"nosuch", false, "not known"}, Case{"closed", true, "not accepting"}}) {
    SCOPED_TRACE(c.printer);
    EXPECT_EQ(spooler_->RawPrinterOpen(c.printer, "", "Quorin"), kNoPrinterHandle);
    EXPECT_NE(spooler_->LastError().find(c.reason), std::string::npos) << spooler_->LastError();
  }
  EXPECT_EQ(spooler_->PrinterJobCount("nosuch"), -1);
}

// With the server stopped, Connect's own connect attempt replaces libcups's summary, so the text
// is strerror(ECONNREFUSED). The same spooler works after the restart because every open and count
// makes a fresh connection.
TEST_F(CupsSpoolerTest, AServerThatIsGoneIsAnErrorNotAWait) {
  cupsd_.Stop();
  EXPECT_EQ(spooler_->RawPrinterOpen("raw1", "", "Quorin"), kNoPrinterHandle);
  // The reason is the connection's own.
  EXPECT_NE(spooler_->LastError().find("cannot be reached: Connection refused"), std::string::npos)
      << spooler_->LastError();
  EXPECT_EQ(spooler_->PrinterJobCount("raw1"), -1);
  EXPECT_NE(spooler_->LastError().find("Connection refused"), std::string::npos)
      << spooler_->LastError();
  std::string why;
  ASSERT_TRUE(cupsd_.Start(why)) << why;
  PrintDocument("back\r\n");
  ASSERT_TRUE(WaitUntil([&] { return listener_.Items().size() == 1; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

// With a 300 ms time-out each call should end quickly; running it through std::async lets a hang
// fail at wait_for instead of blocking the test, and the reason must read as a time-out.
TEST(CupsSpoolerSilentServer, AServerThatNeverAnswersIsGivenUpOn) {
  // Every request must end at the time-out.
  testing::SilentPrintServer silent;
  auto spooler = NewCupsSpooler(std::chrono::milliseconds(300));
  auto open =
      std::async(std::launch::async, [&] { return spooler->RawPrinterOpen("raw1", "", "Quorin"); });
  ASSERT_EQ(open.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(open.get(), kNoPrinterHandle);
  // The reason goes to the error log: it must say what went wrong.
  EXPECT_NE(spooler->LastError().find("timed out"), std::string::npos) << spooler->LastError();
  auto count = std::async(std::launch::async, [&] { return spooler->PrinterJobCount("raw1"); });
  ASSERT_EQ(count.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(count.get(), -1);
  EXPECT_NE(spooler->LastError().find("timed out"), std::string::npos) << spooler->LastError();
}

}  // namespace
}  // namespace quorin
