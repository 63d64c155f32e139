// The relay's loop against real SMTP peers on 127.0.0.1: aiosmtpd for the
// good server, scripted peers for the faulty ones. The wall clock is a
// FixedClock, so the retry schedule is tested without waiting.
#include "relay/relaycore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>

#include "common/mailspool.h"
#include "common/testsupport/faulty_filesystem.h"
#include "common/testsupport/qt_test_app.h"
#include "relay/spoolfile.h"
#include "relay/tests/relay_peers.h"
#include "relay/tests/spool_fixture.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
namespace ms = mailspool;
using namespace quorin::testing;

// Sorted full paths of the entries in dir whose file name starts with prefix; the error_code
// overload turns a missing directory into an empty list instead of an exception. The sort is by
// text, so "msg-10.eml" would come before "msg-2.eml".
std::vector<std::string> Files(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets its own temporary base directory holding OUT-MAIL (the relay's spool) and store
// (where the aiosmtpd peer writes msg-<n>.eml). The core is built only at the first Core() call,
// so a test can shape the spool, QUORMAIL.INI and dialer_ before the relay starts.
class RelayCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    fs::create_directory(Spool());
    fs::create_directory(Store());
  }

  // dir_.Path() is joined without a separator, so it must already end in one; the relay looks for
  // OUT-MAIL under its base directory, as the missing-directory test shows.
  std::string Spool() const { return dir_.Path() + "OUT-MAIL/"; }
  std::string Store() const { return dir_.Path() + "store/"; }

  void WriteSpool(const std::string& name, uint16_t port, const std::string& subject,
                  std::vector<std::string> body = {"Alarm line"}) {
    WriteFile(Spool() + name,
              SpoolBytes(SpoolFileLines("127.0.0.1", std::to_string(port), "to@x", subject, body)));
  }
  // A file over the size the relay reads (sparse: it takes no room).
  void WriteLargeFile(const std::string& name) {
    WriteFile(Spool() + name, "");
    // The file grows to one byte past the relay's limit without any bytes being written.
    fs::resize_file(Spool() + name, TRelayCore::kMaxSpoolBytes + 1);
  }
  // The read's success and error text are ignored: a file that fails to parse can give a short or
  // empty vector, which is why some callers first assert on its size.
  std::vector<std::string> SpoolLines(const std::string& name) {
    std::vector<std::string> lines;
    std::string errorText;
    ReadSpoolLines(ReadFile(Spool() + name), lines, errorText);
    return lines;
  }

  // dialer_.get() is read only here, at construction, so RelayDialTest must set dialer_ in its
  // SetUp. Start runs before the first Tick and already reports problems with the base directory.
  TRelayCore& Core() {
    if (!core_) {
      core_ =
          std::make_unique<TRelayCore>(clock_, MakeSocketMailConnection(), dialer_.get(), files_);
      core_->Start(dir_.Path());
    }
    return *core_;
  }
  // One tick, then the event loop until the deliveries it started have ended.
  void TickAndDeliver() {
    Core().Tick();
    // Connected() is false both before a connection is made and after it closes, so this also
    // returns when the tick started no delivery.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !core_->Connected(); }));
  }
  void Advance(double seconds) {
    // The FixedClock moves in whole milliseconds: Advance(19) adds 19000 ms, and anything under 1
    // ms is cut off.
    clock_.Set(clock_.Now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  }
  bool MessageLogHas(const std::string& text) const {
    for (const auto& l : core_->MessageLog.Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // The debug log's texts (without their time) that begin with prefix.
  std::vector<std::string> DebugTexts(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : core_->DebugLog.Lines()) {
      const size_t p = l.find(": " + prefix);
      if (p != std::string::npos) out.push_back(l.substr(p + 2));
    }
    return out;
  }
  // Gives the file a modification time secondsAgo before the relay's now.
  void SetSpooled(const std::string& name, int secondsAgo) {
    // Uses the relay's clock rather than the real one, so spool age and the relay's due checks
    // share one time base. Access and modification times are both set in whole seconds.
    const auto t = std::chrono::system_clock::to_time_t(clock_.Now()) - secondsAgo;
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (Spool() + name).c_str(), times, 0), 0);
  }
  // st starts zeroed and stat's result is not checked, so a missing file reads as 0.
  int64_t SpooledTime(const std::string& name) {
    struct stat st {};
    ::stat((Spool() + name).c_str(), &st);
    return st.st_mtim.tv_sec;
  }
  // Spools the two files in this order; one tick sends both, none is
  // refused, and the peer stores them in that order.
  void DeliverTwo(const std::string& first, const std::string& second,
                  const std::vector<std::string>& subjects) {
    // Email-1 is made 2 s old and Email-2 1 s old, so the relay sees Email-1 as spooled first
    // whatever order the writes happened in. No "Skipping" line means neither file was turned away
    // as junk.
    WriteFile(Spool() + "Email-1.TXT", first);
    WriteFile(Spool() + "Email-2.TXT", second);
    SetSpooled("Email-1.TXT", 2);
    SetSpooled("Email-2.TXT", 1);
    TickAndDeliver();
    ASSERT_TRUE(WaitUntil([&] { return StoredSubjects().size() == 2; }));
    EXPECT_EQ(StoredSubjects(), subjects);
    EXPECT_TRUE(Files(Spool(), "Email").empty());
    EXPECT_FALSE(MessageLogHas("Skipping"));
  }
  // The subjects of the messages the peer stored, in the order it got them.
  std::vector<std::string> StoredSubjects() {
    std::vector<std::string> out;
    // Walks msg-0, msg-1, … and stops at the first number with no file. The subject runs from
    // after "Subject: " up to the next '\r', so "Subject: Fire alarm\r\n" gives "Fire alarm".
    for (size_t i = 0;; ++i) {
      const std::string path = Store() + "msg-" + std::to_string(i) + ".eml";
      if (!fs::exists(path)) return out;
      const std::string mail = ReadFile(path);
      const size_t p = mail.find("Subject: ");
      out.push_back(p == std::string::npos ? "" : mail.substr(p + 9, mail.find('\r', p) - p - 9));
    }
  }

  TempDir dir_;
  FaultyFileSystem files_;  // counts the relay's reads
  // The relay's clock starts at the real time and moves only through Advance.
  FixedClock clock_{std::chrono::system_clock::now()};
  // Stays null in RelayCoreTest, so those tests run the relay without a dialer.
  std::unique_ptr<Dialer> dialer_;
  std::unique_ptr<TRelayCore> core_;
};

