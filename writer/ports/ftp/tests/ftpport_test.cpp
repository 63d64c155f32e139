// The FTP port against pyftpdlib on 127.0.0.1, plain and with the faults of
// the test kit's subclass (a transfer that stalls, one cut short but
// reported complete, a refused log-in, a command held back).
#include "writer/ports/ftp/ftpport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>

#include "common/testsupport/mail_peers.h"
#include "common/testsupport/test_support.h"
#include "writer/ports/tests/net_helpers.h"
#include "writer/ports/tests/state_helpers.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::HeldIntake;
using testing::LineSink;

class FtpPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    fs::create_directories(channel_);
    Configure(port_);
    sink_.Attach(port_);
    fs::create_directories(root_ + "in");
  }
  void Configure(TSerIFtpClient& port) {
    port.SetSerIName("Ftp");
    port.Host = "127.0.0.1";
    port.User = "alice";
    port.Password = "secret";
    port.RemoteFile = "in/alarms.txt";
    port.Interval = 1;
    port.StallTimeoutSeconds = 2;
    if (peer_) port.SetPort(peer_->Port());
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
  // The channel directory holds nothing but these names (no temporary
  // files; the port's state may be there when a stop came in a download).
  void ExpectChannelHolds(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(channel_))
      if (!IsPortStateFileName(e.path().filename().string())) found.push_back(e.path().filename());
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
  ASSERT_TRUE(WaitStatus("Disconnected: Goodbye."));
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

// A local file that is no regular file (a FIFO nobody reads, a link) is
// neither waited for nor written through; the download stays on the server
// and a stop leaves no temporary file.
TEST_F(FtpPortTest, ALocalFileThatIsNoRegularFileIsNotWritten) {
  const std::string local = channel_ + "LOCAL.TXT";
  const std::string target = dir_.File("target.txt");
  for (const std::string kind : {"fifo", "link"}) {
    SCOPED_TRACE(kind);
    fs::remove(local);
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(local.c_str(), 0600), 0);
    } else {
      testing::WriteFile(target, "old\n");
      fs::create_symlink(target, local);
    }
    testing::WriteFile(remote_, "alarm\n");
    port_.LocalFile = "LOCAL.TXT";
    port_.Options = "D";
    Serve("serve");
    Open();
    const bool told = WaitStatus("Cannot write " + local + ": not a regular file");
    auto closing = std::async(std::launch::async, [&] { port_.Close(); });
    if (closing.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "Close waits for a reader of the FIFO";
      // A reader lets the worker go, so the test ends.
      const int reader = ::open(local.c_str(), O_RDONLY | O_NONBLOCK);
      closing.wait();
      ::close(reader);
    }
    closing.wait();
    EXPECT_TRUE(told) << port_.Status();
    EXPECT_TRUE(fs::exists(remote_));
    ExpectChannelHolds({"LOCAL.TXT"});
    if (kind == "link") {
      EXPECT_EQ(testing::ReadFile(target), "old\n");
    }
    peer_.reset();
  }
}

// The server's greeting, a listing and the answer to the log-off show in
// the status; each is held there by holding the server's next command back.
TEST_F(FtpPortTest, TheStatusFollowsTheServer) {
  testing::WriteFile(remote_, "Fire in hall 3\n");
  struct Case {
    const char* remote;
    const char* beforeLogOff;
    const char* lastLineEnd;
  } cases[] = {
      {"in/alarms.txt", "Ended transfer", "Fire in hall 3"},
      // A listing is said before the end of its transfer.
      {"in/", "Ended transfer", " alarms.txt"},
  };
  Serve("serve");
  port_.Interval = 3600;
  const auto statusIs = [&](const std::string& status) {
    return testing::WaitUntil([&] { return port_.Status() == status; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    testing::WriteFile(root_ + "HOLD.USER", "");
    testing::WriteFile(root_ + "HOLD.QUIT", "");
    fs::remove(root_ + "SEEN.QUIT");
    port_.RemoteFile = c.remote;
    Open();
    EXPECT_TRUE(statusIs("Connected: quorin test server ready.")) << port_.Status();
    fs::remove(root_ + "HOLD.USER");
    ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(root_ + "SEEN.QUIT"); }))
        << port_.Status();
    EXPECT_EQ(port_.Status(), c.beforeLogOff);
    fs::remove(root_ + "HOLD.QUIT");
    EXPECT_TRUE(statusIs("Disconnected: Goodbye.")) << port_.Status();
    port_.Close();
    const auto lines = sink_.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with(c.lastLineEnd)) << lines.back();
  }
}

