// The FTP port against pyftpdlib on 127.0.0.1, plain and with the faults of
// the test kit's subclass (a transfer that stalls, one cut short but
// reported complete, a refused log-in).
#include "writer/ports/ftp/ftpport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testsupport/mail_peers.h"
#include "common/testsupport/test_support.h"
#include "writer/ports/tests/net_helpers.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::LineSink;

class FtpPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    fs::create_directories(channel_);
    port_.Host = "127.0.0.1";
    port_.User = "alice";
    port_.Password = "secret";
    port_.RemoteFile = "in/alarms.txt";
    port_.Interval = 1;
    port_.StallTimeoutSeconds = 2;
    sink_.Attach(port_);
    fs::create_directories(root_ + "in");
  }
  void Serve(const std::string& mode) {
    peer_ =
        std::make_unique<testing::PythonPeer>("ftp_peer.py", std::vector<std::string>{mode, root_});
    ASSERT_NE(peer_->Port(), 0) << "python3-pyftpdlib missing?";
    port_.SetPort(peer_->Port());
  }
  void Open() {
    std::string error;
    port_.Open(error);
    ASSERT_TRUE(port_.IsOpen()) << port_.Status();
  }
  bool WaitStatus(const std::string& prefix) { return testing::WaitForStatus(port_, prefix); }
  // The channel directory holds nothing but these names (no temporary files).
  void ExpectChannelHolds(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(channel_)) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, names);
  }

  testing::TempDir dir_;
  std::string root_ = dir_.File("root/");
  std::string channel_ = dir_.File("channel/");
  std::string remote_ = root_ + "in/alarms.txt";
  TSerIFtpClient port_{PortContextFor(channel_)};
  LineSink sink_;
  std::unique_ptr<testing::PythonPeer> peer_;
};

TEST_F(FtpPortTest, ADownloadBecomesLinesAndItsLastLineEndsWithIt) {
  testing::WriteFile(remote_, "Fire in hall 3\r\nPump 4 stopped");
  // Only a capital "D" deletes.
  port_.Options = "d";
  Serve("serve");
  Open();
  ASSERT_TRUE(sink_.WaitForCount(4)) << port_.Status();
  port_.Close();
  const auto lines = sink_.Lines();
  // Without "D" the whole file comes again at every interval; its unended
  // last line never joins the next download's first.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"Fire in hall 3", "Pump 4 stopped", "Fire in hall 3",
                                      "Pump 4 stopped"}));
  EXPECT_EQ(sink_.LastPort(), peer_->Port());
  EXPECT_TRUE(fs::exists(remote_));
  ExpectChannelHolds({});
}

TEST_F(FtpPortTest, DeleteTakesTheFileAfterItsTransferAndALocalFileIsAppendedTo) {
  testing::WriteFile(remote_, "first\n");
  port_.LocalFile = "LOCAL.TXT";
  port_.Options = "D";
  Serve("serve");
  Open();
  ASSERT_TRUE(testing::WaitUntil([&] { return !fs::exists(remote_); })) << port_.Status();
  ASSERT_TRUE(WaitStatus("Ended transfer"));
  EXPECT_EQ(testing::ReadFile(channel_ + "LOCAL.TXT"), "first\n");
  // Nobody took the local file meanwhile: the next download goes after it.
  testing::WriteFile(remote_, "second");
  ASSERT_TRUE(testing::WaitUntil([&] { return !fs::exists(remote_); })) << port_.Status();
  ASSERT_TRUE(testing::WaitUntil([&] {
    return testing::ReadFile(channel_ + "LOCAL.TXT") == "first\nsecond\r\n";
  })) << testing::ReadFile(channel_ + "LOCAL.TXT");
  port_.Close();
  EXPECT_EQ(sink_.Count(), 0u) << "a local file keeps the text from the writer";
  ExpectChannelHolds({"LOCAL.TXT"});
}

TEST_F(FtpPortTest, WithoutDeleteTheLocalFileIsReplacedWhole) {
  testing::WriteFile(remote_, "one\n");
  testing::WriteFile(channel_ + "LOCAL.TXT", "old\n");
  port_.LocalFile = channel_ + "LOCAL.TXT";
  Serve("serve");
  Open();
  ASSERT_TRUE(
      testing::WaitUntil([&] { return testing::ReadFile(channel_ + "LOCAL.TXT") == "one\n"; }));
  port_.Close();
  EXPECT_TRUE(fs::exists(remote_));
}

TEST_F(FtpPortTest, ATemporaryFileACrashLeftGoesAndNothingElse) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
  for (const char* name : {".quorin-ftp-0123456789ab", ".quorin-ftp-a0a0a0a0a0a0",
                           ".quorin-ftp-notes", ".QUORIN.XML.tmp0123456789ab"}) {
    testing::WriteFile(channel_ + name, "x");
    // The second is young: another port's download in progress.
    if (std::string(name) != ".quorin-ftp-a0a0a0a0a0a0") fs::last_write_time(channel_ + name, old);
  }
  testing::WriteFile(remote_, "x\n");
  Serve("serve");
  Open();
  ASSERT_TRUE(sink_.WaitForCount(1)) << port_.Status();
  port_.Close();
  ExpectChannelHolds(
      {".QUORIN.XML.tmp0123456789ab", ".quorin-ftp-a0a0a0a0a0a0", ".quorin-ftp-notes"});
}