// A fake nmcli first on PATH: one connection "Dial" that "connection up"
// activates (or fails while the file "fail" exists); every call is logged.
class RelayDialTest : public RelayCoreTest {
 protected:
  // Order matters here: the fake nmcli must be on PATH and QUORMAIL.INI must be written before
  // MakeNmcliDialer and the lazily built core use them. The INI names the entry "Dial" and sets
  // RASTimeout to 3. The script logs each argument list to bin/calls and reports Dial as activated
  // only while bin/up exists.
  void SetUp() override {
    RelayCoreTest::SetUp();
    fs::create_directory(Bin());
    WriteFile(Bin() + "nmcli", R"SH(#!/bin/sh
d="$(dirname "$0")"
echo "$*" >> "$d/calls"
case "$*" in
  "-t -f RUNNING general") echo running ;;
  "-t -f NAME,TYPE,DEVICE,STATE connection show")
    echo "Wired:ethernet::"
    if [ -e "$d/up" ]; then echo "Dial:ppp:ppp0:activated"; else echo "Dial:ppp::"; fi ;;
  "connection up id Dial")
    if [ -e "$d/fail" ]; then echo "Error: no carrier" >&2; exit 4; fi
    touch "$d/up" ;;
  "connection down id Dial") rm -f "$d/up" ;;
  *) exit 2 ;;
esac
)SH");
    // owner_all includes owner execute, which the shell needs to run the script.
    fs::permissions(Bin() + "nmcli", fs::perms::owner_all);
    oldPath_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (Bin() + ":" + oldPath_).c_str(), 1);
    WriteFile(dir_.Path() + "QUORMAIL.INI", "[General]\r\nPhoneBookEntry=Dial\r\nRASTimeout=3\r\n");
    dialer_ = MakeNmcliDialer();
  }
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  std::string Bin() const { return dir_.Path() + "bin/"; }
  // Counts how many times what appears in the call log; the search restarts one byte after each
  // match, so overlapping matches also count.
  int Calls(const std::string& what) {
    int n = 0;
    const std::string calls = ReadFile(Bin() + "calls");
    for (size_t p = calls.find(what); p != std::string::npos; p = calls.find(what, p + 1)) ++n;
    return n;
  }

  std::string oldPath_;
};

