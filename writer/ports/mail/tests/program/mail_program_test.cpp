// The built writer with a mailbox port on a private dovecot: its settings
// as the configuration file holds them (option letters in lower case, an
// attachment directory with a letter outside ASCII, relative to the
// channel) give the lines in the store, the attachment in its directory and
// an empty mailbox. Stopped in the middle of a check and started again, it
// hands every message on, and repeats none after a clean stop. The writer's
// parts run in the test's own process where the test plays the user (a
// confirmed exit).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/testsupport/mail_peers.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "writer/ports/mail/mailport.h"
#include "writer/tests/kit/writer_process.h"
#include "writer/writerassembly.h"

namespace quorin {
namespace {

using quorin::testing::ModifiedNs;
using quorin::testing::ReadFile;
using quorin::testing::StoreFollower;
using quorin::testing::TempDir;
using quorin::testing::WaitStartedAgain;
using quorin::testing::WriterProcess;

// A mailbox port "Mail" on the server's port, checking every second.
std::string MailPortXml(int pop3Port, const std::string& options,
                        const std::string& attachDir = "") {
  return "<Serial1><V1>MAIL</V1><V2>Mail</V2><V3/><V4/><V5>13,10</V5><V6>127.0.0.1</V6>"
         "<V7>alice</V7><V8>secret</V8><V9>1</V9><V10>" +
         std::to_string(pop3Port) + "</V10><V11>" + options + "</V11><V12>" + attachDir +
         "</V12><V13/><V14/><V15/></Serial1>";
}

TEST(WriterMailPort, AMailboxBecomesLinesAndFilesOfTheChannel) {
  TempDir peerDir;
  testing::DovecotPeer dovecot(peerDir.Path());
  ASSERT_TRUE(dovecot.Start()) << ReadFile(peerDir.File("dovecot.stderr"));
  dovecot.AddMessage(
      "From: panel@plant\r\nSubject: Report\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
      "--XX\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee attached\r\n"
      "--XX\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\ncmVwb3J0IGRhdGE=\r\n--XX--\r\n");

  TempDir dir;
  // UTF-8 in the file, as the writer writes it.
  const std::string attach = "Anh\xC3\xA4nge";
  std::filesystem::create_directories(dir.File(attach));
  ASSERT_TRUE(testing::PreparePortChannel(dir, MailPortXml(dovecot.Port(), "sbz", attach)));
  // Followed from before the start: the port's first check runs as it
  // opens, and may store its lines before the start-up ends.
  StoreFollower store(dir.Path());
  std::string err;
  ASSERT_TRUE(store.Open(err)) << err;
  const int64_t prepared = ModifiedNs(dir.File("QUORIN.XML"));
  WriterProcess writer(dir.Path(), {});
  ASSERT_TRUE(WaitStartedAgain(dir, prepared)) << ReadFile(dir.File("stderr.txt"));

  const std::string saved = dir.File(attach + "/r00001.pdf");
  ASSERT_TRUE(store.WaitForLines(3, std::chrono::seconds(30)))
      << store.Lines.size() << " lines; " << dovecot.Log() << ReadFile(dir.File("stderr.txt"));
  // The note names the file in the store's code page.
  const std::string note = dir.File("Anh\xE4nge/r00001.pdf");
  EXPECT_EQ(store.Lines, (std::vector<std::string>{"Report", note, "See attached"}));
  EXPECT_EQ(ReadFile(saved), "report data");
  EXPECT_TRUE(testing::WaitUntil([&] { return dovecot.MessageCount() == 0; }));
  writer.Signal(SIGTERM);
  EXPECT_EQ(writer.WaitExit(), 0);
}

// A clean stop (SIGTERM) in the middle of a check ends the session with
// QUIT, so every message whose lines it stored is gone from the server, and
// repeats no message after the start that follows; a kill repeats at most
// the messages handed on whose answer about their lines had not come (the
// port's messages in flight). Neither loses one.
TEST(WriterMailPort, AStopInTheMiddleOfACheckLosesNoMessageAndAKillRepeatsOneAtMost) {
  constexpr int kMessages = 200;
  for (const int signo : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signo));
    TempDir peerDir;
    testing::DovecotPeer dovecot(peerDir.Path());
    ASSERT_TRUE(dovecot.Start()) << ReadFile(peerDir.File("dovecot.stderr"));
    auto name = [](int i) {
      char text[16];
      std::snprintf(text, sizeof text, "M%03d", i);
      return std::string(text);
    };
    for (int i = 0; i < kMessages; ++i)
      dovecot.AddMessage("From: panel@plant\r\nSubject: " + name(i) + "\r\n\r\nx\r\n");
    TempDir dir;
    ASSERT_TRUE(testing::PreparePortChannel(dir, MailPortXml(dovecot.Port(), "S")));
    StoreFollower store(dir.Path());
    std::string err;
    ASSERT_TRUE(store.Open(err)) << err;
    auto run = [&](const std::function<void(WriterProcess&)>& until) {
      const int64_t before = ModifiedNs(dir.File("QUORIN.XML"));
      WriterProcess writer(dir.Path(), {});
      ASSERT_TRUE(WaitStartedAgain(dir, before)) << ReadFile(dir.File("stderr.txt"));
      until(writer);
    };
    run([&](WriterProcess& writer) {
      ASSERT_TRUE(store.WaitForLines(kMessages / 3, std::chrono::seconds(30)))
          << store.Lines.size() << " lines; " << ReadFile(dir.File("stderr.txt"));
      writer.Signal(signo);
      const std::optional<int> code = writer.WaitExit();
      ASSERT_TRUE(code.has_value());
      EXPECT_EQ(*code, signo == SIGTERM ? 0 : -1);
    });
    store.WaitFor([] { return true; });
    // Stopped in the middle.
    ASSERT_LT(store.Lines.size(), static_cast<std::size_t>(kMessages));
    ASSERT_GT(dovecot.MessageCount(), 0u);
    if (signo == SIGTERM) {
      const std::set<std::string> stored(store.Lines.begin(), store.Lines.end());
      int storedAndLeft = 0;
      for (const std::string& raw : dovecot.Messages()) {
        const std::size_t at = raw.find("Subject: ");
        storedAndLeft += at != std::string::npos && stored.count(raw.substr(at + 9, 4)) > 0;
      }
      EXPECT_EQ(storedAndLeft, 0) << dovecot.Log();
    }
    run([&](WriterProcess& writer) {
      EXPECT_TRUE(
          testing::WaitUntil([&] { return dovecot.MessageCount() == 0; }, std::chrono::seconds(60)))
          << dovecot.MessageCount() << " left; " << ReadFile(dir.File("stderr.txt"));
      writer.Signal(SIGTERM);
      EXPECT_EQ(writer.WaitExit(), 0);
    });
    store.WaitFor([] { return true; });
    std::map<std::string, int> seen;
    for (const std::string& line : store.Lines) ++seen[line];
    int lost = 0, twice = 0;
    for (int i = 0; i < kMessages; ++i) {
      const int count = seen.count(name(i)) ? seen[name(i)] : 0;
      lost += count == 0;
      twice += count > 1;
      EXPECT_LE(count, 2) << name(i);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(lost, 0);
    EXPECT_LE(twice, signo == SIGTERM ? 0 : static_cast<int>(kMailInFlight));
  }
}

// An exit the user confirmed drops the lines still queued in the intake:
// the messages they came from stay on the server and come at the next
// start, none lost.
TEST(WriterMailPort, AConfirmedExitKeepsTheMessagesWhoseLinesItDroppedOnTheServer) {
  testing::TestApp();
  TempDir peerDir;
  testing::DovecotPeer dovecot(peerDir.Path());
  ASSERT_TRUE(dovecot.Start()) << ReadFile(peerDir.File("dovecot.stderr"));
  dovecot.AddMessage("From: panel@plant\r\nSubject: One\r\n\r\n1\r\n");
  dovecot.AddMessage("From: panel@plant\r\nSubject: Two\r\n\r\n2\r\n");
  TempDir dir;
  ASSERT_TRUE(testing::PreparePortChannel(dir, MailPortXml(dovecot.Port(), "S")));
  StoreFollower store(dir.Path());
  std::string err;
  ASSERT_TRUE(store.Open(err)) << err;
  TRecordingMessageBoxService messages;
  // The writer's start and end, as the main window takes them.
  auto run = [&](const std::function<void(TWriterCore&)>& until) {
    TWriterAssembly parts(dir.Path(), messages);
    TWriterCore& core = parts.Core;
    core.CreateGlobals();
    core.Filters->RegisterAllFilters();
    ASSERT_TRUE(core.OpenStore());
    core.ConnectAndStartPorts();
    until(core);
    core.FinishShutDown();
  };
  ASSERT_NO_FATAL_FAILURE(run([&](TWriterCore& core) {
    // The test's thread is the intake's: nothing is stored until the end.
    ASSERT_TRUE(testing::WaitUntil([&] { return core.IO->PeakQueued() > 0; }))
        << ReadFile(dir.File("WRIERROR.TXT"));
    core.IO->ExitRequested = true;
  }));
  store.WaitFor([] { return true; });
  EXPECT_EQ(store.Lines, std::vector<std::string>{});
  EXPECT_EQ(dovecot.MessageCount(), 2u);
  ASSERT_NO_FATAL_FAILURE(run([&](TWriterCore&) {
    EXPECT_TRUE(testing::ProcessEventsUntil([&] { return dovecot.MessageCount() == 0; }))
        << dovecot.Log();
  }));
  store.WaitFor([] { return true; });
  EXPECT_EQ(store.Lines, (std::vector<std::string>{"One", "Two"}));
}

}  // namespace
}  // namespace quorin
