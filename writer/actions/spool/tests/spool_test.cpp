// The mail and SMS spools and their jobs, writing into a temporary channel
// directory, with the clocks and random numbers in the test's hand.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "common/mailspool.h"
#include "common/testsupport/qt_test_app.h"
#include "common/text.h"
#include "common/utils.h"
#include "common/xmldoc.h"
#include "platform/programs.h"
#include "platform/titleregistry.h"
#include "writer/actions/spool/spoolfiles.h"
#include "writer/actions/spool/spooljobs.h"
#include "writer/filters/filterarr.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
namespace ms = mailspool;
using namespace quorin::testing;
using std::chrono::milliseconds;
using std::chrono::minutes;

// Only regular file names, sorted. The error_code overload does not throw, so a missing directory
// gives an empty list.
std::vector<std::string> SortedFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Splits on CR LF and fails the test if anything follows the last CR LF.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
    lines.push_back(text.substr(start, p - start));
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

class SpoolTest : public ::testing::Test {
 protected:
  SpoolTest() {
    Restart();
    email_.SmtpServer = "mx.example";
    email_.FromAddress = "quorin@example";
    email_.ReplyTo = "ops@example";
  }

  // A stop of the writer and a start of the next one: the spools go and new
  // ones come (jobs of the old ones must not be used after it).
  void Restart() {
    // The old spools are destroyed before the new ones are made, so anything the stop writes is on
    // disk when the new ones start.
    spools_.reset();
    mono_ += std::chrono::seconds(1);  // the sequence of mail names goes on from the tick count
    TSpoolServices s;
    s.DataDir = dir_.Path();
    s.ErrorLogFile = dir_.File("WRIERROR.TXT");
    s.SettingsPath = [this] { return dir_.Path() + "QUORIN.XML"; };
    s.Email = [this] { return email_; };
    s.SmsEnabled = [this] { return smsEnabled_; };
    s.LogMessage = [this](const std::string& l) { logged_.push_back(l); };
    s.WallClock = &wall_;
    s.Monotonic = [this] { return mono_; };
    // Scripted numbers: queued values are taken in order, 7 is used once the queue is empty, and
    // each is reduced modulo bound.
    s.Random = [this](uint32_t bound) {
      uint32_t v = 7;
      if (!random_.empty()) {
        v = random_.front();
        random_.pop_front();
      }
      return v % bound;
    };
    spools_ = std::make_unique<TSpoolJobs>(std::move(s));
  }

  // Group 4 is the default for both job helpers; tests set another ColorNo when groups must not
  // share counts.
  std::unique_ptr<TPJSendMail> MailJob(const std::string& address, int minimumTime) {
    auto job = std::make_unique<TPJSendMail>(*spools_);
    job->SetNewJobDefaults();
    job->EmailAddress = address;
    job->MinimumTime = minimumTime;
    job->ColorNo = 4;
    return job;
  }
  std::unique_ptr<TPJSMSSend> SmsJob(const std::string& number, int minimumTime) {
    auto job = std::make_unique<TPJSMSSend>(*spools_);
    job->SetNewJobDefaults();
    job->SMSNumber = number;
    job->MinimumTime = minimumTime;
    job->ColorNo = 4;
    return job;
  }
  // TPJSMSSend sends Text, not the line, so both are set.
  void RunSms(TPJSMSSend& job, const std::string& line) {
    job.Text = line;
    job.Process(0, 0, line);
  }
  std::string MailDir() const { return dir_.Path() + "OUT-MAIL/"; }
  std::string SmsDir() const { return dir_.Path() + "OUT-SMS/"; }
  // Bodies of the mail files in the order they were written (by sequence).
  std::vector<std::vector<std::string>> Mails() const {
    std::vector<std::pair<long, std::vector<std::string>>> byseq;
    for (const std::string& name : SortedFiles(MailDir())) {
      if (name.rfind("Email-", 0) != 0) continue;
      // The sequence is the part after the last dash; stol stops at ".TXT", so "Email-1-2-123.TXT"
      // gives 123.
      const size_t dash = name.rfind('-');
      byseq.push_back({std::stol(name.substr(dash + 1)), SplitCrLf(ReadFile(MailDir() + name))});
    }
    std::sort(byseq.begin(), byseq.end());
    std::vector<std::vector<std::string>> out;
    for (auto& p : byseq) out.push_back(std::move(p.second));
    return out;
  }