// The first tick only starts the dial: status and Busy show nothing is sent until RasConnected.
// After delivery the second row of the listing must show ppp0, because the fake reports the device
// only once bin/up exists.
TEST_F(RelayDialTest, DueMailDialsFirstSendsWhenConnectedAndHangsUpWhenIdle) {
  SmtpPeer peer({"aiosmtpd", Store()});
  ASSERT_NE(peer.Port(), 0);
  WriteSpool("Email-1.TXT", peer.Port(), "Dialled");
  Core().Tick();
  EXPECT_EQ(core_->StatusText(), "Dial Disconnected");
  EXPECT_FALSE(core_->Busy) << "nothing is sent before the connection is up";
  ASSERT_TRUE(ProcessEventsUntil([&] { return core_->RasConnected; }));
  EXPECT_TRUE(MessageLogHas("RAS Connecting to Dial"));
  TickAndDeliver();
  EXPECT_FALSE(fs::exists(Spool() + "Email-1.TXT"));
  EXPECT_EQ(Calls("connection up"), 1);
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return core_->RasRows.size() == 2 && core_->RasRows[1].DeviceName == "ppp0"; }));
  // Idle ticks beyond RASTIMEOUT hang up.
  for (int i = 0; i < 5 && Calls("connection down") == 0; ++i) {
    Core().Tick();
    ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(
      ProcessEventsUntil([&] { return Calls("connection down") == 1 && !core_->RasConnected; }));
}

// With no INI there is no phone book entry, but each tick still lists connections: two ticks give
// two "connection show" calls and no "connection up". Dial's status is empty at first because the
// fake prints "Dial:ppp::".
TEST_F(RelayDialTest, ConnectionsAreListedEveryTickAlsoWithoutAPhoneBookEntry) {
  fs::remove(dir_.Path() + "QUORMAIL.INI");
  Core().Tick();
  ASSERT_TRUE(ProcessEventsUntil([&] { return core_->RasRows.size() == 2; }));
  EXPECT_EQ(core_->RasRows[0].Name, "Wired");
  EXPECT_EQ(core_->RasRows[1].Name, "Dial");
  EXPECT_EQ(core_->RasRows[1].Status, "");
  EXPECT_EQ(core_->StatusText(), "Phonebook entry not defined");
  // Once Dial shows as activated, RasConnected must stay false, since the relay did not bring it
  // up through an entry of its own.
  WriteFile(Bin() + "up", "");  // brought up by somebody else
  Core().Tick();
  ASSERT_TRUE(ProcessEventsUntil([&] { return core_->RasRows[1].Status == "activated"; }));
  EXPECT_FALSE(core_->RasConnected) << "no entry of ours";
  EXPECT_EQ(Calls("connection show"), 2);
  EXPECT_EQ(Calls("connection up"), 0);
}

// bin/fail makes "connection up" exit 4. With RASTimeout=3, the next three ticks must not dial
// again and the fourth does. The spool file's retry count stays "0" because dial failures are not
// counted as delivery attempts.
TEST_F(RelayDialTest, AFailedDialIsLoggedAndRetriedNoFasterThanRasTimeout) {
  WriteFile(Bin() + "fail", "");
  WriteSpool("Email-1.TXT", FreeLocalPort(), "Dial fails");
  Core().Tick();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !core_->RasDialing; }));
  EXPECT_TRUE(MessageLogHas("RAS dial of Dial failed"));
  for (int i = 0; i < 3; ++i) Core().Tick();
  EXPECT_EQ(Calls("connection up"), 1);
  Core().Tick();
  EXPECT_TRUE(ProcessEventsUntil([&] { return Calls("connection up") == 2; }));
  EXPECT_TRUE(fs::exists(Spool() + "Email-1.TXT"));
  EXPECT_EQ(SpoolLines("Email-1.TXT")[ms::kRetryCount], "0") << "no retry is used up by dialling";
}

