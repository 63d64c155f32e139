// The mailbox port against real POP3 servers on 127.0.0.1: a private
// dovecot for the normal paths, the scripted peer of the test kit for what
// dovecot will not do (a drop mid-message, a stall, a refused fetch, ids
// with "/", an endless header, a refused password).
#include "writer/ports/mail/mailport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "common/testsupport/mail_peers.h"
#include "common/testsupport/test_support.h"
#include "common/text.h"
#include "writer/ports/mail/pop3client.h"
#include "writer/ports/portstate.h"
#include "writer/ports/tests/net_helpers.h"
#include "writer/ports/tests/state_helpers.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::HeldIntake;
using testing::LineSink;

std::string Plain(const std::string& subject, const std::string& body) {
  return "From: panel@plant\r\nTo: ops@plant\r\nSubject: " + subject + "\r\n\r\n" + body;
}

std::string WithAttachment(const std::string& subject, const std::string& name) {
  return "From: panel@plant\r\n"
         "Subject: " +
         subject +
         "\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
         "\r\n"
         "--XX\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "\r\n"
         "See attached\r\n"
         "--XX\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"" +
         name +
         "\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n"
         "cmVwb3J0IGRhdGE=\r\n"
         "--XX--\r\n";
}

class TraceSink {
 public:
  void Attach(TSerI& port) {
    port.TraceEnabled = true;
    port.OnTrace = [this](TSerI*, int32_t, const std::string& line, bool) {
      std::lock_guard lock(mutex_);
      text_ += line + "\n";
    };
  }
  std::string Text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

class MailPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_.MailServer = "127.0.0.1";
    port_.User = "alice";
    port_.Password = "secret";
    port_.Interval = 1;
    port_.StallTimeoutSeconds = 2;
    sink_.Attach(port_);
  }
  void Open() {
    std::string error;
    port_.Open(error);
    ASSERT_TRUE(port_.IsOpen()) << port_.Status();
  }
  bool WaitStatus(const std::string& prefix) { return testing::WaitForStatus(port_, prefix); }
  // The scripted peer's mailbox: messages 1.. with their ids.
  void Scripted(const std::vector<std::pair<std::string, std::string>>& messages) {
    fs::create_directories(box_);
    int k = 0;
    for (const auto& [uid, raw] : messages) {
      ++k;
      testing::WriteFile(box_ + std::to_string(k) + ".eml", raw);
      testing::WriteFile(box_ + std::to_string(k) + ".uid", uid);
    }
  }
  // Another port of this channel on a peer, handing the subjects on.
  static void PointAt(TSerIMailClient& port, int peerPort) {
    port.MailServer = "127.0.0.1";
    port.User = "alice";
    port.Password = "secret";
    port.Pop3Port = peerPort;
    port.Options = "S";
    port.StallTimeoutSeconds = 2;
  }
  // A port on the peer whose lines are stored only once the test answers
  // about them, opened.
  std::unique_ptr<TSerIMailClient> OpenHeld(HeldIntake& intake, int peerPort) {
    auto port = std::make_unique<TSerIMailClient>(intake.Context(dir_.Path()));
    intake.Attach(*port);
    PointAt(*port, peerPort);
    port->Interval = 30;
    std::string error;
    port->Open(error);
    return port;
  }
  // A second port on the scripted peer, for a case of a table; true once
  // a check of it failed on message 1.
  bool FailsOnFirstMessage(int peerPort, const std::function<void(TSerIMailClient&)>& setUp,
                           LineSink& sink) {
    TSerIMailClient port(PortContextFor(dir_.Path()));
    sink.Attach(port);
    PointAt(port, peerPort);
    port.Interval = 30;
    setUp(port);
    std::string error;
    port.Open(error);
    const bool failed =
        testing::WaitUntil([&] { return port.Status().rfind("Error reading mail 1: ", 0) == 0; },
                           std::chrono::seconds(15));
    if (!failed) ADD_FAILURE() << port.Status();
    return failed;
  }
  std::size_t ScriptedLeft() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(box_)) n += e.path().extension() == ".eml";
    return n;
  }
  // The writer started again: a new port "Mail" of this channel on the
  // scripted peer, run until the mailbox is empty; the lines it handed on.
  std::vector<std::string> RestartedUntilEmpty(int peerPort) {
    TSerIMailClient port(PortContextFor(dir_.Path()));
    LineSink sink;
    sink.Attach(port);
    port.SetSerIName("Mail");
    PointAt(port, peerPort);
    port.Interval = 30;
    std::string error;
    port.Open(error);
    EXPECT_TRUE(testing::WaitUntil([&] { return ScriptedLeft() == 0; })) << port.Status();
    EXPECT_TRUE(testing::WaitForStatus(port, "Disconnected")) << port.Status();
    port.Close();
    return sink.Lines();
  }
  // How often the scripted peer was sent a command beginning with that.
  std::size_t Commands(const std::string& command) {
    const std::string commands = testing::ReadFile(box_ + "commands.log");
    std::size_t n = 0;
    for (std::size_t at = commands.find(command); at != std::string::npos;
         at = commands.find(command, at + 1))
      ++n;
    return n;
  }

  testing::TempDir dir_;
  std::string box_ = dir_.File("box/");
  TSerIMailClient port_{PortContextFor(dir_.Path())};
  LineSink sink_;
};