  TempDir dir_;
  TEmailSettings email_;
  bool smsEnabled_ = true;
  std::vector<std::string> logged_;
  // Both clocks stay where they are unless a test moves them, so intervals depend only on the
  // test's steps.
  FixedClock wall_{std::chrono::system_clock::now()};
  SpoolMonotonicTime mono_{std::chrono::hours(1000)};
  std::deque<uint32_t> random_;
  std::unique_ptr<TSpoolJobs> spools_;
};

TEST_F(SpoolTest, MailFileHoldsTheTwentyLinesTheRelayReads) {
  auto job = MailJob("alarm@example", 0);
  job->Process(0, 1, "FIRE ALARM zone 3");
  const auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  const auto& l = mails[0];
  ASSERT_EQ(l.size(), 20u);
  // The indexes are line positions from the mailspool constants; the assert above makes sure all
  // 20 CR LF lines exist.
  EXPECT_EQ(l[ms::kSettingsPath], dir_.Path() + "QUORIN.XML");
  EXPECT_EQ(l[ms::kSmtpServer], "mx.example");
  EXPECT_EQ(l[ms::kSmtpPort], "25");
  EXPECT_EQ(l[ms::kSenderName], "Quorin");
  EXPECT_EQ(l[ms::kSenderAddress], "quorin@example");
  EXPECT_EQ(l[ms::kReplyTo], "ops@example");
  EXPECT_EQ(l[ms::kOrganisation], "Tessmar");
  EXPECT_EQ(l[ms::kProgram], "Quorin writer ver. 6.99");
  EXPECT_EQ(l[ms::kRecipient], "alarm@example");
  // The new-job defaults set SubjectContainLine, so the line becomes the subject.
  EXPECT_EQ(l[ms::kSubject], "FIRE ALARM zone 3");
  EXPECT_EQ(l[ms::kDate], Rfc822DateText(NowDateTime(wall_)));
  EXPECT_EQ(l[ms::kRetryCount], "0");
  EXPECT_EQ(l[ms::kNextTry], "0");
  EXPECT_EQ(l[ms::kBodyLineCount], "1");
  EXPECT_EQ(l[ms::kFirstBodyLine], "FIRE ALARM zone 3");
  const std::string name = SortedFiles(MailDir())[0];
  EXPECT_TRUE(name.rfind("Email-", 0) == 0 && name.ends_with(".TXT")) << name;
}

TEST_F(SpoolTest, LineTextCannotForgeSpoolLinesOrCommands) {
  auto job = MailJob("a@x\r\nRCPT TO:<evil@x>", 0);
  job->SubjectContainLine = false;
  job->Subject = "S\rQUIT";
  // The explicit length 15 keeps the embedded NUL and the "x" after it in the string.
  job->Process(0, 1, std::string("line\r\n.\r\nMAIL\0x", 15));
  const auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  ASSERT_EQ(mails[0].size(), 20u);
  // Each CR, LF and NUL becomes one blank, so no text can start a line of its own.
  EXPECT_EQ(mails[0][ms::kRecipient], "a@x  RCPT TO:<evil@x>");
  EXPECT_EQ(mails[0][ms::kSubject], "S QUIT");
  EXPECT_EQ(mails[0][ms::kFirstBodyLine], "line  .  MAIL x");
}