// The stored message must hold the envelope, each header and the body; ".dotted" appears with a
// single dot in what aiosmtpd stored. The debug log must end with msQuit and then msNone, show
// fd_connect directly followed by fd_write and show only one fd_write, so no write had to wait for
// buffer space.
TEST_F(RelayCoreTest, AiosmtpdReceivesTheMessageOnceAndTheFileIsGone) {
  SmtpPeer peer({"aiosmtpd", Store()});
  ASSERT_NE(peer.Port(), 0) << "python3-aiosmtpd missing?";
  WriteSpool("Email-1.TXT", peer.Port(), "Fire alarm", {"Fire in hall 3", ".dotted"});
  TickAndDeliver();
  EXPECT_FALSE(fs::exists(Spool() + "Email-1.TXT"));
  EXPECT_TRUE(MessageLogHas("Above message sent successfully to mail-relayer."));
  ASSERT_TRUE(WaitUntil([&] { return Files(Store(), "msg-").size() == 1; }));
  const std::string mail = ReadFile(Files(Store(), "msg-")[0]);
  EXPECT_NE(mail.find("MAIL FROM:from@x\r\nRCPT TO:to@x"), std::string::npos) << mail;
  for (const char* header : {"Date: Sat, 12 Dec 2026 10:00:00 +0100", "From: Quorin <from@x>",
                             "Reply-To: reply@x", "To: to@x", "Subject: Fire alarm"})
    EXPECT_NE(mail.find(header), std::string::npos) << header;
  EXPECT_NE(mail.find("\r\n\r\nFire in hall 3\r\n.dotted"), std::string::npos) << mail;
  // The answer to QUIT ends the connection and the dialogue is back at its start.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    const auto states = DebugTexts("MailState changed to ");
    return states.size() >= 2 && states.back() == "MailState changed to msNone";
  }));
  const auto states = DebugTexts("MailState changed to ");
  EXPECT_EQ(states[states.size() - 2], "MailState changed to msQuit");
  // The socket's notices: connected, and with it writable.
  const auto all = DebugTexts("");
  const auto connected =
      std::find(all.begin(), all.end(), "fd_connect #######################################");
  ASSERT_NE(connected, all.end());
  ASSERT_NE(connected + 1, all.end());
  EXPECT_EQ(connected[1], "fd_write");
  EXPECT_EQ(std::count(all.begin(), all.end(), "fd_write"), 1) << "nothing waited for room";
  // Later ticks send nothing more.
  for (int i = 0; i < 3; ++i) Core().Tick();
  QCoreApplication::processEvents();
  EXPECT_EQ(Files(Store(), "msg-").size(), 1u);
}

// FreeLocalPort gives a port nobody listens on, so the first attempt fails and sets the retry
// count to 1. A peer is then started on that same port: at +19 s the file is not yet due and at
// +21 s it is, which places the first retry 20 s out.
TEST_F(RelayCoreTest, ServerDownAtFirstReschedulesThenDeliversOnceWhenDue) {
  const auto port = static_cast<uint16_t>(FreeLocalPort());
  WriteSpool("Email-1.TXT", port, "Down");
  TickAndDeliver();
  auto lines = SpoolLines("Email-1.TXT");
  ASSERT_GE(lines.size(), 20u);
  EXPECT_EQ(lines[ms::kRetryCount], "1");
  EXPECT_TRUE(MessageLogHas("Rescheduling retry 1 at "));

  SmtpPeer peer({"aiosmtpd", Store()}, port);
  ASSERT_EQ(peer.Port(), port);
  Advance(19);
  Core().Tick();
  EXPECT_FALSE(core_->Busy) << "not due before its 20 seconds";
  Advance(2);
  TickAndDeliver();
  EXPECT_FALSE(fs::exists(Spool() + "Email-1.TXT"));
  ASSERT_TRUE(WaitUntil([&] { return Files(Store(), "msg-").size() == 1; }));
}

// The "1" argument makes the peer refuse with a 451, which the test checks by that code. Email-2's
// next try is 10 s ahead, written in days as 10/86400. In the first pass First is refused and
// rescheduled, Second is not due, and Third is sent. After 21 s both remaining files are due and
// go in spool order, giving Third, First, Second.
TEST_F(RelayCoreTest, ARejectedMessageIsRescheduledKeepsItsPlaceAndDoesNotHoldBackTheNext) {
  SmtpPeer peer({"aiosmtpd", Store(), "1"});
  ASSERT_NE(peer.Port(), 0);
  WriteSpool("Email-1.TXT", peer.Port(), "First");
  auto later = SpoolFileLines("127.0.0.1", std::to_string(peer.Port()), "to@x", "Second", {"b"});
  later[ms::kNextTry] = NextTryText(NowDateTime(clock_) + 10.0 / 86400);
  WriteFile(Spool() + "Email-2.TXT", SpoolBytes(later));
  WriteSpool("Email-3.TXT", peer.Port(), "Third");
  SetSpooled("Email-1.TXT", 3);
  SetSpooled("Email-2.TXT", 2);
  SetSpooled("Email-3.TXT", 1);
  TickAndDeliver();
  EXPECT_EQ(SpoolLines("Email-1.TXT")[ms::kRetryCount], "1");
  EXPECT_TRUE(MessageLogHas("451"));
  EXPECT_FALSE(fs::exists(Spool() + "Email-3.TXT")) << "the third went after the refused first";
  // Rewriting Email-1 with its new retry count must keep its modification time, so it stays 1 s
  // older than Email-2 and keeps its place ahead of it.
  EXPECT_EQ(SpooledTime("Email-1.TXT"), SpooledTime("Email-2.TXT") - 1)
      << "the rewrite keeps the time the file was spooled";
  Advance(21);
  TickAndDeliver();
  ASSERT_TRUE(WaitUntil([&] { return StoredSubjects().size() == 3; }));
  EXPECT_EQ(StoredSubjects(), (std::vector<std::string>{"Third", "First", "Second"}));
  EXPECT_TRUE(Files(Spool(), "Email").empty());
}