TEST_F(MailPortTest, DovecotMessagesBecomeLinesAttachmentsFilesAndLeaveTheServer) {
  testing::TempDir peerDir;
  testing::DovecotPeer dovecot(peerDir.Path());
  ASSERT_TRUE(dovecot.Start()) << testing::ReadFile(peerDir.File("dovecot.stderr"));
  dovecot.AddMessage(Plain("Fire in hall 3", "Smoke detector 12\r\n"));
  dovecot.AddMessage(WithAttachment("Report", "report.pdf"));
  fs::create_directories(dir_.File("att"));
  port_.Pop3Port = dovecot.Port();
  port_.Options = "SBZ";
  port_.AttachDir = dir_.File("att");
  Open();
  ASSERT_TRUE(sink_.WaitForCount(5)) << port_.Status() << dovecot.Log();
  EXPECT_EQ(sink_.Lines(),
            (std::vector<std::string>{"Fire in hall 3", "Smoke detector 12", "Report",
                                      dir_.File("att/report00001.pdf"), "See attached"}));
  EXPECT_EQ(testing::ReadFile(dir_.File("att/report00001.pdf")), "report data");
  ASSERT_TRUE(testing::WaitUntil([&] { return dovecot.Messages().empty(); }))
      << dovecot.Messages().size();
  ASSERT_TRUE(WaitStatus("Disconnected")) << port_.Status();
  // Nothing was left behind: no temporary files.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_.File("att"))) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  port_.Close();
  EXPECT_EQ(port_.Status(), "Stopped");
  EXPECT_EQ(sink_.Count(), 5u);
}

TEST_F(MailPortTest, LeaveKeepsMessagesAndEachCheckReadsThemAgain) {
  testing::TempDir peerDir;
  testing::DovecotPeer dovecot(peerDir.Path());
  ASSERT_TRUE(dovecot.Start());
  dovecot.AddMessage(Plain("Kept", "x\r\n"));
  port_.Pop3Port = dovecot.Port();
  port_.Options = "SL";
  port_.Interval = 0;
  Open();
  ASSERT_TRUE(sink_.WaitForCount(3));
  port_.Close();
  for (const std::string& line : sink_.Lines()) EXPECT_EQ(line, "Kept");
  EXPECT_EQ(dovecot.Messages().size(), 1u);
}

TEST_F(MailPortTest, AMessageWhoseTextEndsUnendedEndsItsLineThere) {
  testing::TempDir peerDir;
  testing::DovecotPeer dovecot(peerDir.Path());
  ASSERT_TRUE(dovecot.Start());
  dovecot.AddMessage(Plain("One", "x\r\n"));
  dovecot.AddMessage(Plain("Two", "y\r\n"));
  port_.Pop3Port = dovecot.Port();
  // "A" leaves the field line open for a body that "B" would add.
  port_.Options = "SA";
  Open();
  ASSERT_TRUE(sink_.WaitForCount(2));
  ASSERT_TRUE(WaitStatus("Disconnected"));
  port_.Close();
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"One ", "Two "}));
}