TEST_F(SpoolTest, IntervalSuppressesAndTheNextMailCarriesTheRepeatCount) {
  auto job = MailJob("a@x", 5);
  job->Process(0, 1, "one");
  mono_ += minutes(1);
  job->Process(0, 1, "two");
  mono_ += minutes(1);
  job->Process(0, 1, "three");
  EXPECT_EQ(Mails().size(), 1u);
  mono_ += minutes(3);  // exactly five minutes after the first: passes
  job->Process(0, 1, "four");
  const auto mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  // "two" and "three" were held back, so the counter is 3 at "four" and shows +2.
  EXPECT_EQ(mails[1][ms::kFirstBodyLine], "four#(+2)");
  EXPECT_EQ(mails[1][ms::kSubject], "four#(+2)");
}

TEST_F(SpoolTest, AClockSetBackDoesNotHoldBackMail) {
  auto job = MailJob("a@x", 5);
  job->Process(0, 1, "one");
  wall_.Set(wall_.Now() - std::chrono::hours(5));
  // The interval runs on the monotonic clock, so five minutes pass there even though the wall
  // clock went back five hours.
  mono_ += minutes(5);
  job->Process(0, 1, "two");
  EXPECT_EQ(Mails().size(), 2u);
}

TEST_F(SpoolTest, ExtraAddressesAreSeparateMailsOfTheSameGroup) {
  auto job = MailJob("a@x", 0);
  // The empty extra address is skipped, which leaves three mails.
  job->ExtraAddresses = {"b@x", "", "c@x"};
  job->Process(0, 1, "line");
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[2][ms::kRecipient], "c@x");

  fs::remove_all(MailDir());
  auto limited = MailJob("a@x", 5);
  // Group 9 keeps this job apart from the counts of group 4 above.
  limited->ColorNo = 9;
  limited->ExtraAddresses = {"b@x", "c@x"};
  limited->Process(0, 1, "line");
  mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0][ms::kRecipient], "a@x");
  mono_ += minutes(5);
  limited->Process(0, 1, "again");
  // Both extras of the first call were held back by the 5-minute interval, so the next mail counts
  // 2.
  EXPECT_EQ(Mails()[1][ms::kFirstBodyLine], "again#(+2)");
}

TEST_F(SpoolTest, CutAndInsertTable) {
  struct Case {
    int32_t cutFrom, cutTo;
    bool subjectIsLine;
    std::string subject, insert;
    int32_t pos;
    std::string wantSubject, wantBody;
  };
  const std::string line = "ABCDEFGHIJ";
  const Case cases[] = {
      {1, 80, true, "", "", 0, "ABCDEFGHIJ", "ABCDEFGHIJ"},
      {255, 3, true, "", "", 0, "ABC", "ABC"},
      {1, 0, true, "", "", 0, "A", "A"},
      {3, 5, true, "", "", 0, "CDE", "CDE"},
      {1, 300, false, "Subj", "", 0, "Subj", "ABCDEFGHIJ"},
      {1, 80, true, "", ">>", 1, ">>ABCDEFGHIJ", ">>ABCDEFGHIJ"},
      {1, 80, false, "Subj", ">>", 1, ">>Subj", "ABCDEFGHIJ"},
      {1, 80, false, "Subj5", "X", 20, "Subj5" + std::string(14, ' ') + "X", "ABCDEFGHIJ"},
  };
  uint8_t group = 1;
  for (const Case& c : cases) {
    fs::remove_all(MailDir());
    auto job = MailJob("a@x", 0);
    // Each case gets its own group, so no interval or repeat count carries over between cases.
    job->ColorNo = group++;
    job->CutFrom = c.cutFrom;
    job->CutTo = c.cutTo;
    job->SubjectContainLine = c.subjectIsLine;
    job->Subject = c.subject;
    job->InsertText = c.insert;
    job->InsertPos = c.pos;
    job->Process(0, 1, line);
    const auto mails = Mails();
    ASSERT_EQ(mails.size(), 1u) << c.cutFrom << "-" << c.cutTo;
    EXPECT_EQ(mails[0][ms::kSubject], c.wantSubject) << c.cutFrom << "-" << c.cutTo;
    EXPECT_EQ(mails[0][ms::kFirstBodyLine], c.wantBody) << c.cutFrom << "-" << c.cutTo;
  }
}