// The "pieces" peer answers in fragments, with multi-line replies and bare LF line ends. The lone
// "." body line must arrive as "..".
TEST_F(RelayCoreTest, ReplyInPiecesMultiLineAndBareLfIsDelivered) {
  SmtpPeer peer({"pieces", Store()});
  ASSERT_NE(peer.Port(), 0);
  WriteSpool("Email-1.TXT", peer.Port(), "Pieces", {".", "x"});
  TickAndDeliver();
  EXPECT_FALSE(fs::exists(Spool() + "Email-1.TXT"));
  ASSERT_TRUE(WaitUntil([&] { return Files(Store(), "msg-").size() == 1; }));
  EXPECT_NE(ReadFile(Files(Store(), "msg-")[0]).find("\r\n..\r\nx\r\n"), std::string::npos);
}

TEST_F(RelayCoreTest, ADroppedConnectionAfterDataReschedules) {
  SmtpPeer peer({"drop", Store()});
  ASSERT_NE(peer.Port(), 0);
  WriteSpool("Email-1.TXT", peer.Port(), "Drop");
  TickAndDeliver();
  EXPECT_EQ(SpoolLines("Email-1.TXT")[ms::kRetryCount], "1");
}

// The "nogreet" peer accepts the connection but never greets. Busy must hold through the starting
// tick and kDeliveryTimeoutTicks more; the tick after that ends the attempt, logs "Timeout",
// returns the dialogue to msNone and reschedules the file.
TEST_F(RelayCoreTest, ASilentServerTimesOutOnTheSixteenthTick) {
  SmtpPeer peer({"nogreet"});
  ASSERT_NE(peer.Port(), 0);
  WriteSpool("Email-1.TXT", peer.Port(), "Silent");
  Core().Tick();
  ASSERT_TRUE(core_->Busy);
  for (int i = 0; i < TRelayCore::kDeliveryTimeoutTicks; ++i) {
    QCoreApplication::processEvents();
    Core().Tick();
    ASSERT_TRUE(core_->Busy) << i;
  }
  Core().Tick();
  EXPECT_FALSE(core_->Busy);
  const auto ends = DebugTexts("");
  const auto timeout = std::find(ends.begin(), ends.end(), "Timeout");
  ASSERT_NE(timeout, ends.end());
  EXPECT_NE(std::find(timeout, ends.end(), "MailState changed to msNone"), ends.end());
  EXPECT_EQ(SpoolLines("Email-1.TXT")[ms::kRetryCount], "1");
}

TEST_F(RelayCoreTest, AnUnknownHostIsLoggedInBothLogsAndRescheduled) {
  // A name the resolver refuses before asking anybody: nothing leaves the machine.
  auto lines = SpoolFileLines("no_such_host!", "25", "to@x", "Nowhere", {"b"});
  WriteFile(Spool() + "Email-1.TXT", SpoolBytes(lines));
  Core().Tick();
  // Busy is already false after this one tick with no event processing, so the lookup failure is
  // handled within Tick itself.
  EXPECT_FALSE(core_->Busy);
  EXPECT_TRUE(MessageLogHas("Can't find host: no_such_host!"));
  EXPECT_EQ(DebugTexts("Host not found: "),
            std::vector<std::string>{"Host not found: no_such_host!"});
  EXPECT_EQ(SpoolLines("Email-1.TXT")[ms::kRetryCount], "1");
}

// With the retry count already at 12, the next failed attempt on a port nobody listens on deletes
// the file instead of rescheduling it.
TEST_F(RelayCoreTest, RetriesExhaustedDeletesTheFile) {
  WriteFile(Spool() + "Email-1.TXT", [&] {
    auto l = SpoolFileLines("127.0.0.1", std::to_string(FreeLocalPort()), "to@x", "S", {"b"});
    l[ms::kRetryCount] = "12";
    return SpoolBytes(l);
  }());
  TickAndDeliver();
  EXPECT_FALSE(fs::exists(Spool() + "Email-1.TXT"));
  EXPECT_TRUE(MessageLogHas("Retries exhausted, deleting file " + Spool() + "Email-1.TXT"));
}