TEST_F(MailPortTest, NoPasswordInStatusOrTraceTheLogInIncluded) {
  testing::TempDir peerDir;
  testing::DovecotPeer dovecot(peerDir.Path(), "alice", "s3cr3t-Pw");
  ASSERT_TRUE(dovecot.Start());
  dovecot.AddMessage(Plain("Traced", "x\r\n"));
  TraceSink trace;
  trace.Attach(port_);
  port_.Password = "s3cr3t-Pw";
  port_.Pop3Port = dovecot.Port();
  port_.Options = "S";
  Open();
  ASSERT_TRUE(sink_.WaitForCount(1)) << port_.Status();
  ASSERT_TRUE(WaitStatus("Disconnected"));
  port_.Close();
  const std::string text = trace.Text();
  EXPECT_NE(text.find("TSerIMailClient: From Client: AUTH PLAIN"), std::string::npos) << text;
  EXPECT_NE(text.find("TSerIMailClient: Reading mail no. 1"), std::string::npos) << text;
  EXPECT_NE(text.find("TSerIMailClient: MailLoop end"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr3t-Pw"), std::string::npos) << text;
  // AUTH PLAIN's payload: base64 of "\0alice\0s3cr3t-Pw".
  EXPECT_EQ(text.find("AGFsaWNlAHMzY3IzdC1Qdw"), std::string::npos) << text;
  EXPECT_EQ(port_.Status().find("s3cr3t"), std::string::npos);
}

TEST_F(MailPortTest, ARefusedPasswordIsAStatusAndFailedChecksPause) {
  Scripted({{"a", Plain("Never", "x\r\n")}});
  testing::PythonPeer peer("pop3_peer.py", {"refuse", box_});
  ASSERT_NE(peer.Port(), 0);
  TraceSink trace;
  trace.Attach(port_);
  port_.Pop3Port = peer.Port();
  port_.Interval = 0;
  Open();
  ASSERT_TRUE(WaitStatus("Error connecting: ")) << port_.Status();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  port_.Close();
  const std::size_t logins = Commands("PASS ");
  // At least a second between failed checks, also with interval 0.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LE(logins, static_cast<std::size_t>(seconds.count()) + 2)
      << testing::ReadFile(box_ + "commands.log");
  EXPECT_EQ(sink_.Count(), 0u);
  EXPECT_EQ(ScriptedLeft(), 1u);
  EXPECT_EQ(trace.Text().find("secret"), std::string::npos);
}

// Message 2 of 3 fails at every fetch (or its file cannot be saved): 1 and 3
// go on and leave the server, 2 stays with a status, and the check counts as
// failed.
TEST_F(MailPortTest, AMessageThatAlwaysFailsStaysAndTheOnesAfterItGoOn) {
  struct Case {
    const char* Mode;  // of the scripted peer; "serve" with a file that cannot be saved
    const char* Status;
  };
  const Case cases[] = {{"drop", "Error reading mail 2: "},
                        {"stall", "Error reading mail 2: "},
                        {"deny", "Error reading mail 2: "},
                        {"liar", "Error reading mail 2: larger than its listed size"},
                        {"serve", "Error reading mail 2: could not save "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    const bool unsavable = std::string(c.Mode) == "serve";
    fs::remove_all(box_);
    Scripted({{"a", Plain("One", "1\r\n")},
              {"b", unsavable ? WithAttachment("Two", "r.pdf")
                              : Plain("Two", std::string(20000, 'x') + "\r\n")},
              {"c", Plain("Three", "3\r\n")}});
    testing::PythonPeer peer("pop3_peer.py", {c.Mode, box_, "2"});
    ASSERT_NE(peer.Port(), 0);
    TSerIMailClient port(PortContextFor(dir_.Path()));
    LineSink sink;
    sink.Attach(port);
    PointAt(port, peer.Port());
    port.AttachDir = dir_.File("missing");
    port.StallTimeoutSeconds = 1;
    port.Interval = 0;
    std::string error;
    port.Open(error);
    auto logins = [&] { return Commands("PASS "); };
    ASSERT_TRUE(testing::WaitUntil([&] { return ScriptedLeft() == 1; }, std::chrono::seconds(15)))
        << port.Status();
    const auto checked = std::chrono::steady_clock::now();
    const std::size_t loginsOfFirstCheck = logins();
    ASSERT_TRUE(testing::WaitUntil([&] {
      const std::string status = port.Status();
      return status.rfind(c.Status, 0) == 0 && status.ends_with("; it stays on the server");
    })) << port.Status();
    // The check failed: at least a second before the next, also with
    // interval 0 (once is enough: the cases share that path).
    if (&c == &cases[0]) {
      ASSERT_TRUE(testing::WaitUntil([&] { return logins() > loginsOfFirstCheck; }));
      EXPECT_GE(std::chrono::steady_clock::now() - checked, std::chrono::milliseconds(900));
    }
    port.Close();
    EXPECT_TRUE(fs::exists(box_ + "2.eml"));
    std::vector<std::string> lines = sink.Lines();
    // A message whose file cannot be saved was handed on before the save.
    if (unsavable) std::erase(lines, "Two");
    EXPECT_EQ(lines, (std::vector<std::string>{"One", "Three"}));
  }
}

TEST_F(MailPortTest, CloseEndsAStalledTransferWithinASecond) {
  Scripted({{"a", Plain("Stall", std::string(20000, 'x') + "\r\n")}});
  testing::PythonPeer peer("pop3_peer.py", {"stall", box_});
  ASSERT_NE(peer.Port(), 0);
  port_.Pop3Port = peer.Port();
  port_.StallTimeoutSeconds = 60;
  Open();
  ASSERT_TRUE(WaitStatus("Reading no. 1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  port_.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(ScriptedLeft(), 1u);
}

TEST_F(MailPortTest, CloseEndsAnUnansweredQuitWithinASecond) {
  Scripted({{"a", Plain("Quit", "x\r\n")}});
  testing::PythonPeer peer("pop3_peer.py", {"quitstall", box_});
  ASSERT_NE(peer.Port(), 0);
  port_.Pop3Port = peer.Port();
  port_.Options = "S";
  port_.StallTimeoutSeconds = 60;
  Open();
  ASSERT_TRUE(sink_.WaitForCount(1));
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return testing::ReadFile(box_ + "commands.log").find("QUIT") != std::string::npos; }));
  const auto start = std::chrono::steady_clock::now();
  port_.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(MailPortTest, EndlessHeadersAndLyingSizesStayOnTheServer) {
  for (const char* mode : {"endless", "liar"}) {
    SCOPED_TRACE(mode);
    fs::remove_all(box_);
    Scripted({{"a", Plain("Endless", "x\r\n")}});
    testing::PythonPeer peer("pop3_peer.py", {mode, box_});
    ASSERT_NE(peer.Port(), 0);
    LineSink sink;
    ASSERT_TRUE(FailsOnFirstMessage(
        peer.Port(), [](TSerIMailClient& port) { port.MaxMessageBytes = 1 << 20; }, sink));
    EXPECT_EQ(ScriptedLeft(), 1u);
  }
}

TEST_F(MailPortTest, IdsWithSlashesNameNoPathAndHandedOnMessagesAreNotRepeated) {
  Scripted({{"../../evil", Plain("One", "1\r\n")}, {"a/b/..", Plain("Two", "2\r\n")}});
  testing::PythonPeer peer("pop3_peer.py", {"serve", box_});
  ASSERT_NE(peer.Port(), 0);
  fs::create_directories(dir_.File("body"));
  port_.Pop3Port = peer.Port();
  port_.Options = "S";
  port_.BodyDir = dir_.File("body");
  Open();
  ASSERT_TRUE(sink_.WaitForCount(2));
  ASSERT_TRUE(testing::WaitUntil([&] { return ScriptedLeft() == 0; }));
  // The server's answer to QUIT, after which the port forgets the ids.
  ASSERT_TRUE(WaitStatus("Disconnected")) << port_.Status();
  port_.Close();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.File("body")))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind("_.._evil_", 0), 0u) << names[0];
  EXPECT_EQ(names[1].rfind("a_b_", 0), 0u) << names[1];
  // Nothing was written anywhere else.
  for (const auto& e : fs::recursive_directory_iterator(dir_.Path())) {
    if (!e.is_regular_file()) continue;
    EXPECT_TRUE(e.path().string().rfind(dir_.File("body/"), 0) == 0 ||
                e.path().string().rfind(box_, 0) == 0)
        << e.path();
  }
}