TEST_F(SpoolTest, AnInsertPositionBeyondTheWindowsRangeIsHeldAtItsLargest) {
  // A settings document may hold any number; padding to it would take
  // gigabytes for one line.
  auto job = MailJob("a@x", 0);
  job->SubjectContainLine = false;
  job->Subject = "S";
  job->InsertText = "X";
  // Clamped to 32700: "S" plus 32698 blanks plus "X" is 32700 characters.
  job->InsertPos = 10000000;
  job->Process(0, 1, "line");
  const auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  const std::string& subject = mails[0][ms::kSubject];
  EXPECT_EQ(subject.size(), static_cast<size_t>(kMaxInsertPos));
  EXPECT_TRUE(subject == "S" + std::string(kMaxInsertPos - 2, ' ') + "X");
}

TEST_F(SpoolTest, FiftyWaitingFilesStopTheSpoolAndDirectoriesDoNotCount) {
  fs::create_directory(MailDir());
  // 49 plain files; the subdirectory and the hidden file below must not count toward the limit.
  for (int i = 0; i < 49; ++i) WriteFile(MailDir() + "w" + std::to_string(i), "x");
  fs::create_directory(MailDir() + "sub");
  WriteFile(MailDir() + ".hidden.part", "x");
  auto job = MailJob("a@x", 0);
  job->Process(0, 1, "49 waiting: written");
  EXPECT_EQ(SortedFiles(MailDir()).size(), 51u);  // 49 + the new one + the hidden one
  // Now 50 plain files are counted, so this mail is held back but counted.
  job->Process(0, 1, "50 waiting: lost");
  EXPECT_EQ(SortedFiles(MailDir()).size(), 51u);
  for (int i = 0; i < 49; ++i) fs::remove(MailDir() + "w" + std::to_string(i));
  job->Process(0, 1, "drained");
  const auto mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  // The mail held back by the full spool is counted: "#(+1)".
  EXPECT_EQ(mails[1][ms::kFirstBodyLine], "drained#(+1)");
}

// Alarms the full spool left out are counted into the next message of their
// group even when the writer stops in between: a stop keeps the counts, the
// first message of each group after the restart carries them, and no later
// one (nor a kill after that message) tells them again. A run that mails
// nothing leaves them as they are.
TEST_F(SpoolTest, CountsLeftOutAtAStopAreCarriedByTheFirstMailAfterTheRestart) {
  {
    auto fire = MailJob("a@x", 0);
    auto door = MailJob("b@x", 5);
    door->ColorNo = 7;
    // The spool fills at 50 fire mails, so 250 fire lines and both door lines are held back and
    // counted.
    for (int i = 0; i < 300; ++i) fire->Process(0, 1, "fire " + std::to_string(i));
    door->Process(0, 1, "door");
    door->Process(0, 1, "door");
  }
  ASSERT_EQ(Mails().size(), 50u);
  Restart();
  const std::string kept = spools_->Mail.CountsPath();
  EXPECT_TRUE(fs::exists(kept)) << "the stop keeps the counts";
  Restart();  // a run without an alarm
  // The relay sends what waits.
  for (const std::string& name : SortedFiles(MailDir()))
    if (!ms::IsHiddenName(name)) fs::remove(MailDir() + name);

  auto fire = MailJob("a@x", 0);
  auto door = MailJob("b@x", 5);
  door->ColorNo = 7;
  fire->Process(0, 1, "fire again");
  door->Process(0, 1, "door shut");
  EXPECT_FALSE(fs::exists(kept)) << "taken at the first mail, so a kill cannot tell them twice";
  fire->Process(0, 1, "fire once more");
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 3u);
  // 250 is the 300 fire lines minus the 50 that were written.
  EXPECT_EQ(mails[0][ms::kFirstBodyLine], "fire again#(+250)");
  EXPECT_EQ(mails[1][ms::kFirstBodyLine], "door shut#(+2)");
  EXPECT_EQ(mails[2][ms::kFirstBodyLine], "fire once more");

  // Nothing left out: the next run starts without counts.
  Restart();
  EXPECT_FALSE(fs::exists(kept));
  auto after = MailJob("a@x", 0);
  after->Process(0, 1, "next run");
  mails = Mails();
  ASSERT_EQ(mails.size(), 4u);
  EXPECT_EQ(mails[3][ms::kFirstBodyLine], "next run");
  // The whole sequence logged no error.
  EXPECT_FALSE(fs::exists(dir_.File("WRIERROR.TXT")));
}