// Sets or clears the immutable flag of a directory, so that nothing in it
// can be deleted, not even by root; false where the file system or the
// rights do not allow it.
bool SetImmutable(const std::string& dir, bool on) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first so that only the immutable bit changes; the descriptor is
  // closed whether either ioctl worked or not.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// With the spool directory immutable, the send succeeds but the file cannot be removed afterwards.
// Three more full delivery rounds must leave the peer holding one message, and the file's name
// must appear in the message log.
TEST_F(RelayCoreTest, ASentFileThatCannotBeDeletedIsNotSentAgain) {
  SmtpPeer peer({"aiosmtpd", Store()});
  ASSERT_NE(peer.Port(), 0);
  WriteSpool("Email-1.TXT", peer.Port(), "Kept");
  if (!SetImmutable(Spool(), true))
    GTEST_SKIP() << "an undeletable file needs root and a file system with the immutable flag";
  // The destructor clears the flag even when an ASSERT ends the test early, so the temporary
  // directory can still be removed.
  struct Undo {
    std::string dir;
    ~Undo() { SetImmutable(dir, false); }
  } undo{Spool()};
  TickAndDeliver();
  ASSERT_TRUE(WaitUntil([&] { return Files(Store(), "msg-").size() == 1; }));
  EXPECT_TRUE(fs::exists(Spool() + "Email-1.TXT"));
  for (int i = 0; i < 3; ++i) TickAndDeliver();
  EXPECT_EQ(Files(Store(), "msg-").size(), 1u) << "the message went out again";
  EXPECT_TRUE(MessageLogHas("Email-1.TXT"));
}

// Nobody listens on the port and the immutable directory stops the rescheduling rewrite. The 300
// ms of events with no tick must not start another connection, and the next tick must try exactly
// once more.
TEST_F(RelayCoreTest, AFailedFileThatCannotBeRescheduledIsTriedOncePerScan) {
  WriteSpool("Email-1.TXT", static_cast<uint16_t>(FreeLocalPort()), "Refused");
  if (!SetImmutable(Spool(), true))
    GTEST_SKIP() << "an unwritable spool needs root and a file system with the immutable flag";
  struct Undo {
    std::string dir;
    ~Undo() { SetImmutable(dir, false); }
  } undo{Spool()};
  TickAndDeliver();
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(DebugTexts("Connecting to ").size(), 1u);
  TickAndDeliver();
  EXPECT_EQ(DebugTexts("Connecting to ").size(), 2u);
}

// A directory, a FIFO, an oversized file, binary junk and a dot-named .tmp file sit next to one
// good file. Only the good one is sent, the large and junk files are each logged once as skipped,
// and the .tmp file is left alone.
TEST_F(RelayCoreTest, JunkInTheSpoolIsSkippedOnceLoggedAndTheGoodFileGoes) {
  SmtpPeer peer({"aiosmtpd", Store()});
  ASSERT_NE(peer.Port(), 0);
  fs::create_directory(Spool() + "A-dir");
  ASSERT_EQ(::mkfifo((Spool() + "B-fifo").c_str(), 0600), 0);
  WriteLargeFile("C-large.TXT");
  // Junk with a body count in line 18 beyond any spool file.
  WriteFile(Spool() + "D-junk.TXT",
            std::string("\x01\x02junk\n\0", 8) + std::string(18, '\r') + "2000000000\r");
  WriteFile(Spool() + ".Email-0.TXT.tmp", "half a file");
  WriteSpool("F-good.TXT", peer.Port(), "Good");
  TickAndDeliver();
  EXPECT_FALSE(fs::exists(Spool() + "F-good.TXT"));
  for (const char* name : {"C-large.TXT", "D-junk.TXT"})
    EXPECT_TRUE(MessageLogHas("Skipping spool file " + Spool() + name)) << name;
  // Three more ticks must not grow the message log, so a skipped file is reported only the first
  // time.
  const size_t lines = core_->MessageLog.Lines().size();
  for (int i = 0; i < 3; ++i) Core().Tick();
  EXPECT_EQ(core_->MessageLog.Lines().size(), lines) << "each junk file is reported once";
  EXPECT_TRUE(fs::exists(Spool() + ".Email-0.TXT.tmp"));
  ASSERT_TRUE(WaitUntil([&] { return Files(Store(), "msg-").size() == 1; }));
}