// A listing is said as its entries come: a server that stops sending
// after the first ones shows "Received DirList" while the transfer has not
// ended (and never will).
TEST_F(FtpPortTest, AListingIsSaidBeforeItsTransferEnds) {
  testing::WriteFile(remote_, "Fire in hall 3\n");
  Serve("stalllist");
  port_.RemoteFile = "in/";
  port_.Interval = 3600;
  port_.StallTimeoutSeconds = 30;
  Open();
  EXPECT_TRUE(testing::WaitUntil([&] { return port_.Status() == "Received DirList"; }))
      << port_.Status();
  port_.Close();
  EXPECT_EQ(sink_.Count(), 0u) << "an unended listing hands nothing on";
}

// A kept progress that is none of this port's (a number that is none or
// out of its range, a key missing, the file cut inside a value) is set
// aside and said in the status and WRIERROR.TXT; the file is handed on
// whole, as without a state. A whole one goes on after what it kept.
TEST_F(FtpPortTest, ADamagedStateIsSetAsideAndTheFileHandedOnWhole) {
  testing::WriteFile(remote_, "one\r\ntwo\r\nthree\r\n");
  Serve("serve");
  // What a port handed on of it: the first line, with its hash (64-bit FNV-1a).
  uint64_t hash = 14695981039346656037ull;
  for (char c : std::string("one\r\n")) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  const TPortStateValues kept = {{"Host", "127.0.0.1"},
                                 {"Port", std::to_string(peer_->Port())},
                                 {"User", "alice"},
                                 {"RemoteFile", "in/alarms.txt"},
                                 {"LocalFile", ""},
                                 {"Size", "17"},
                                 {"Time", "-1"},
                                 {"HandedOn", "5"},
                                 {"Hash", std::to_string(hash)}};
  const std::vector<std::string> all = {"one", "two", "three"};
  const struct {
    const char* what;
    testing::TStateDamage damage;
    std::vector<std::string> lines;
  } cases[] = {
      {"whole", testing::Unchanged(), {"two", "three"}},
      {"a negative count", testing::ValueReplaced("HandedOn", "-5"), all},
      {"a negative size", testing::ValueReplaced("Size", "-17"), all},
      {"a size that is no number", testing::ValueReplaced("Size", "17x"), all},
      {"a missing key", testing::KeyRemoved("User"), all},
      // The user is the last value: cut inside it, it names another one.
      {"cut inside its last value", testing::CutBy(3), all},
  };
  TPortContext context = PortContextFor(channel_);
  context.ErrorLogFile = channel_ + "WRIERROR.TXT";
  const TPortState state(channel_, "Ftp", "FTPCLIENT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(context.ErrorLogFile);
    std::string error;
    ASSERT_TRUE(state.Save(kept, error)) << error;
    const std::string damaged = c.damage(testing::ReadFile(state.Path()));
    testing::WriteFile(state.Path(), damaged);
    TSerIFtpClient port(context);
    Configure(port);
    port.Interval = 3600;
    LineSink sink;
    sink.Attach(port);
    port.Open(error);
    const bool whole = c.lines != all;
    // Said after the download, until the next one.
    EXPECT_TRUE(testing::WaitUntil([&] {
      const std::string status = port.Status();
      return whole ? status == "Disconnected: Goodbye."
                   : status.starts_with("Disconnected: Goodbye.; ") &&
                         testing::SaysSetAside(status, state);
    })) << port.Status();
    port.Close();
    EXPECT_EQ(sink.Lines(), c.lines);
    EXPECT_TRUE(testing::SetAsideAsExpected(!whole, state, damaged, context.ErrorLogFile));
  }
}