// A counts file that is no such file is set aside and said in the log; the
// next mail carries no count from it.
TEST_F(SpoolTest, DamagedKeptCountsAreSetAsideAndCarryNothing) {
  // Damaged forms: wrong header, missing line end, text count, zero, group 256 beyond the 0..255
  // groups, a count above kMaxCounter, and the wrong Type.
  const std::string head = "quorin port state 1\nType=MAILCOUNTS\n";
  for (const std::string& damaged :
       {std::string("something else\n"), head + "4=25", head + "4=abc\n", head + "4=0\n",
        head + "256=3\n", head + "4=2000000001\n",
        std::string("quorin port state 1\nType=MAIL\n4=3\n")}) {
    SCOPED_TRACE(damaged);
    // Fresh spools in each round, so each damaged file meets spools that have not read counts yet.
    Restart();
    fs::remove_all(MailDir());
    fs::remove(dir_.File("WRIERROR.TXT"));
    ASSERT_TRUE(EnsureSpoolDir(MailDir()));
    const std::string kept = spools_->Mail.CountsPath();
    WriteFile(kept, damaged);
    auto job = MailJob("a@x", 0);
    job->Process(0, 1, "alarm");
    const auto mails = Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0][ms::kFirstBodyLine], "alarm");
    EXPECT_FALSE(fs::exists(kept));
    // The damaged file is moved aside whole under the ".DAMAGED" suffix.
    EXPECT_EQ(ReadFile(kept + ".DAMAGED"), damaged);
    const std::string log = ReadFile(dir_.File("WRIERROR.TXT"));
    EXPECT_NE(log.find("The mail counts " + kept), std::string::npos) << log;
    EXPECT_NE(log.find("no counts from before the stop"), std::string::npos) << log;
  }
}

// What a kill in the middle of writing a spool file leaves is named so that
// the next start knows it for the spools' own.
TEST(SpoolFiles, AKillWhileWritingLeavesOnlyATemporaryOfTheSpoolsFamily) {
  TempDir dir;
  const std::string spool = dir.File("OUT-MAIL/");
  ASSERT_TRUE(EnsureSpoolDir(spool));
  auto hidden = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(spool, ec))
      if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
  };
  // The kill may fall between two files; a few rounds catch one half written.
  std::vector<std::string> left;
  for (int round = 0; round < 20 && left.empty(); ++round) {
    // The child writes and removes 1 MiB spool files without end, while the parent kills it once a
    // hidden temporary appears.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string data(1 << 20, 'x');
      for (int i = 0;; ++i) {
        std::string path, errorText;
        const auto nameFor = [i](int) { return "Email-1-2-" + std::to_string(i) + ".TXT"; };
        // _exit leaves the child without running the exit handlers it shares with the parent test
        // process.
        if (!WriteSpoolFileExclusive(spool, nameFor, data, path, errorText)) ::_exit(1);
        ::unlink(path.c_str());
      }
    }
    // A zero poll interval checks as fast as possible, to catch a file while it is half written.
    WaitUntil([&] { return !hidden().empty(); }, std::chrono::seconds(10),
              std::chrono::milliseconds(0));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writing child ended by itself";
    left = hidden();
  }
  ASSERT_FALSE(left.empty()) << "no kill caught a file half written";
  // Every leftover hidden name must start with "." plus the spool temporary tag.
  for (const std::string& name : left)
    EXPECT_TRUE(name.starts_with("." + std::string(ms::kSpoolTempTag))) << name;
}