// With "D" a download counts only with the server's size of the file: a
// server that gives none may have cut it short unnoticed.
TEST_F(FtpPortTest, ACutOrStalledTransferKeepsTheRemoteFileAndHandsNothingOn) {
  for (const char* mode : {"cut", "stall", "cutnosize"}) {
    SCOPED_TRACE(mode);
    testing::WriteFile(remote_, "line one\nline two\n");
    port_.Options = "D";
    Serve(mode);
    Open();
    // libcurl finds a short transfer itself where the server gave the size first.
    const std::string m = mode;
    std::vector<std::string> seen;
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
          const std::string s = port_.Status();
          if (seen.empty() || seen.back() != s) seen.push_back(s);
          if (m == "cut")
            return s == "Transfer incomplete: 9 of 18 bytes" ||
                   s == "transfer closed with 9 bytes remaining to read";
          if (m == "cutnosize")
            return s ==
                   "Transfer not confirmed: the server gave no size of in/alarms.txt, so it "
                   "stays on the server";
          return s.rfind("Operation too slow", 0) == 0;
        },
        std::chrono::seconds(20)))
        << ::testing::PrintToString(seen);
    port_.Close();
    peer_.reset();
    EXPECT_EQ(sink_.Count(), 0u);
    EXPECT_TRUE(fs::exists(remote_));
    ExpectChannelHolds({});
  }
}

TEST_F(FtpPortTest, CloseEndsAStalledTransferWithinASecond) {
  testing::WriteFile(remote_, std::string(200000, 'x'));
  port_.StallTimeoutSeconds = 60;
  Serve("stall");
  Open();
  ASSERT_TRUE(WaitStatus("Starting transfer")) << port_.Status();
  const auto start = std::chrono::steady_clock::now();
  port_.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(port_.Status(), "Closed communication");
  ExpectChannelHolds({});
}

TEST_F(FtpPortTest, CloseEndsAnUnansweredLogOffWithinASecond) {
  testing::WriteFile(remote_, "x\n");
  port_.StallTimeoutSeconds = 60;
  Serve("quitstall");
  Open();
  ASSERT_TRUE(sink_.WaitForCount(1)) << port_.Status();
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(root_ + "QUIT.SEEN"); }));
  const auto start = std::chrono::steady_clock::now();
  port_.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(FtpPortTest, AFailedDownloadIsAStatusAndTheNextOneFollows) {
  Serve("serve");
  Open();
  ASSERT_TRUE(WaitStatus("The file does not exist")) << port_.Status();
  testing::WriteFile(remote_, "late\n");
  ASSERT_TRUE(sink_.WaitForCount(1)) << port_.Status();
  port_.Close();
  EXPECT_EQ(sink_.Lines()[0], "late");
}

TEST_F(FtpPortTest, ARefusedLogInIsAStatus) {
  testing::WriteFile(remote_, "x\n");
  port_.Options = "D";
  Serve("refuse");
  Open();
  ASSERT_TRUE(WaitStatus("Access denied")) << port_.Status();
  port_.Close();
  EXPECT_EQ(sink_.Count(), 0u);
  EXPECT_TRUE(fs::exists(remote_));
  EXPECT_EQ(port_.Status().find("secret"), std::string::npos);
}

TEST_F(FtpPortTest, AMissingSettingKeepsThePortClosed) {
  port_.RemoteFile.clear();
  std::string error;
  port_.Open(error);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.Status(), "Won't open: Missing configuration");
}

TEST(FtpPortTypeTest, TheFactoryReadsTheLinesAndPortZeroBecomes21) {
  TConfigList config{"FTPCLIENT", "Ftp",        "", "",  "",  "127.0.0.1", "0", "bob",
                     "pw",        "dir\\f.txt", "", "1", "D", "",          ""};
  std::string error;
  auto made = FtpClientPortType().Create(config, PortContextFor("/tmp/"), error);
  auto* port = dynamic_cast<TSerIFtpClient*>(made.get());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(error, "");
  EXPECT_EQ(port->ParamText(), "dir\\f.txt->");
  EXPECT_EQ(port->PortNo(), 0);
  port->StallTimeoutSeconds = 1;
  port->Open(error);
  ASSERT_TRUE(testing::WaitUntil([&] { return port->PortNo() == 21; }));
  port->Close();
  config[6] = "x";
  FtpClientPortType().Create(config, PortContextFor("/tmp/"), error);
  EXPECT_EQ(error, "Error converting 'x' to integer value. Cell contains Remote port");
  EXPECT_EQ(FtpUrl("h", 21, "dir\\a b.txt"), "ftp://h:21/dir/a%20b.txt");
  EXPECT_EQ(FtpUrl("h", 21, "/abs/f"), "ftp://h:21/%2Fabs/f");
}

}  // namespace
}  // namespace quorin