TEST_F(RelayCoreTest, ARefusedFileIsReadAgainOnlyWhenItChanges) {
  WriteLargeFile("Email-1.TXT");
  WriteFile(Spool() + "Email-2.TXT", std::string(ms::kHeaderLines - 1, '\r') + "2000000000\r");
  using Op = FaultyFileSystem::Op;
  for (int i = 0; i < 3; ++i) Core().Tick();
  // FaultyFileSystem counts reads per file name: the oversized file must be turned away without
  // any pread, while Email-2, header lines followed by a huge body count, is read and refused.
  EXPECT_EQ(files_.Calls(Op::Pread, "Email-1.TXT"), 0) << "too large to read at all";
  const int reads = files_.Calls(Op::Pread, "Email-2.TXT");
  EXPECT_GT(reads, 0);
  for (int i = 0; i < 3; ++i) Core().Tick();
  EXPECT_EQ(files_.Calls(Op::Pread, "Email-2.TXT"), reads) << "unchanged: not read again";

  // Changed, in size or time, it is read again.
  WriteFile(Spool() + "Email-2.TXT", std::string(ms::kHeaderLines - 1, '\r') + "2000000001\r");
  Core().Tick();
  EXPECT_GT(files_.Calls(Op::Pread, "Email-2.TXT"), reads);
  const int afterChange = files_.Calls(Op::Pread, "Email-2.TXT");
  // Only the time changes here, moved 60 s back; that alone must make the relay read the file
  // again.
  SetSpooled("Email-2.TXT", 60);
  Core().Tick();
  EXPECT_GT(files_.Calls(Op::Pread, "Email-2.TXT"), afterChange);
  EXPECT_TRUE(fs::exists(Spool() + "Email-1.TXT"));
  EXPECT_TRUE(fs::exists(Spool() + "Email-2.TXT"));
}

TEST_F(RelayCoreTest, AShortSpoolFileIsSentWithEmptyLinesForTheMissingOnes) {
  SmtpPeer peer({"aiosmtpd", Store()});
  ASSERT_NE(peer.Port(), 0);
  const auto full =
      SpoolFileLines("127.0.0.1", std::to_string(peer.Port()), "to@x", "No body", {"b"});
  // Up to the subject: no date, retry fields or body.
  const std::vector<std::string> upToSubject(full.begin(), full.begin() + ms::kSubject + 1);
  std::string bytes = SpoolBytes(upToSubject);
  bytes.resize(bytes.size() - 2);  // the last line without its line end
  // Three body lines promised, one there.
  auto shortBody =
      SpoolFileLines("127.0.0.1", std::to_string(peer.Port()), "to@x", "Short body", {"first"});
  // Three body lines are promised and one is present; the two missing ones must be sent as empty
  // lines, which is the "\r\n\r\n\r\n" checked below.
  shortBody[ms::kBodyLineCount] = "3";
  DeliverTwo(bytes, SpoolBytes(shortBody), {"No body", "Short body"});
  const std::string second = ReadFile(Store() + "msg-1.eml");
  EXPECT_NE(second.find("\r\n\r\nfirst\r\n\r\n\r\n"), std::string::npos) << second;
}

// An empty next-try line and a non-numeric retry count must not hold the files back: both go in
// the first tick.
TEST_F(RelayCoreTest, AnEmptyNextTryAndAJunkRetryCountAreDeliveredAtOnce) {
  SmtpPeer peer({"aiosmtpd", Store()});
  ASSERT_NE(peer.Port(), 0);
  auto noNextTry = SpoolFileLines("127.0.0.1", std::to_string(peer.Port()), "to@x", "Empty", {"b"});
  noNextTry[ms::kNextTry] = "";
  auto junkCount = SpoolFileLines("127.0.0.1", std::to_string(peer.Port()), "to@x", "Junk", {"b"});
  junkCount[ms::kRetryCount] = "many";
  DeliverTwo(SpoolBytes(noNextTry), SpoolBytes(junkCount), {"Empty", "Junk"});
}