TEST_F(SpoolTest, ANewMailNeverReplacesAWaitingFile) {
  // The random numbers make the same name twice; the second draw differs.
  auto job = MailJob("a@x", 0);
  random_ = {11, 22, 11, 22, 33, 44};
  job->Process(0, 1, "first");
  const std::string first = SortedFiles(MailDir())[0];
  // Predicts the next name from the current sequence plus one and occupies it with a foreign file.
  const std::string taken =
      first.substr(0, first.rfind('-') + 1) + std::to_string(spools_->Mail.MailSeq() + 1) + ".TXT";
  WriteFile(MailDir() + taken, "someone else's");
  job->Process(0, 1, "second");
  EXPECT_EQ(ReadFile(MailDir() + taken), "someone else's");
  // Three files: the first mail, the foreign file left untouched, and the second mail under
  // another name.
  EXPECT_EQ(SortedFiles(MailDir()).size(), 3u);
}

TEST_F(SpoolTest, OnlyWhenSmsEnabledAndEmptyAddressOrMessageWriteNothing) {
  auto job = MailJob("a@x", 0);
  job->OnlyWhenSMSEnabled = true;
  smsEnabled_ = false;
  // OnlyWhenSMSEnabled with SMS off writes nothing.
  job->Process(0, 1, "line");
  auto none = MailJob("", 0);
  // An empty address returns before any spool call.
  none->Process(0, 1, "line");
  auto emptyLine = MailJob("a@x", 0);
  emptyLine->Process(0, 1, "");
  EXPECT_TRUE(Mails().empty());
  smsEnabled_ = true;
  job->Process(0, 1, "line");
  EXPECT_EQ(Mails().size(), 1u);
}

TEST_F(SpoolTest, TheRelayIsStartedWhenItsWindowIsMissing) {
  TestApp();  // window registration needs a running application
  const std::unique_ptr<TitleRegistry> titles = MakeTitleRegistry(dir_.Path() + "titles");
  spools_->Services.Titles = titles.get();
  spools_->Services.Programs = &SystemProgramStarter();
  auto job = MailJob("a@x", 0);
  job->Process(0, 1, "no relay program");
  // The relay program is missing in the data directory, which gives exactly one log line.
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0], "Action filter reports: Missing quormail");

  WriteFile(dir_.Path() + "quormail", "#!/bin/sh\necho started >> relay-starts\n");
  fs::permissions(dir_.Path() + "quormail", fs::perms::owner_all);
  job->Process(0, 1, "starts it");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_.Path() + "relay-starts"); }));
  // Still within the hold after the start, so the relay is not started a second time.
  job->Process(0, 1, "within the hold: not again");
  // Moving the monotonic clock 1.5 s on; the relay window registered below then stands for a
  // running relay.
  mono_ += milliseconds(1500);
  std::string errorText;
  const WindowHandle relay = titles->RegisterWindow(ms::RelayTitleFor(dir_.Path()), {}, errorText);
  ASSERT_NE(relay, 0) << errorText;
  EXPECT_NE(titles->FindWindowByTitle(ms::RelayTitleFor(dir_.Path())), 0);
  job->Process(0, 1, "the relay runs");
  // No new log line: the relay was found, and nothing failed to start.
  EXPECT_EQ(logged_.size(), 1u);
  EXPECT_EQ(ReadFile(dir_.Path() + "relay-starts"), "started\n");
  // All four lines were written, whether or not the relay ran.
  EXPECT_EQ(Mails().size(), 4u);
}