// The directory as configured is in the code page, and so are the texts
// that name it.
// A message whose attachment cannot be saved stays on the server; checks
// go on reading it, but its lines come once, when it is saved at last, and
// the note of the failure once.
TEST_F(MailPortTest, AMessageWhoseFileCannotBeSavedStaysOnTheServerAndItsLinesComeOnce) {
  testing::TempDir peerDir;
  testing::DovecotPeer dovecot(peerDir.Path());
  ASSERT_TRUE(dovecot.Start());
  dovecot.AddMessage(WithAttachment("Report", "r.pdf"));
  port_.Pop3Port = dovecot.Port();
  port_.Options = "SZ";
  port_.AttachDir = dir_.File("fehlt-\xE4");
  TraceSink trace;
  trace.Attach(port_);
  Open();
  const std::string path = dir_.File("fehlt-\xE4/r00001.pdf");
  ASSERT_TRUE(WaitStatus("Error reading mail 1: could not save " + path + ": ")) << port_.Status();
  const auto checks = [&trace] {
    const std::string text = trace.Text();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find("MailLoop start", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  ASSERT_TRUE(testing::WaitUntil([&] { return checks() >= 3; }, std::chrono::seconds(15)));
  EXPECT_EQ(dovecot.Messages().size(), 1u);
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{"ERROR: " + path});
  fs::create_directories(Cp1252ToUtf8(dir_.File("fehlt-\xE4")));
  EXPECT_TRUE(testing::WaitUntil([&] { return dovecot.Messages().empty(); }));
  port_.Close();
  const std::vector<std::string> lines = sink_.Lines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[1], "Report");
  EXPECT_TRUE(lines[2].starts_with(dir_.File("fehlt-\xE4/r0")) && lines[2].ends_with(".pdf"))
      << lines[2];
}

// Under "J" a link in the place of the subject's directory: a status and an
// "ERROR:" note, and the message stays on the server.
TEST_F(MailPortTest, ALinkInThePlaceOfTheSubjectsDirectoryKeepsTheMessageOnTheServer) {
  testing::TempDir peerDir;
  testing::DovecotPeer dovecot(peerDir.Path());
  ASSERT_TRUE(dovecot.Start());
  dovecot.AddMessage(WithAttachment("Reports", "r.pdf"));
  fs::create_directories(dir_.File("att"));
  fs::create_directories(dir_.File("elsewhere"));
  fs::create_directory_symlink(dir_.File("elsewhere"), dir_.File("att/Reports"));
  port_.Pop3Port = dovecot.Port();
  port_.Options = "JZ";
  port_.AttachDir = dir_.File("att");
  port_.Interval = 30;
  Open();
  ASSERT_TRUE(WaitStatus("Error reading mail 1: could not save " + dir_.File("att/Reports") +
                         ": a symbolic link, not a directory; it stays on the server"))
      << port_.Status();
  port_.Close();
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{"ERROR: " + dir_.File("att/Reports/r.pdf")});
  EXPECT_EQ(dovecot.Messages().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir_.File("elsewhere")));
}