// An unparsable next try counts as a failed attempt: the retry count becomes 1, the next-try line
// is rewritten to a value ParseNextTry accepts, and the bad value is quoted in the log. After 21 s
// the file is due and sent.
TEST_F(RelayCoreTest, AJunkNextTryCountsAsAFailedAttemptAndGoesByTheSchedule) {
  SmtpPeer peer({"aiosmtpd", Store()});
  ASSERT_NE(peer.Port(), 0);
  auto lines = SpoolFileLines("127.0.0.1", std::to_string(peer.Port()), "to@x", "Soon", {"b"});
  lines[ms::kNextTry] = "soon";
  WriteFile(Spool() + "Email-1.TXT", SpoolBytes(lines));
  TickAndDeliver();
  const auto rewritten = SpoolLines("Email-1.TXT");
  ASSERT_GE(rewritten.size(), 20u);
  EXPECT_EQ(rewritten[ms::kRetryCount], "1");
  TDateTime next = 0;
  EXPECT_TRUE(ParseNextTry(rewritten[ms::kNextTry], next)) << rewritten[ms::kNextTry];
  EXPECT_TRUE(MessageLogHas("('soon')"));
  Advance(21);
  TickAndDeliver();
  ASSERT_TRUE(WaitUntil([&] { return StoredSubjects().size() == 1; }));
  EXPECT_FALSE(fs::exists(Spool() + "Email-1.TXT"));
}

// The writer names its files "Email-<random>-<random>-<sequence>.TXT": the
// files of a burst go at once, one connection each, in the order they were
// spooled, not in the order of their random names.
TEST_F(RelayCoreTest, ABurstGoesOutAtOnceInTheOrderItWasSpooled) {
  SmtpPeer peer({"aiosmtpd", Store()});
  ASSERT_NE(peer.Port(), 0);
  // Each file gets its own name as subject, so the stored order shows the order in which they were
  // sent.
  struct Spooled {
    const char* name;
    int secondsAgo;
  };
  // One second of the file system's clock holds sequences 7 to 9 and a file
  // another program wrote; a writer started later began again at 2.
  const Spooled files[] = {{"Email-0500-4-2.TXT", 1},
                           {"Email-1000-3-9.TXT", 2},
                           {"Alarm.TXT", 2},
                           {"Email-5000-2-8.TXT", 2},
                           {"Email-9000-1-7.TXT", 2}};
  // Every file is written now and then given its spool time, so the real write order plays no
  // part.
  for (const Spooled& f : files) {
    WriteSpool(f.name, peer.Port(), f.name);
    SetSpooled(f.name, f.secondsAgo);
  }
  Core().Tick();
  ASSERT_TRUE(ProcessEventsUntil([&] { return StoredSubjects().size() == 5; }))
      << "one tick sends the whole burst";
  // The 2-seconds-old group goes first, its Email files by sequence 7, 8, 9 with Alarm.TXT after
  // them, and then the newer file with sequence 2, whatever its name.
  EXPECT_EQ(StoredSubjects(),
            (std::vector<std::string>{"Email-9000-1-7.TXT", "Email-5000-2-8.TXT",
                                      "Email-1000-3-9.TXT", "Alarm.TXT", "Email-0500-4-2.TXT"}));
  EXPECT_EQ(DebugTexts("Connecting to ").size(), 5u) << "one connection per message";
}

// The spool is removed before the first Core(), so Start reports it. Five ticks add exactly one
// debug line between them.
TEST_F(RelayCoreTest, MissingSpoolDirectoryIsReportedAtStartAndOnceWhileItLasts) {
  fs::remove(Spool());
  Core();
  EXPECT_TRUE(MessageLogHas("Error: Directory " + dir_.Path() + "OUT-MAIL not found"));
  const size_t before = core_->DebugLog.Lines().size();
  for (int i = 0; i < 5; ++i) Core().Tick();
  EXPECT_EQ(core_->DebugLog.Lines().size(), before + 1);
}

// Counts are taken after Start, so only what the ticks log is compared.
TEST_F(RelayCoreTest, AnEmptySpoolLogsNothing) {
  Core();
  const size_t m = core_->MessageLog.Lines().size(), d = core_->DebugLog.Lines().size();
  for (int i = 0; i < 3; ++i) Core().Tick();
  EXPECT_EQ(core_->MessageLog.Lines().size(), m);
  EXPECT_EQ(core_->DebugLog.Lines().size(), d);
}

TEST_F(RelayCoreTest, BaseDirectoryKeepsItsCaseAndLogsHoldTwoHundredLines) {
  Core();
  EXPECT_EQ(core_->BaseDir, dir_.Path());
  for (int i = 0; i < 250; ++i) core_->DebugLog.Add("line " + std::to_string(i));
  EXPECT_EQ(core_->DebugLog.Lines().size(), 200u);
  EXPECT_NE(core_->DebugLog.Lines().front().find("line 50"), std::string::npos);
}

}  // namespace
}  // namespace quorin