TEST_F(SpoolTest, TheRelayOfAnotherChannelDoesNotStandInForThisOne) {
  TestApp();  // window registration needs a running application
  const std::unique_ptr<TitleRegistry> titles = MakeTitleRegistry(dir_.Path() + "titles");
  spools_->Services.Titles = titles.get();
  spools_->Services.Programs = &SystemProgramStarter();
  WriteFile(dir_.Path() + "quormail", "#!/bin/sh\necho started >> relay-starts\n");
  fs::permissions(dir_.Path() + "quormail", fs::perms::owner_all);
  // Relays of a channel below this one and of one whose name differs only in
  // letter case: neither serves this directory.
  const std::string upper = UpperCase(dir_.Path());
  ASSERT_NE(upper, dir_.Path());
  std::string errorText;
  for (const std::string& other : {dir_.Path() + "sub/", upper})
    ASSERT_NE(titles->RegisterWindow(ms::RelayTitleFor(other), {}, errorText), 0) << errorText;
  auto job = MailJob("a@x", 0);
  job->Process(0, 1, "line");
  // Neither foreign relay title matches this directory, so the relay is still started.
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(dir_.Path() + "relay-starts"); }));
}

TEST_F(SpoolTest, SmsFileNameAndContent) {
  auto job = SmsJob("+47 12345678", 0);
  const int32_t seq = spools_->Sms.SmsSeq();
  RunSms(*job, "Fire alarm\r\nzone 3");
  const auto files = SortedFiles(SmsDir());
  ASSERT_EQ(files.size(), 1u);
  // The file name uses the sequence plus one, because each name draw advances the counter first.
  EXPECT_EQ(files[0], "0-+47 12345678-" + std::to_string(seq + 1) + ".TXT");
  // CR LF becomes two blanks, and the file holds the message with no line end added.
  EXPECT_EQ(ReadFile(SmsDir() + files[0]), "Fire alarm  zone 3");
}

TEST_F(SpoolTest, SmsIntervalIsStrictAndCountsRepeats) {
  auto job = SmsJob("111", 0);
  job->ExtraNumbers = {" 222 ", ""};
  RunSms(*job, "one");
  // With interval 0, "222" arrives in the same millisecond as "111", where elapsed 0 is not
  // greater than 0, so it is held back and counted.
  EXPECT_EQ(SortedFiles(SmsDir()).size(), 1u) << "the extra number in the same millisecond waits";
  mono_ += milliseconds(1);
  RunSms(*job, "two");
  const auto files = SortedFiles(SmsDir());
  ASSERT_EQ(files.size(), 2u);
  std::string contents;
  for (const auto& f : files) contents += ReadFile(SmsDir() + f) + "|";
  // "two" to 111 carries the held-back call to 222 as #(+1).
  EXPECT_NE(contents.find("two#(+1)|"), std::string::npos) << contents;

  auto hourly = SmsJob("333", 60);
  hourly->ColorNo = 7;
  RunSms(*hourly, "a");
  mono_ += minutes(60);
  RunSms(*hourly, "b");
  // "a" was written, and "b" came exactly 60 minutes later and was held back.
  EXPECT_EQ(SortedFiles(SmsDir()).size(), 3u) << "exactly the interval is not enough";
  mono_ += milliseconds(1);
  RunSms(*hourly, "c");
  // One millisecond past the hour, "c" is written.
  EXPECT_EQ(SortedFiles(SmsDir()).size(), 4u);
}

TEST_F(SpoolTest, UnsafeSmsNumbersWriteNothing) {
  const std::string numbers[] = {"../x",
                                 "a/b",
                                 "a\\b",
                                 ".",
                                 "..",
                                 std::string("1\0"
                                             "2",
                                             3),
                                 "12\n34",
                                 "\x7f"};
  uint8_t group = 1;
  for (const std::string& n : numbers) {
    auto job = SmsJob(n, 0);
    // Each number gets its own group, so no interval hides a write.
    job->ColorNo = group++;
    RunSms(*job, "line");
  }
  EXPECT_TRUE(SortedFiles(SmsDir()).empty());
  // Nothing was written into the data directory itself either.
  EXPECT_TRUE(SortedFiles(dir_.Path()).empty());
  EXPECT_TRUE(IsSafeSmsNumber("+47 12345678"));
}