// A stop while lines wait to be stored: when the program ends those not
// stored yet are dropped and the next start hands them on again; when the
// port only closes (the pump stops around a change) they are stored later
// and the port goes on after them. Either way every line is stored once,
// in order.
TEST_F(FtpPortTest, AStopWhileLinesWaitToBeStoredRepeatsAndLosesNothing) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "alarm %06d zone %03d sensor state changed", i, i % 977);
    expected.push_back(line);
    text += std::string(line) + "\r\n";
  }
  testing::WriteFile(remote_, text);
  Serve("serve");
  for (const bool programEnds : {true, false}) {
    SCOPED_TRACE(programEnds ? "the program ends" : "the port reopens");
    HeldIntake intake;
    const auto make = [&] {
      auto port = std::make_unique<TSerIFtpClient>(intake.Context(channel_));
      Configure(*port);
      port->Interval = 3600;
      intake.Attach(*port);
      return port;
    };
    auto port = make();
    std::string error;
    port->Open(error);
    // Some pieces are stored, the others wait when the port closes.
    ASSERT_TRUE(intake.WaitAsked(4)) << port->Status();
    intake.Answer(true);
    intake.Answer(true);
    port->Close();
    // The program ends after one more piece: the rest is dropped.
    intake.Answer(true);
    intake.AnswerAll(!programEnds);
    if (programEnds) port = make();
    port->Open(error);
    EXPECT_TRUE(testing::WaitUntil([&] {
      intake.AnswerAll(true);
      return port->Status() == "Disconnected: Goodbye.";
    })) << port->Status();
    port->Close();
    const auto stored = intake.Stored();
    EXPECT_EQ(stored.size(), expected.size());
    EXPECT_TRUE(stored == expected) << "the lines stored are not those of the file, in order";
  }
}

// A stop between handing the lines on and deleting the file: the next
// start deletes the file without handing its lines on again. A file that
// meanwhile became another of the same size and time goes on whole. A file
// put in place after the server was asked for its time (so the first
// download has none) is still the same file for the next start.
TEST_F(FtpPortTest, AFileHandedOnBeforeAStopIsOnlyDeletedAfterIt) {
  struct Case {
    const char* name;
    bool replaced;
    bool cameLate;
  } cases[] = {{"the same file", false, false},
               {"another file", true, false},
               {"a file that came after its time was asked", false, true}};
  Serve("serve");
  const auto make = [&] {
    auto port = std::make_unique<TSerIFtpClient>(PortContextFor(channel_));
    Configure(*port);
    port->Options = "D";
    sink_.Attach(*port);
    return port;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size is asked after the time.
    if (c.cameLate)
      testing::WriteFile(root_ + "HOLD.SIZE", "");
    else
      testing::WriteFile(remote_, "first 1\r\nfirst 2\r\n");
    testing::WriteFile(root_ + "HOLD.DELE", "");
    fs::remove(root_ + "SEEN.DELE");
    fs::remove(root_ + "SEEN.SIZE");
    const std::size_t before = sink_.Count();
    std::string error;
    auto port = make();
    port->Open(error);
    if (c.cameLate) {
      ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(root_ + "SEEN.SIZE"); }))
          << port->Status();
      testing::WriteFile(remote_, "first 1\r\nfirst 2\r\n");
      fs::remove(root_ + "HOLD.SIZE");
    }
    ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(root_ + "SEEN.DELE"); }))
        << port->Status();
    port->Close();
    ASSERT_TRUE(fs::exists(remote_));
    if (c.replaced) {
      const auto time = fs::last_write_time(remote_);
      testing::WriteFile(remote_, "other 1\r\nother 2\r\n");
      fs::last_write_time(remote_, time);
    }
    fs::remove(root_ + "HOLD.DELE");
    port = make();
    port->Open(error);
    ASSERT_TRUE(testing::WaitUntil([&] { return !fs::exists(remote_); })) << port->Status();
    port->Close();
    const auto lines = sink_.Lines();
    const std::vector<std::string> handedOn(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                            lines.end());
    EXPECT_EQ(handedOn, c.replaced
                            ? (std::vector<std::string>{"first 1", "first 2", "other 1", "other 2"})
                            : (std::vector<std::string>{"first 1", "first 2"}));
  }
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