TEST_F(MailPortTest, AMessageAboveTheSizeLimitStaysWithAStatusAndTheRestGoOn) {
  testing::TempDir peerDir;
  testing::DovecotPeer dovecot(peerDir.Path());
  ASSERT_TRUE(dovecot.Start());
  dovecot.AddMessage(Plain("Big", std::string(5000, 'b') + "\r\n"));
  dovecot.AddMessage(Plain("Small", "s\r\n"));
  port_.Pop3Port = dovecot.Port();
  port_.Options = "S";
  port_.MaxMessageBytes = 2000;
  port_.Interval = 30;
  Open();
  ASSERT_TRUE(sink_.WaitForCount(1));
  ASSERT_TRUE(WaitStatus("Mail 1 is larger than 2000 bytes and stays on the server"))
      << port_.Status();
  port_.Close();
  EXPECT_EQ(sink_.Lines(), std::vector<std::string>{"Small"});
  ASSERT_EQ(dovecot.Messages().size(), 1u);
  EXPECT_NE(dovecot.Messages()[0].find("Subject: Big"), std::string::npos);
}

// Deletions take effect only when a session ends with QUIT: a session
// ends at the end of the check, or once it deleted its share of messages
// or ran its time, and the next goes on.
TEST_F(MailPortTest, ASessionEndsAfterItsShareOfMessagesAndItsDeletionsTakeEffect) {
  struct Case {
    const char* Name;
    int32_t Share;
    std::chrono::milliseconds Time;
    std::vector<std::size_t> Deletions;  // per session, each ended by QUIT
  };
  const Case cases[] = {
      {"the whole check", 1000, std::chrono::seconds(10), {8}},
      {"a share of three", 3, std::chrono::seconds(10), {3, 3, 2}},
      {"no time", 1000, std::chrono::milliseconds(0), {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(box_);
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<std::string> subjects;
    for (int i = 1; i <= 8; ++i) {
      subjects.push_back("M" + std::to_string(i));
      messages.emplace_back("u" + std::to_string(i), Plain(subjects.back(), "x\r\n"));
    }
    Scripted(messages);
    testing::PythonPeer peer("pop3_peer.py", {"serve", box_});
    ASSERT_NE(peer.Port(), 0);
    TSerIMailClient port(PortContextFor(dir_.Path()));
    LineSink sink;
    sink.Attach(port);
    PointAt(port, peer.Port());
    port.SessionMessages = c.Share;
    port.SessionTime = c.Time;
    port.Interval = 30;
    std::string error;
    port.Open(error);
    ASSERT_TRUE(testing::WaitUntil([&] { return ScriptedLeft() == 0; })) << port.Status();
    ASSERT_TRUE(testing::WaitForStatus(port, "Disconnected")) << port.Status();
    port.Close();
    EXPECT_EQ(sink.Lines(), subjects);
    const std::string commands = testing::ReadFile(box_ + "commands.log");
    std::vector<std::size_t> deletions{0};
    for (std::size_t at = 0; at < commands.size();) {
      std::size_t end = commands.find('\n', at);
      if (end == std::string::npos) end = commands.size();
      const std::string line = commands.substr(at, end - at);
      at = end + 1;
      if (line.rfind("DELE ", 0) == 0) ++deletions.back();
      if (line.rfind("QUIT", 0) == 0) deletions.push_back(0);
    }
    deletions.pop_back();
    EXPECT_EQ(deletions, c.Deletions) << commands;
  }
}

// The writer stopped in the middle of a check and started again (a new
// port of the same name in the channel): the messages the first handed on
// come no second time, also when the stop cut the session before its QUIT,
// and nothing is kept once the server deleted them.
TEST_F(MailPortTest, AStoppedCheckGoesOnAfterARestartWithoutRepeatingAMessage) {
  Scripted({{"a", Plain("One", "1\r\n")},
            {"b", Plain("Two", "2\r\n")},
            {"c", Plain("Three", std::string(20000, 'x') + "\r\n")},
            {"d", Plain("Four", "4\r\n")}});
  // Message 3 stalls at its first fetch only.
  testing::PythonPeer peer("pop3_peer.py", {"stallonce", box_, "3"});
  ASSERT_NE(peer.Port(), 0);
  const std::string state = dir_.File("PORT-Mail.STATE");
  port_.SetSerIName("Mail");
  PointAt(port_, peer.Port());
  port_.StallTimeoutSeconds = 60;
  Open();
  ASSERT_TRUE(WaitStatus("Reading no. 3")) << port_.Status();
  port_.Close();
  EXPECT_EQ(sink_.Lines(), (std::vector<std::string>{"One", "Two"}));
  // The cut session deleted nothing; the port kept what it handed on.
  EXPECT_EQ(ScriptedLeft(), 4u);
  EXPECT_TRUE(fs::exists(state));

  EXPECT_EQ(RestartedUntilEmpty(peer.Port()), (std::vector<std::string>{"Three", "Four"}));
  EXPECT_FALSE(fs::exists(state));
}

// What a killed writer kept: the ids it handed on before the server
// deleted them. They are deleted without being handed on again, but only
// on the mailbox they came from.
TEST_F(MailPortTest, IdsAKilledRunKeptAreDeletedWithoutBeingHandedOnOnlyInTheirMailbox) {
  testing::PythonPeer peer("pop3_peer.py", {"serve", box_});
  ASSERT_NE(peer.Port(), 0);
  struct Case {
    std::string Mailbox;
    std::vector<std::string> Lines;
  };
  const std::string server = "127.0.0.1:" + std::to_string(peer.Port());
  const Case cases[] = {{"alice@" + server, {"Two"}},
                        {"bob@" + server, {"One", "Two"}},
                        {"alice@127.0.0.1:1", {"One", "Two"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mailbox);
    fs::remove_all(box_);
    Scripted({{"a", Plain("One", "1\r\n")}, {"b", Plain("Two", "2\r\n")}});
    std::string error;
    ASSERT_TRUE(TPortState(dir_.Path(), "Mail", "MAIL")
                    .Save({{"Mailbox", c.Mailbox}, {"HandedOn", "a\nz\n"}}, error))
        << error;
    EXPECT_EQ(RestartedUntilEmpty(peer.Port()), c.Lines);
  }
}

// Ids kept in a state that is none of this port's (a key missing, the list
// cut inside an id, the file cut inside a value) are not taken as whole: the
// state is set aside and said in the status and WRIERROR.TXT, and the
// mailbox read as without a state. A whole state deletes its ids unread.
TEST_F(MailPortTest, ADamagedStateIsSetAsideAndTheMailboxReadAsWithoutOne) {
  testing::PythonPeer peer("pop3_peer.py", {"serve", box_});
  ASSERT_NE(peer.Port(), 0);
  const std::string mailbox = "alice@127.0.0.1:" + std::to_string(peer.Port());
  const TPortState state(dir_.Path(), "Mail", "MAIL");
  const std::vector<std::string> all = {"One", "Two"};
  const struct {
    const char* what;
    TPortStateValues values;
    // The file as saved, cut by this many bytes.
    std::size_t cut;
    std::vector<std::string> lines;
  } cases[] = {
      {"whole", {{"Mailbox", mailbox}, {"HandedOn", "a\n"}}, 0, {"Two"}},
      {"no mailbox", {{"HandedOn", "a\n"}}, 0, all},
      {"no ids", {{"Mailbox", mailbox}}, 0, all},
      {"an id cut short", {{"Mailbox", mailbox}, {"HandedOn", "a\nbb"}}, 0, all},
      // The mailbox is the last value: cut inside it, it names another one.
      {"cut inside its last value", {{"Mailbox", mailbox}, {"HandedOn", "a\n"}}, 3, all},
  };
  TPortContext context = PortContextFor(dir_.Path());
  context.ErrorLogFile = dir_.File("WRIERROR.TXT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(box_);
    fs::remove(context.ErrorLogFile);
    Scripted({{"a", Plain("One", "1\r\n")}, {"b", Plain("Two", "2\r\n")}});
    std::string error;
    ASSERT_TRUE(state.Save(c.values, error)) << error;
    std::string damaged = testing::ReadFile(state.Path());
    damaged.resize(damaged.size() - c.cut);
    testing::WriteFile(state.Path(), damaged);
    TSerIMailClient port(context);
    LineSink sink;
    sink.Attach(port);
    port.SetSerIName("Mail");
    PointAt(port, peer.Port());
    port.Interval = 30;
    port.Open(error);
    const bool whole = c.lines != all;
    // A check that said it ends with it.
    EXPECT_TRUE(testing::WaitUntil([&] {
      const std::string status = port.Status();
      return ScriptedLeft() == 0 && (whole ? status == "Disconnected"
                                           : status.starts_with("The port state ") &&
                                                 testing::SaysSetAside(status, state));
    })) << port.Status();
    port.Close();
    EXPECT_EQ(sink.Lines(), c.lines);
    EXPECT_TRUE(testing::SetAsideAsExpected(!whole, state, damaged, context.ErrorLogFile));
  }
}

// A message counts as handed on only once its lines are stored: until the
// answer its id is not kept and it is not deleted. One whose lines were
// dropped (an exit the user confirmed) stays on the server and comes again
// at the next check.
TEST_F(MailPortTest, AMessageIsDeletedOnlyOnceItsLinesAreStoredAndADroppedOneComesAgain) {
  Scripted({{"a", Plain("One", "1\r\n")}, {"b", Plain("Two", "2\r\n")}});
  testing::PythonPeer peer("pop3_peer.py", {"serve", box_});
  ASSERT_NE(peer.Port(), 0);
  HeldIntake intake;
  TSerIMailClient port(intake.Context(dir_.Path()));
  intake.Attach(port);
  port.SetSerIName("Mail");
  PointAt(port, peer.Port());
  port.Interval = 1;
  const auto kept = [this] {
    TPortStateValues values;
    std::string error;
    TPortState(dir_.Path(), "Mail", "MAIL").Load(values, error);
    return values["HandedOn"];
  };
  std::string error;
  port.Open(error);
  ASSERT_TRUE(intake.WaitAsked(1)) << port.Status();
  EXPECT_EQ(kept(), "");
  EXPECT_EQ(Commands("DELE "), 0u);
  intake.Answer(false);
  ASSERT_TRUE(intake.WaitAsked(1)) << port.Status();
  EXPECT_EQ(kept(), "");
  EXPECT_EQ(Commands("DELE "), 0u);
  intake.Answer(true);
  ASSERT_TRUE(testing::WaitUntil([&] { return !fs::exists(box_ + "2.eml"); })) << port.Status();
  EXPECT_TRUE(fs::exists(box_ + "1.eml"));
  ASSERT_TRUE(intake.WaitAsked(1)) << port.Status();
  intake.Answer(true);
  ASSERT_TRUE(testing::WaitUntil([&] { return ScriptedLeft() == 0; })) << port.Status();
  EXPECT_TRUE(testing::WaitUntil([&] { return !fs::exists(dir_.File("PORT-Mail.STATE")); }));
  port.Close();
  EXPECT_EQ(intake.Stored(), (std::vector<std::string>{"Two", "One"}));
  EXPECT_EQ(Commands("DELE "), 2u);
}

// The port goes on fetching while the program stores the lines of the
// messages before, and deletes each as the answer about it comes, all in
// one session that ends with the check.
TEST_F(MailPortTest, MessagesAreFetchedWhileTheirLinesAreStoredAndDeletedAsTheAnswersCome) {
  Scripted(
      {{"a", Plain("One", "1\r\n")}, {"b", Plain("Two", "2\r\n")}, {"c", Plain("Three", "3\r\n")}});
  testing::PythonPeer peer("pop3_peer.py", {"serve", box_});
  ASSERT_NE(peer.Port(), 0);
  HeldIntake intake;
  const auto port = OpenHeld(intake, peer.Port());
  ASSERT_TRUE(intake.WaitAsked(1)) << port->Status();
  // Nothing answered yet, and every message fetched.
  ASSERT_TRUE(testing::WaitUntil([&] { return Commands("RETR ") == 3; })) << port->Status();
  EXPECT_EQ(Commands("DELE "), 0u);
  intake.Answer(true);
  ASSERT_TRUE(testing::WaitUntil([&] { return Commands("DELE ") == 1; })) << port->Status();
  EXPECT_EQ(Commands("QUIT"), 0u);
  ASSERT_TRUE(intake.WaitAsked(1)) << port->Status();
  intake.AnswerAll(true);
  ASSERT_TRUE(testing::WaitUntil([&] { return ScriptedLeft() == 0; })) << port->Status();
  port->Close();
  EXPECT_EQ(intake.Stored(), (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(Commands("RETR "), 3u);
  EXPECT_EQ(Commands("DELE "), 3u);
  EXPECT_EQ(Commands("QUIT"), 1u);
}

// A stop while a message waits for its lines to be stored still ends the
// session with QUIT within about a second, which deletes the messages
// stored before; the waiting one stays. When the program ends its lines are
// dropped and the next start hands it on again; when the port only closes
// they are stored later, and it is then deleted without being handed on
// again. Either way every message is stored once.
TEST_F(MailPortTest, AStopWhileAMessageWaitsToBeStoredLosesAndRepeatsNone) {
  for (const bool programEnds : {true, false}) {
    SCOPED_TRACE(programEnds ? "the program ends" : "the port reopens");
    fs::remove_all(box_);
    fs::remove(dir_.File("PORT-Mail.STATE"));
    Scripted({{"a", Plain("One", "1\r\n")}, {"b", Plain("Two", "2\r\n")}});
    testing::PythonPeer peer("pop3_peer.py", {"serve", box_});
    ASSERT_NE(peer.Port(), 0);
    HeldIntake intake;
    const auto make = [&] {
      auto port = std::make_unique<TSerIMailClient>(intake.Context(dir_.Path()));
      intake.Attach(*port);
      port->SetSerIName("Mail");
      PointAt(*port, peer.Port());
      port->Interval = 30;
      return port;
    };
    auto port = make();
    std::string error;
    port->Open(error);
    ASSERT_TRUE(intake.WaitAsked(1)) << port->Status();
    intake.Answer(true);
    ASSERT_TRUE(intake.WaitAsked(1)) << port->Status();
    const auto start = std::chrono::steady_clock::now();
    port->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(box_ + "1.eml"));
    EXPECT_TRUE(fs::exists(box_ + "2.eml"));
    intake.AnswerAll(!programEnds);
    if (programEnds) port = make();
    port->Open(error);
    EXPECT_TRUE(testing::WaitUntil([&] {
      intake.AnswerAll(true);
      return ScriptedLeft() == 0;
    })) << port->Status();
    port->Close();
    EXPECT_EQ(intake.Stored(), (std::vector<std::string>{"One", "Two"}));
  }
}

// A stop that meets the port waiting for answers about the messages in
// flight ends the session with QUIT at once: no message is fetched after
// the stop, since one that cannot come whole within the stop's grace would
// take the connection and the deletions made before with it.
TEST_F(MailPortTest, AStopWhileMessagesAreInFlightFetchesNoMoreAndKeepsItsDeletions) {
  // One message more than the port fetches ahead, and one after that which
  // would stall half-way.
  constexpr int kMessages = static_cast<int>(kMailInFlight) + 2;
  std::vector<std::pair<std::string, std::string>> messages;
  for (int i = 1; i <= kMessages; ++i)
    messages.emplace_back("u" + std::to_string(i), Plain("M" + std::to_string(i), "x\r\n"));
  Scripted(messages);
  testing::PythonPeer peer("pop3_peer.py", {"stall", box_, std::to_string(kMessages)});
  ASSERT_NE(peer.Port(), 0);
  HeldIntake intake;
  const auto port = OpenHeld(intake, peer.Port());
  // The first message asked about, the next ones fetched ahead.
  ASSERT_TRUE(intake.WaitAsked(1)) << port->Status();
  ASSERT_TRUE(intake.WaitPending(kMailInFlight - 1)) << port->Status();
  intake.Answer(true);
  // Those are asked about before the first is deleted; one more is fetched
  // and waits with them for their answer, which does not come.
  ASSERT_TRUE(testing::WaitUntil([&] { return Commands("DELE ") == 1; })) << port->Status();
  ASSERT_TRUE(intake.WaitPending(1)) << port->Status();
  port->Close();
  EXPECT_EQ(Commands("RETR "), kMailInFlight + 1) << testing::ReadFile(box_ + "commands.log");
  EXPECT_EQ(Commands("QUIT"), 1u);
  EXPECT_FALSE(fs::exists(box_ + "1.eml"));
  EXPECT_EQ(ScriptedLeft(), static_cast<std::size_t>(kMessages - 1));
}

// A message's lines go to the intake together, its unended last line with
// them, so that they are stored all or none.
TEST_F(MailPortTest, AMessagesLinesGoOnTogetherItsUnendedLastLineWithThem) {
  struct Case {
    const char* Options;
    std::vector<std::string> Lines;
  };
  // "A" leaves the subject's line open for a body that "B" would add.
  const Case cases[] = {{"SB", {"One", "1", "2"}}, {"SA", {"One "}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    fs::remove_all(box_);
    Scripted({{"a", Plain("One", "1\r\n2\r\n")}});
    testing::PythonPeer peer("pop3_peer.py", {"serve", box_});
    ASSERT_NE(peer.Port(), 0);
    TPortContext context = PortContextFor(dir_.Path());
    context.LinesStoredWhole = 1024;
    TSerIMailClient port(context);
    std::mutex mutex;
    std::vector<std::vector<std::string>> posts;
    port.OnLines = [&](TSerI*, int32_t, bool, TLineBatch& lines) {
      std::lock_guard lock(mutex);
      posts.emplace_back();
      for (std::size_t i = 0; i < lines.Count(); ++i) posts.back().emplace_back(lines.Line(i));
    };
    PointAt(port, peer.Port());
    port.Options = c.Options;
    port.Interval = 30;
    std::string error;
    port.Open(error);
    ASSERT_TRUE(testing::WaitUntil([&] { return ScriptedLeft() == 0; })) << port.Status();
    port.Close();
    EXPECT_EQ(posts, std::vector<std::vector<std::string>>{c.Lines});
  }
}

// A stop between two messages still ends the session with QUIT, within a
// short time, so the deletions made take effect.
TEST_F(MailPortTest, AQuitAfterAStopStillMakesTheDeletions) {
  Scripted({{"a", Plain("One", "1\r\n")}, {"b", Plain("Two", "2\r\n")}});
  testing::PythonPeer peer("pop3_peer.py", {"serve", box_});
  ASSERT_NE(peer.Port(), 0);
  std::atomic<bool> stopped{false};
  TPop3Settings settings;
  settings.Host = "127.0.0.1";
  settings.Port = peer.Port();
  settings.User = "alice";
  settings.Password = "secret";
  settings.Cancelled = [&stopped] { return stopped.load(); };
  TPop3Session session(settings);
  std::vector<TPop3Entry> ids;
  std::string error;
  ASSERT_TRUE(session.Uidl(ids, error)) << error;
  ASSERT_TRUE(session.Delete(1, error)) << error;
  stopped = true;
  EXPECT_EQ(session.Quit(error), TPop3Quit::Done) << error;
  EXPECT_EQ(ScriptedLeft(), 1u);
}

TEST_F(MailPortTest, NoServerOrUserIsAStatus) {
  port_.MailServer.clear();
  Open();
  EXPECT_TRUE(WaitStatus("No server or username defined!"));
}

TEST(MailPortTypeTest, TheFactoryReadsTheLines) {
  TConfigList config{"MAIL", "Mail", "",   "",        "", "pop.x", "bob",     "pw",
                     "-5",   "",     "SB", "C:\\att", "", "x",     "name.pdf"};
  std::string error;
  auto port = MailPortType().Create(config, PortContextFor("/tmp/"), error);
  auto* mail = dynamic_cast<TSerIMailClient*>(port.get());
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(error, "");
  EXPECT_EQ(mail->Interval, 0);
  EXPECT_EQ(mail->Pop3Port, 110);
  EXPECT_EQ(mail->MaxSequence, 100);
  EXPECT_EQ(mail->AttachName, "name.pdf");
  config[9] = "11O";
  MailPortType().Create(config, PortContextFor("/tmp/"), error);
  EXPECT_EQ(error, "Error converting '11O' to integer value. Pop3 Port");
}

}  // namespace
}  // namespace quorin