TEST_F(SpoolTest, SmsSwitchedOffWritesAndCountsNothing) {
  auto job = SmsJob("111", 0);
  smsEnabled_ = false;
  RunSms(*job, "off");
  // The switch is checked before any counting, so the counter stays 0.
  EXPECT_EQ(spools_->Sms.Rates()[4].Counter, 0);
  smsEnabled_ = true;
  RunSms(*job, "on");
  EXPECT_EQ(ReadFile(SmsDir() + SortedFiles(SmsDir())[0]), "on");
}

TEST_F(SpoolTest, JobsSaveTheirKeysInOrderAndLoadListsWhateverTheChildNames) {
  auto mail = MailJob("a@x", 3);
  mail->ExtraAddresses = {"b@x", "c@x"};
  pugi::xml_document doc;
  pugi::xml_node node = doc.append_child("TPJSendMail");
  mail->SaveToXml(node);
  std::vector<std::string> names;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) names.push_back(c.name());
  // The base class's Enabled key comes first, followed by the job's keys in save order.
  const std::vector<std::string> want = {"Enabled",
                                         "EmailAddress",
                                         "SubjectContainLine",
                                         "Subject",
                                         "InsertText",
                                         "InsertPos",
                                         "CutFrom",
                                         "CutTo",
                                         "MinimumTime",
                                         "OnlyWhenSMSEnabled",
                                         "ExtraAddresses"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(xml::NodeText(node), "Send email");
  // List children are named with the prefix and a 1-based index.
  EXPECT_STREQ(node.child("ExtraAddresses").first_child().name(), "Adr1");

  pugi::xml_document in;
  std::string errorText;
  ASSERT_TRUE(xml::LoadFromString(
      in,
      "<TPJSMSSend>Send SMS<SMSNumber>99</SMSNumber><ExtraNumbers><x>1</x><No7>2</No7>"
      "</ExtraNumbers></TPJSMSSend>",
      errorText));
  auto sms = SmsJob("", 0);
  sms->LoadFromXml(in.first_child());
  EXPECT_EQ(sms->SMSNumber, "99");
  EXPECT_EQ(sms->CutFrom, 0);
  EXPECT_EQ(sms->CutTo, 0);
  // Child names "x" and "No7" are ignored; only document order counts.
  EXPECT_EQ(sms->ExtraNumbers, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(sms->HasSettings());
  RunSms(*sms, "Loaded without CutTo");
  // CutFrom 0 and CutTo 0 both become 1, so only the first character is sent.
  EXPECT_EQ(ReadFile(SmsDir() + SortedFiles(SmsDir())[0]), "L");
}

TEST_F(SpoolTest, TheRegistryMakesBothJobsWithNewJobValues) {
  TFilterRegistry registry;
  registry.RegisterAllFilters();
  std::string errorText;
  ASSERT_TRUE(PlugSpoolJobClasses(registry, *spools_, errorText)) << errorText;
  // The lookup finds the job by its display name, and "send EMAIL" matches "Send email".
  auto mail = registry.CreateFilterByName("send EMAIL");
  auto* m = dynamic_cast<TPJSendMail*>(mail.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->TypeId, 12);
  // The registry factory applied the new-job defaults.
  EXPECT_TRUE(m->SubjectContainLine);
  EXPECT_EQ(m->CutTo, 80);
  auto sms = registry.CreateFilterByName("Send SMS");
  ASSERT_NE(dynamic_cast<TPJSMSSend*>(sms.get()), nullptr);
  EXPECT_EQ(sms->TypeId, 13);
}

}  // namespace
}  // namespace quorin
