/*
 * Tests of the writer core build a TWriterCore over a fresh channel directory, or a whole
 * TWriterAssembly without windows, and take it through the steps of a start: CreateGlobals,
 * OpenStore, and where ports or filters matter PrepareFilterGroups and ConnectAndStartPorts. Lines
 * enter through the core's IO intake, either posted and drained by Qt events or handled at once,
 * and most tests end with FinishShutDown, which saves the settings. Results are read back from
 * QUORIN.XML, WRIERROR.TXT, the recorded message boxes, hooks on the intake and a second TQuorin
 * that follows the store's files. A FaultyFileSystem under the store makes its writes fail on
 * demand, so the tests can show which lines are held, retried, stored or counted as lost.
 */
#include "writer/writercore.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "common/fileio.h"
#include "common/mailspool.h"
#include "common/settings.h"
#include "common/testsupport/child_process.h"
#include "common/testsupport/faulty_filesystem.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "platform/messagebox.h"
#include "writer/ports/tests/net_helpers.h"
#include "writer/tests/settings_order.h"
#include "writer/writerassembly.h"

namespace quorin {
namespace {

using quorin::testing::kNewDocumentOrder;
using quorin::testing::ReadFile;
using quorin::testing::RootChildNames;
using quorin::testing::TempDir;
using quorin::testing::TestApp;
using quorin::testing::WriteFile;

// stat follows symbolic links, so a link to nothing counts as absent, while any existing entry, a
// directory included, counts as present.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Records the order in which the program block drives the ports.
struct RecordingPorts : TWriterPorts {
  // Keeps a reference to calls, so the vector must outlive the ports; the tests declare it before
  // the core that comes to own them.
  explicit RecordingPorts(std::vector<std::string>& calls) : calls_(calls) {}
  void BindSettings(TSettingsHooks& hooks) override {
    // A settings save calls the serial part's SaveToXml hook, so the save shows up in the list as
    // "SaveConfig"; this is how the order test sees it come after StopDataIO.
    hooks.Serial.SaveToXml = [this](pugi::xml_node) { calls_.push_back("SaveConfig"); };
  }
  void ConnectChannels(TIOForm&) override { calls_.push_back("ConnectChannels"); }
  void Renumber() override { calls_.push_back("Renumber"); }
  void StartDataIO() override { calls_.push_back("StartDataIO"); }
  void StopDataIO() override { calls_.push_back("StopDataIO"); }
  // The ports close while the intake takes what they still hand on.
  void StopDataIOWhile(const std::function<void()>& meanwhile) override {
    // Stops first, then runs meanwhile; an empty function is skipped, so a caller may pass none.
    StopDataIO();
    if (meanwhile) meanwhile();
  }
  std::vector<std::string>& calls_;
};

// Opens follower on the store in dataDir; the texts of the records it
// follows go to stored.
void FollowStore(TQuorin& follower, const std::string& dataDir, std::vector<std::string>& stored) {
  // Every caller runs this after a writer has made the store in dataDir. OnTrueLine is set after
  // Open, and texts arrive in stored on each later Follow; stored is captured by reference and
  // must outlive follower.
  follower.Setup(1, dataDir, "", 0, 0);
  std::string err;
  ASSERT_TRUE(follower.Open(false, true, err)) << err;
  follower.OnTrueLine = [&stored](TQuorin&, int64_t, const std::string& text, TDateTime, uint8_t,
                                  uint8_t) { stored.push_back(text); };
}

// A writer core over a small store in a fresh channel directory.
struct CoreFixture : ::testing::Test {
  // Qt event calls used below, such as sendPostedEvents and ProcessEventsUntil, need an
  // application object before any core is made.
  CoreFixture() { TestApp(); }

  std::unique_ptr<TWriterCore> MakeCore(const std::string& dataDir) {
    // Answers the new-store prompt with 2000 records, which StatusTexts later shows as "Current
    // position: 2000 of 2000" before any line is stored. CreateGlobals runs here, so tests go
    // straight to OpenStore.
    auto core = std::make_unique<TWriterCore>(dataDir, messages);
    core->NewStoreDialog = [](TQuorin& s) {
      s.SetRecordCount(2000);
      return true;
    };
    core->CreateGlobals();
    return core;
  }

  // Opens a new store of records records whose files go through fs.
  static void OpenStoreOn(TWriterCore& core, FileSystem& fs, int64_t records) {
    // Replaces both the prompt answer and the store, so the record count is records (20000 in the
    // batch tests) and every file call of the store goes through fs. Its ASSERT only leaves this
    // helper; callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test too.
    core.NewStoreDialog = [records](TQuorin& s) {
      s.SetRecordCount(records);
      return true;
    };
    core.Store = std::make_unique<TQuorin>(core.TimeSource(), fs);
    ASSERT_TRUE(core.OpenStore());
  }

  // The whole writer's parts without windows, up to the open store, as the
  // start takes them.
  static bool OpenStore(TWriterAssembly& parts) {
    // Returns OpenStore's result instead of asserting; PutFilters2 and the tests check it
    // themselves. Filters are registered before the store opens, in the order the start takes.
    parts.Core.NewStoreDialog = [](TQuorin& s) {
      s.SetRecordCount(100);
      return true;
    };
    parts.Core.CreateGlobals();
    parts.Core.Filters->RegisterAllFilters();
    return parts.Core.OpenStore();
  }

  // Each test gets its own channel directory; messages records every box the core shows, and tests
  // that start twice clear it between starts.
  TempDir dir;
  TRecordingMessageBoxService messages;
};

TEST_F(CoreFixture, NewChannelGetsAStoreAndTheFullDocumentInOrder) {
  auto core = MakeCore(dir.Path());
  ASSERT_TRUE(core->OpenStore());
  ASSERT_TRUE(core->SaveConfig());
  EXPECT_EQ(RootChildNames(ReadFile(dir.File("QUORIN.XML"))), kNewDocumentOrder);
  EXPECT_EQ(core->ChannelName(), "Quorin");
  // Only a channel's first save writes the creation version; UnknownElementsSurviveARestart checks
  // that later saves drop it.
  EXPECT_NE(ReadFile(dir.File("QUORIN.XML")).find("<CreatedVersion>6.99</CreatedVersion>\r\n"),
            std::string::npos);
  EXPECT_EQ(core->Caption(), "Quorin writer ver 6.99 [" + dir.File("QUORIN.XML") + "]");
  EXPECT_TRUE(messages.Messages.empty());
  core->FinishShutDown();
}

TEST_F(CoreFixture, PortsAreNumberedBeforeThePumpStartsAndStoppedBeforeTheSave) {
  std::vector<std::string> calls;
  auto core = std::make_unique<TWriterCore>(dir.Path(), messages);
  core->Ports = std::make_unique<RecordingPorts>(calls);
  core->NewStoreDialog = [](TQuorin& s) {
    s.SetRecordCount(100);
    return true;
  };
  core->CreateGlobals();
  ASSERT_TRUE(core->OpenStore());
  core->ConnectAndStartPorts();
  // Two shutdowns in a row: the expected list holds one StopDataIO and one SaveConfig, so the
  // second call must repeat neither.
  core->FinishShutDown();
  core->FinishShutDown();
  EXPECT_EQ(calls, (std::vector<std::string>{"ConnectChannels", "Renumber", "StartDataIO",
                                             "StopDataIO", "SaveConfig"}));
}

// The ports are closed before the store: what they handed on until then is
// stored at the end of the session (a mailbox deleted those messages), and
// dropped only after an exit the user confirmed.
TEST_F(CoreFixture, LinesQueuedAtTheEndAreStoredUnlessTheExitWasConfirmed) {
  // The same session runs in two fresh channels: once ended normally, once after an exit the user
  // confirmed.
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed);
    TempDir channel;
    auto core = MakeCore(channel.Path());
    ASSERT_TRUE(core->OpenStore());
    std::vector<std::string> stored;
    // Wraps the intake's own StoreLine, captured by value before the assignment, so lines are
    // recorded and still reach the store.
    core->IO->Hooks.StoreLine = [&stored, store = core->IO->Hooks.StoreLine](const TQuorLine& l) {
      stored.push_back(l.Text);
      store(l);
    };
    // Posted only, never drained by events here, so the line is still queued when FinishShutDown
    // runs.
    core->IO->PostLine(0, 1, "handed on before the port closed");
    core->IO->ExitRequested = confirmed;
    core->FinishShutDown();
    EXPECT_EQ(stored, confirmed ? std::vector<std::string>{}
                                : std::vector<std::string>{"handed on before the port closed"});
  }
}

// A port counts its lines once the store's files hold them: not while the
// store keeps them in memory, offline or after a write that failed when it
// came back.
TEST_F(CoreFixture, LinesTheStoreKeepsInMemoryAreNotAnsweredAsStored) {
  using Op = testing::FaultyFileSystem::Op;
  testing::FaultyFileSystem fs;
  auto core = MakeCore(dir.Path());
  core->Store = std::make_unique<TQuorin>(core->TimeSource(), fs);
  ASSERT_TRUE(core->OpenStore());
  std::vector<bool> answers;
  // Posts line unless it is empty, then asks to be told once everything queued so far is in the
  // store's files; delivering only the intake's events runs the drain inside the call. Each call
  // adds one pending answer.
  const auto postAndAsk = [&](const std::string& line) {
    if (!line.empty()) core->IO->PostLine(0, 1, line);
    core->IO->AfterQueued([&answers](bool stored) { answers.push_back(stored); });
    QCoreApplication::sendPostedEvents(core->IO.get(), TLineIntakeEvent::EventType());
  };
  // Trace: offline, the line waits in memory and no answer comes; back online with pwrite failing,
  // the line sits in the offline queue and the empty post gets no answer either; once faults
  // clear, the third post makes the intake retry, and all three answers arrive as true.
  core->Store->SetOffline(true);
  postAndAsk("kept while offline");
  EXPECT_EQ(answers, std::vector<bool>{});
  fs.FailOn(Op::Pwrite, "QUORIN.DAT");
  core->Store->SetOffline(false);
  ASSERT_EQ(core->Store->OfflineQueue().size(), 1u);
  postAndAsk("");
  EXPECT_EQ(answers, std::vector<bool>{}) << "the line is still only in memory";
  fs.ClearFaults();
  postAndAsk("the next line goes behind it");
  // The intake tries the store again by itself.
  ASSERT_TRUE(quorin::testing::ProcessEventsUntil([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers, std::vector<bool>(3, true));
  EXPECT_TRUE(core->Store->OfflineQueue().empty());
  core->FinishShutDown();
}

// Lines the store still cannot write when the writer ends are lost with
// the close: the error log says how many, and why.
TEST_F(CoreFixture, LinesTheStoreCannotWriteAtTheEndAreCountedInTheLog) {
  using Op = testing::FaultyFileSystem::Op;
  testing::FaultyFileSystem fs;
  auto core = MakeCore(dir.Path());
  core->Store = std::make_unique<TQuorin>(core->TimeSource(), fs);
  ASSERT_TRUE(core->OpenStore());
  // EIO makes the log's reason SystemErrorText(EIO); the three lines are posted but never drained,
  // so they meet the failing store only at shutdown and are counted together as 3.
  fs.FailOn(Op::Pwrite, "QUORIN.DAT", EIO);
  for (const char* text : {"one", "two", "three"}) core->IO->PostLine(0, 1, text);
  core->FinishShutDown();
  EXPECT_NE(ReadFile(dir.File("WRIERROR.TXT"))
                .find("Lines lost at the end in:TMainForm.FormClose due to:3 lines could not be "
                      "written to " +
                      dir.File("QUORIN.DAT") + ": " + SystemErrorText(EIO)),
            std::string::npos)
      << ReadFile(dir.File("WRIERROR.TXT"));
}

// The port setup's OK while the store cannot be written: every queued line
// goes through the groups of its port before the ports are renumbered, more
// than a run holds. They wait in memory behind it and are all written once
// the store can be, none lost.
TEST_F(CoreFixture, LinesQueuedWhileTheStoreFailsSurviveARenumbering) {
  using Op = testing::FaultyFileSystem::Op;
  constexpr int kLines = 10000;  // more than a run of 140-byte records holds
  testing::FaultyFileSystem fs;
  auto core = MakeCore(dir.Path());
  ASSERT_NO_FATAL_FAILURE(OpenStoreOn(*core, fs, 20000));
  TQuorin follower;
  std::vector<std::string> stored;
  ASSERT_NO_FATAL_FAILURE(FollowStore(follower, dir.Path(), stored));
  // Checks the premise: the lines must overflow one run of 140-byte records in a store of 20000,
  // or the test would not cover it.
  ASSERT_LT(TQuorin::RunCapacityFor(140, 20000), kLines);
  fs.FailOn(Op::Pwrite, "QUORIN.DAT", ENOSPC);
  for (int i = 0; i < kLines; ++i) core->IO->PostLine(0, 1, "line " + std::to_string(i));
  // The first batch finds the store failing; no drain takes more.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return core->Store->RunWriteFailures() > 0; }));
  // The renumbering comes while the failed batch and the rest wait; its callback does nothing,
  // since only the renumbering itself must keep the waiting lines.
  core->IO->RenumberPorts([] {});
  fs.ClearFaults();
  // All three must hold before the follower reads: nothing held by the store, nothing in its
  // offline queue and no write error left.
  ASSERT_TRUE(testing::ProcessEventsUntil([&] {
    return core->Store->HeldCount() == 0 && core->Store->OfflineQueue().empty() &&
           core->Store->WriteError() == 0;
  }));
  follower.Follow();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kLines));
  // ASSERT stops at the first misplaced line, so a reordering is reported once rather than for
  // every later line.
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(stored[i], "line " + std::to_string(i));
  // Once the store writes again, the core has no store problem left to report.
  EXPECT_EQ(core->StoreProblemText(), "");
  core->FinishShutDown();
  // The log may hold the write failures but must not say any line was lost.
  EXPECT_EQ(ReadFile(dir.File("WRIERROR.TXT")).find("lost"), std::string::npos)
      << ReadFile(dir.File("WRIERROR.TXT"));
}

// A stop while the store cannot be written hands it every queued line: the
// failing disk is tried once a batch, not once a line (each try of a dying
// disk may take long), and the log counts them all as lost.
TEST_F(CoreFixture, AStopWhileTheStoreFailsTriesItOnceABatch) {
  using Op = testing::FaultyFileSystem::Op;
  constexpr int kLines = 10000;
  testing::FaultyFileSystem fs;
  auto core = MakeCore(dir.Path());
  ASSERT_NO_FATAL_FAILURE(OpenStoreOn(*core, fs, 20000));
  fs.FailOn(Op::Pwrite, "QUORIN.DAT", EIO);
  for (int i = 0; i < kLines; ++i) core->IO->PostLine(0, 1, "line " + std::to_string(i));
  ASSERT_TRUE(testing::ProcessEventsUntil([&] { return core->Store->RunWriteFailures() > 0; }));
  // Counts pwrite calls from here on, so the tries before the stop are left out.
  const int before = fs.Calls(Op::Pwrite, "QUORIN.DAT");
  core->FinishShutDown();
  // The bound allows two writes for each intake batch of the 10000 lines plus two spare batches;
  // trying once a line would make about kLines calls instead.
  EXPECT_LE(fs.Calls(Op::Pwrite, "QUORIN.DAT") - before, 2 * (kLines / kIntakeBatch + 2));
  const std::string log = ReadFile(dir.File("WRIERROR.TXT"));
  // All 10000 lines are said lost in one count.
  EXPECT_NE(log.find("due to:" + std::to_string(kLines) + " lines could not be written"),
            std::string::npos)
      << log;
}

// A writer that ends without its shutdown (an unhandled exception) still
// closes its ports, but its stages may use parts freed before it (the job
// services, the spools): no line goes through them any more.
TEST_F(CoreFixture, ACoreFreedWithoutItsShutDownRunsNoLineThroughItsStages) {
  std::vector<std::string> calls;
  auto core = MakeCore(dir.Path());
  ASSERT_TRUE(core->OpenStore());
  // Ports are replaced after OpenStore and before ConnectAndStartPorts, so the recording ports are
  // the ones started and then stopped.
  core->Ports = std::make_unique<RecordingPorts>(calls);
  core->ConnectAndStartPorts();
  int filtered = 0;
  core->IO->Hooks.FilterLine = [&filtered](TChannelIndex, TPortNumber, TQuorLine&) {
    ++filtered;
    return true;
  };
  // The line stays queued; reset runs only the destructor. filtered staying 0 shows no stage ran
  // it, and StopDataIO being the last call shows the ports closed with no settings save recorded
  // after.
  core->IO->PostLine(0, 1, "queued when the writer failed");
  core.reset();
  EXPECT_EQ(filtered, 0);
  EXPECT_EQ(calls.back(), "StopDataIO");
}

TEST_F(CoreFixture, CancelledDialogEndsWithoutMessageOrFiles) {
  auto core = std::make_unique<TWriterCore>(dir.Path(), messages);
  // A cancelled new-store prompt: OpenStore fails, and no box is shown and no settings file is
  // written, even after the shutdown.
  core->NewStoreDialog = [](TQuorin&) { return false; };
  core->CreateGlobals();
  EXPECT_FALSE(core->OpenStore());
  core->FinishShutDown();
  EXPECT_TRUE(messages.Messages.empty());
  EXPECT_FALSE(Exists(dir.File("QUORIN.XML")));
}

TEST_F(CoreFixture, SpoolTemporariesAKilledWriterLeftAreRemovedAtStart) {
  std::vector<std::string> temps, kept;
  // Both spools get one temporary made the way the spools make theirs, plus files that must
  // survive; opening the store removes only the temporaries.
  for (const char* spool : {"OUT-MAIL/", "OUT-SMS/"}) {
    const std::string spoolDir = dir.File(spool);
    ASSERT_EQ(::mkdir(spoolDir.c_str(), 0755), 0);
    // Named as the spools name the file they are writing.
    std::string temp;
    const int fd = CreateTaggedTemp(spoolDir, mailspool::kSpoolTempTag, 0644, temp);
    ASSERT_GE(fd, 0);
    ::close(fd);
    temps.push_back(temp);
    // Waiting messages, and what is not ours, stay.
    for (const char* name :
         {"Email-1-2.TXT", "0-12345-7.TXT", ".sender-state", ".quorin-spool-x"}) {
      WriteFile(spoolDir + name, "kept");
      kept.push_back(spoolDir + name);
    }
  }
  auto core = MakeCore(dir.Path());
  ASSERT_TRUE(core->OpenStore());
  for (const std::string& temp : temps) EXPECT_FALSE(Exists(temp)) << temp;
  for (const std::string& file : kept) EXPECT_TRUE(Exists(file)) << file;
  core->FinishShutDown();
}

TEST_F(CoreFixture, SecondWriterIsRefusedAndNeverWritesTheSettings) {
  auto first = MakeCore(dir.Path());
  ASSERT_TRUE(first->OpenStore());
  // Something the second writer would lose if it saved.
  pugi::xml_node extra = first->Config->Root().append_child("FirstOnly");
  extra.text().set("kept");
  ASSERT_TRUE(first->SaveConfig());
  const std::string before = ReadFile(dir.File("QUORIN.XML"));

  // The first core still has the channel open, so the second one's OpenStore fails with one box,
  // and its shutdown must leave the settings byte for byte as the first saved them.
  auto second = MakeCore(dir.Path());
  EXPECT_FALSE(second->OpenStore());
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(messages.Messages[0].Text, "There is another Quorin writer running in this directory.");
  second->FinishShutDown();
  EXPECT_EQ(ReadFile(dir.File("QUORIN.XML")), before);
  EXPECT_NE(ReadFile(dir.File("WRIERROR.TXT")).find("another Quorin writer"), std::string::npos);
  first->FinishShutDown();
}

// The settings file of a readers' group, saved by a writer whose user is
// not in that group (here root without the power to give files any group):
// it becomes its owner's alone, and the log says so once, not at every save.
TEST_F(CoreFixture, ASaveThatCannotKeepTheReadersGroupIsLoggedOnce) {
  // Runs only as root, and only when the effective group is not 4242 itself, since that group must
  // be one the writer is not in.
  if (::geteuid() != 0 || ::getegid() == 4242)
    GTEST_SKIP() << "needs root: the file is given a group the writer is not in";
  constexpr gid_t kReaders = 4242;
  auto core = MakeCore(dir.Path());
  ASSERT_TRUE(core->OpenStore());
  const std::string path = dir.File("QUORIN.XML");
  ASSERT_TRUE(core->SaveConfig());
  // The file is given the readers' group and group read, as a site would give it.
  ASSERT_EQ(::chown(path.c_str(), ::geteuid(), kReaders), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  bool saved = false;
  // Without CAP_CHOWN, root cannot keep a group it is not in; two saves run so the test can see
  // the log line is not repeated.
  ASSERT_TRUE(quorin::testing::RunWithoutCapabilities({CAP_CHOWN}, [&] {
    saved = core->SaveConfig() && core->SaveConfig();
  })) << "the capability to give files any group could not be dropped";
  EXPECT_TRUE(saved);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file ends as owner read-write only, with some group other than the readers'.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(st.st_gid, kReaders);
  const std::string log = ReadFile(dir.File("WRIERROR.TXT"));
  // The whole log is a single line: the second save added nothing.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("Unable to keep group 4242 of " + path), std::string::npos) << log;
  EXPECT_NE(log.find("not in the file's group"), std::string::npos) << log;
  EXPECT_TRUE(messages.Messages.empty());
  core->FinishShutDown();
}

TEST_F(CoreFixture, AStoreMadeForAPreparedFileThatCannotKeepItsGroupIsLogged) {
  if (::geteuid() != 0 || ::getegid() == 4242)
    GTEST_SKIP() << "needs root: the file is given a group the writer is not in";
  constexpr gid_t kReaders = 4242;
  {
    // The first run makes the store and the settings; removing QUORIN.DAT and QUORIN.PEK below
    // leaves settings without a store, so the next OpenStore creates one.
    auto core = MakeCore(dir.Path());
    ASSERT_TRUE(core->OpenStore());
    core->FinishShutDown();
  }
  // A channel prepared by an administrator: its settings for the readers'
  // group, no store yet.
  ASSERT_EQ(::unlink(dir.File("QUORIN.DAT").c_str()), 0);
  ASSERT_EQ(::unlink(dir.File("QUORIN.PEK").c_str()), 0);
  const std::string path = dir.File("QUORIN.XML");
  ASSERT_EQ(::chown(path.c_str(), ::geteuid(), kReaders), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  auto core = MakeCore(dir.Path());
  bool opened = false;
  // Here it is the store's creation, not an explicit save, that rewrites the settings file without
  // the group.
  ASSERT_TRUE(quorin::testing::RunWithoutCapabilities({CAP_CHOWN}, [&] {
    opened = core->OpenStore();
  })) << "the capability to give files any group could not be dropped";
  EXPECT_TRUE(opened);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string log = ReadFile(dir.File("WRIERROR.TXT"));
  EXPECT_NE(log.find("Unable to keep group 4242 of " + path), std::string::npos) << log;
  core->FinishShutDown();
}

TEST_F(CoreFixture, UnknownElementsSurviveARestart) {
  {
    auto core = MakeCore(dir.Path());
    ASSERT_TRUE(core->OpenStore());
    core->FinishShutDown();
  }
  std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
  // The unknown element goes just before the root's closing tag on one line; after the restart it
  // is written back reindented, as the expected CR LF and four spaces show.
  xmlText.insert(xmlText.find("</QuorinRoot>"), "  <Mystery><Deep>42</Deep></Mystery>\r\n");
  WriteFile(dir.File("QUORIN.XML"), xmlText);
  auto core = MakeCore(dir.Path());
  ASSERT_TRUE(core->OpenStore());
  core->FinishShutDown();
  EXPECT_NE(ReadFile(dir.File("QUORIN.XML")).find("<Mystery>\r\n    <Deep>42</Deep>"),
            std::string::npos);
  EXPECT_EQ(ReadFile(dir.File("QUORIN.XML")).find("CreatedVersion"), std::string::npos)
      << "later runs drop the creation version";
}

TEST_F(CoreFixture, UnparsableSettingsAreReported) {
  // Cut off after an opening tag, so the XML does not parse.
  WriteFile(dir.File("QUORIN.XML"), "<QuorinRoot><DatFile>");
  auto core = MakeCore(dir.Path());
  EXPECT_FALSE(core->OpenStore());
  ASSERT_EQ(messages.Messages.size(), 1u);
  // rfind at 0 checks that the message starts with this text.
  EXPECT_EQ(messages.Messages[0].Text.rfind("Error while reading " + dir.File("QUORIN.XML"), 0),
            0u);
  core->FinishShutDown();
  // A settings file that could not be read is left as it was.
  EXPECT_EQ(ReadFile(dir.File("QUORIN.XML")), "<QuorinRoot><DatFile>");
}

TEST_F(CoreFixture, StoreThatCannotBeCreatedIsReported) {
  WriteFile(dir.File("plainfile"), "x");
  // The channel path runs through a regular file, so its directory cannot be made.
  auto core = MakeCore(dir.File("plainfile") + "/channel/");
  EXPECT_FALSE(core->OpenStore());
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(messages.Messages[0].Kind, TMsgKind::Error);
  EXPECT_NE(messages.Messages[0].Text.find("Unable to create base directory"), std::string::npos)
      << messages.Messages[0].Text;
  core->FinishShutDown();
}

TEST_F(CoreFixture, MalformedColourEntriesAreReportedAndTheRestLoaded) {
  {
    auto core = MakeCore(dir.Path());
    ASSERT_TRUE(core->OpenStore());
    core->FinishShutDown();
  }
  std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
  // "<Color />" is 9 characters, the length replaced; a first start writes the element empty.
  const std::size_t at = xmlText.find("<Color />");
  ASSERT_NE(at, std::string::npos);
  // Color7 has two well-formed fields, Color8 is not hex and Color9 has only one field. Both bad
  // entries are named in one box, while Color7 loads 0x000000FF from its first field.
  xmlText.replace(at, 9,
                  "<Color><Color7>000000FF;00FFFFFF</Color7><Color8>red;blue</Color8>"
                  "<Color9>000000FF</Color9></Color>");
  WriteFile(dir.File("QUORIN.XML"), xmlText);
  auto core = MakeCore(dir.Path());
  ASSERT_TRUE(core->OpenStore());
  EXPECT_EQ(core->Colors.FontColors[7], 0x000000FFu);
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_NE(messages.Messages[0].Text.find("Color8 'red;blue'"), std::string::npos);
  EXPECT_NE(messages.Messages[0].Text.find("Color9 '000000FF'"), std::string::npos);
  EXPECT_EQ(messages.Messages[0].Text.find("Color7"), std::string::npos);
  EXPECT_NE(ReadFile(dir.File("WRIERROR.TXT")).find("Color8"), std::string::npos);
  core->FinishShutDown();
}

// The settings file of a writer started once in dataDir, with its Filters2
// element given way to filters2.
void PutFilters2(const std::string& dataDir, TMessageBoxService& messages,
                 const std::string& filters2) {
  {
    // A first start writes the settings with whatever Filters2 element it makes; the parts are
    // destroyed before the file is edited.
    TWriterAssembly parts(dataDir, messages);
    ASSERT_TRUE(CoreFixture::OpenStore(parts));
    parts.Core.FinishShutDown();
  }
  std::string xmlText = ReadFile(dataDir + "QUORIN.XML");
  // The element written at the first start (maybe empty) gives way to ours.
  const std::size_t from = xmlText.find("<Filters2");
  ASSERT_NE(from, std::string::npos) << xmlText;
  // The closing tag is used only when it comes before the first "/>" after the element's start;
  // otherwise the element counts as self-closed, e.g. "<Filters2 />" is replaced through its "/>".
  const std::size_t selfClosed = xmlText.find("/>", from);
  const std::size_t closing = xmlText.find("</Filters2>", from);
  const std::size_t to = closing != std::string::npos && closing < selfClosed
                             ? closing + std::string("</Filters2>").size()
                             : selfClosed + 2;
  xmlText.replace(from, to - from, filters2);
  WriteFile(dataDir + "QUORIN.XML", xmlText);
}

// A Line Extractor whose definition has a junk line and a class nobody
// knows, in a filter group and in an action rule's jobs: its notes are
// shown and logged once at the start, like the other settings notes.
TEST_F(CoreFixture, LineExtractorDefinitionNotesAreShownAndLoggedOnce) {
  const std::string lx =
      "<TLXFilter>Line Extractor<Enabled>True</Enabled><Data><L0>object LXGroup: TLXGroup</L0>"
      "<L1>junk here</L1><L2>object S: TLXSentence</L2><L3>object F: TNoSuchRule</L3>"
      "<L4>end</L4><L5>end</L5><L6>end</L6></Data></TLXFilter>";
  const std::string filters2 =
      "<Filters2><PostFilters><Enabled>True</Enabled>" + lx +
      "<TActionFilter>Action filter<Enabled>True</Enabled><Action><ColorNo>1</ColorNo>"
      "<Use>True</Use><Search1>x</Search1><Actions>" +
      lx + "</Actions></Action></TActionFilter></PostFilters></Filters2>";
  PutFilters2(dir.Path(), messages, filters2);
  messages.Messages.clear();
  TWriterAssembly parts(dir.Path(), messages);
  ASSERT_TRUE(OpenStore(parts));
  // All notes of the filter setup come in a single box.
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(messages.Messages[0].Caption, "Quorin filter setup");
  const std::string& text = messages.Messages[0].Text;
  const std::string note = "Line 2 'junk here' is skipped";
  const std::size_t first = text.find(note);
  ASSERT_NE(first, std::string::npos) << text;
  // The note must appear a second time, for the copy in the rule's jobs.
  EXPECT_NE(text.find(note, first + 1), std::string::npos) << "the rule's job too:\n" << text;
  EXPECT_NE(text.find("Could not find class definition: 'F: TNoSuchRule'"), std::string::npos);
  const std::string log = ReadFile(dir.File("WRIERROR.TXT"));
  const std::size_t logged = log.find(note);
  ASSERT_NE(logged, std::string::npos);
  // Exactly two entries in the log, one for each place; no second search can succeed without a
  // first, and a third would mean it was logged again.
  EXPECT_EQ(log.find(note, log.find(note, logged + 1) + 1), std::string::npos) << log;
  parts.Core.FinishShutDown();
}

// Settings text that no line can hold (characters Windows-1252 lacks, bytes
// that are no UTF-8) where it finds or replaces text: it is said with its
// element and value, takes no effect, and goes back into the file as the
// file held it, so the next start reads and says the same again.
TEST_F(CoreFixture, SettingsTextNoLineCanHoldIsSaidUnusedAndKept) {
  const std::string omega = "\xCE\xA9mega";                // U+03A9
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";  // U+4E2D U+6587
  // A rule that would give matching lines colour 3; each case passes only when the line is stored
  // with colour 0.
  const auto rule = [](const std::string& searches) {
    return "<TActionFilter>Action filter<Enabled>True</Enabled><EnableGroup>0</EnableGroup>"
           "<Action><ColorNo>3</ColorNo><Use>True</Use>" +
           searches + "<Operand>Or</Operand></Action></TActionFilter>";
  };
  // Builds a definition of one sentence S with field F; the keyword becomes line L6, where the
  // keyword case expects its text kept.
  const auto lx = [](const std::string& keyword) {
    const std::vector<std::string> lines = {"object LXGroup: TLXGroup",
                                            "  object S: TLXSentence",
                                            "    Name = 'S'",
                                            "    object F: TLXField",
                                            "      Name = 'F'",
                                            "      object B: TLXBoolRule1",
                                            "        Keyword = '" + keyword + "'",
                                            "      end",
                                            "      object P: TLXPosRule1",
                                            "        Position = 1",
                                            "      end",
                                            "    end",
                                            "  end",
                                            "end"};
    std::string data;
    for (std::size_t i = 0; i < lines.size(); ++i)
      data += "<L" + std::to_string(i) + ">" + lines[i] + "</L" + std::to_string(i) + ">";
    return "<TLXFilter>Line Extractor<Enabled>True</Enabled><Data>" + data + "</Data></TLXFilter>";
  };
  struct Case {
    const char* what;
    std::string filter;  // one of PostFilters; "$/" stands for the channel directory
    std::string line;    // what the value would take, read as "?" or cut at a NUL
    std::string said;    // in the error log (and the start-up box)
    std::string kept;    // in the saved settings
  };
  const Case cases[] = {
      {"rule text", rule("<Search1>" + omega + "</Search1>"), "?mega here",
       "<Search1> \"<U+03A9>mega\" holds characters that Windows-1252 lacks",
       "<Search1>" + omega + "</Search1>"},
      {"rule text, no UTF-8", rule("<Search1>zz</Search1><Search2>ab\xC0\x80xy</Search2>"),
       "ab here", "<Search2> \"ab<C0><80>xy\" is not valid UTF-8",
       "<Search2>ab\xC0\x80xy</Search2>"},
      {"pair",
       "<TReplaceWordFilter>Replace words<Enabled>True</Enabled><Replace><From>" + chinese +
           "</From><To>ZH</To></Replace></TReplaceWordFilter>",
       "?? two marks", "<From> \"<U+4E2D><U+6587>\"", "<From>" + chinese + "</From>"},
      {"mark",
       "<TMarkPortFilter>Mark port<Enabled>True</Enabled><Data><Entry><Str>" + omega +
           "</Str><Pos>1</Pos></Entry></Data></TMarkPortFilter>",
       "here", "<Str> \"<U+03A9>mega\"", "<Str>" + omega + "</Str>"},
      {"keyword", lx(omega), "?mega here", "'Keyword = '<U+03A9>mega'' is skipped",
       "<L6>        Keyword = '" + omega + "'</L6>"},
      {"key cell",
       "<TReplaceWordFilter>Replace words<Enabled>True</Enabled><FileName>$/words.xlsx"
       "</FileName></TReplaceWordFilter>",
       "?? two marks", "the key cell \"<U+4E2D><U+6587>\"", "words.xlsx</FileName>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir channel;
    // Written by a tool that is not ours.
    testing::ChildOptions python;
    // python3 with openpyxl writes words.xlsx holding the pair in A1 and B1 for every case; only
    // the key cell case reads it.
    python.Program = "/usr/bin/python3";
    python.Args = {"-c",
                   "import openpyxl, sys\n"
                   "book = openpyxl.Workbook()\n"
                   "book.active['A1'] = '\\u4e2d\\u6587'\n"
                   "book.active['B1'] = 'ZH'\n"
                   "book.save(sys.argv[1])\n",
                   channel.File("words.xlsx")};
    ASSERT_EQ(testing::ChildProcess(python).ExitCode(std::chrono::seconds(60)), 0);
    std::string filter = c.filter;
    // Path ends with a separator, so "$/words.xlsx" becomes the workbook's full path.
    if (const std::size_t at = filter.find("$/"); at != std::string::npos)
      filter.replace(at, 2, channel.Path());
    PutFilters2(
        channel.Path(), messages,
        "<Filters2><PostFilters><Enabled>True</Enabled>" + filter + "</PostFilters></Filters2>");
    // Two starts over the same channel: the log keeps growing, so the note is counted once after
    // the first start and twice after the second, which shows the save put the value back
    // unchanged.
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      TWriterAssembly parts(channel.Path(), messages);
      ASSERT_TRUE(OpenStore(parts));
      parts.Core.PrepareFilterGroups();
      parts.Core.ConnectAndStartPorts();
      std::vector<TQuorLine> stored;
      parts.Core.IO->Hooks.StoreLine = [&](const TQuorLine& l) { stored.push_back(l); };
      // HandleLine runs the line through at once, so stored must hold it right after.
      parts.Core.IO->HandleLine(0, 1, c.line);
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].Text, c.line);
      EXPECT_EQ(stored[0].ColorNo, 0);
      // F is the keyword case's field; nothing may be extracted into it.
      EXPECT_EQ(parts.Filters.LXDatabase.Find("F"), nullptr);
      parts.Core.FinishShutDown();
      const std::string log = ReadFile(channel.File("WRIERROR.TXT"));
      std::size_t said = 0;
      for (std::size_t at = log.find(c.said); at != std::string::npos;
           at = log.find(c.said, at + 1))
        ++said;
      EXPECT_EQ(said, static_cast<std::size_t>(start)) << log;
      const std::string saved = ReadFile(channel.File("QUORIN.XML"));
      EXPECT_NE(saved.find(c.kept), std::string::npos) << saved;
      pugi::xml_document doc;
      std::string errorText;
      // The saved settings must still parse, bad bytes included.
      EXPECT_TRUE(xml::LoadFromString(doc, saved, errorText)) << errorText;
    }
  }
}

TEST_F(CoreFixture, SerialLoadNotesAreShownAndLogged) {
  {
    TWriterAssembly parts(dir.Path(), messages);
    ASSERT_TRUE(OpenStore(parts));
    parts.Core.FinishShutDown();
  }
  std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
  const std::size_t at = xmlText.find("</Serial>");
  ASSERT_NE(at, std::string::npos);
  // A ninth serial entry with just two values, inserted before the Serial element closes.
  xmlText.insert(at, "<Serial9><V1>SERIAL</V1><V2>Short</V2></Serial9>");
  WriteFile(dir.File("QUORIN.XML"), xmlText);
  messages.Messages.clear();
  TWriterAssembly parts(dir.Path(), messages);
  ASSERT_TRUE(OpenStore(parts));
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(messages.Messages[0].Caption, "Quorin port setup");
  EXPECT_EQ(messages.Messages[0].Text, "Too few lines in serial interface config");
  EXPECT_NE(ReadFile(dir.File("WRIERROR.TXT")).find("Too few lines in serial interface config"),
            std::string::npos);
  parts.Core.FinishShutDown();
}

TEST_F(CoreFixture, GroupsExcludedFromHardCopyAreReadWithTheSettings) {
  {
    auto core = MakeCore(dir.Path());
    ASSERT_TRUE(core->OpenStore());
    // Saved by FinishShutDown and read back by the next OpenStore.
    core->Config->General.HardCopyDisableGroups = "3,12";
    core->FinishShutDown();
  }
  auto core = MakeCore(dir.Path());
  ASSERT_TRUE(core->OpenStore());
  EXPECT_EQ(core->IO->HardCopyDisabledSet, TColourGroupSet().set(3).set(12));
  std::vector<int> printed;
  core->Config->General.HardCopyEnabled = true;
  // Each line's colour group is its text as a number, so "12" lands in group 12; with hard copy
  // on, groups 3 and 12 are not printed while 2 and 13 are.
  core->IO->Hooks.FilterLine = [](TChannelIndex, TPortNumber, TQuorLine& l) {
    l.ColorNo = static_cast<uint8_t>(std::stoi(l.Text));
    return true;
  };
  core->IO->Hooks.PrintLine = [&](const std::string& t) { printed.push_back(std::stoi(t)); };
  for (const char* t : {"2", "3", "12", "13"}) core->IO->HandleLine(0, 1, t);
  EXPECT_EQ(printed, (std::vector<int>{2, 13}));
  core->FinishShutDown();
}

TEST_F(CoreFixture, ExitPasswordIgnoresLetterCase) {
  auto core = MakeCore(dir.Path());
  // With no password set, no prompt is made.
  EXPECT_TRUE(core->CheckExitPassword()) << "no password set";
  core->Config->General.ExitPassword = "S\xE9same";
  // Answers come in order; the second differs from the password only in letter case, and once the
  // list is used up the prompt counts as cancelled.
  messages.Passwords = {"wrong", "s\xC9SAME"};
  EXPECT_FALSE(core->CheckExitPassword());
  EXPECT_TRUE(core->CheckExitPassword());
  EXPECT_FALSE(core->CheckExitPassword()) << "cancelled";
  EXPECT_EQ(messages.PasswordCaptions.front(), "Enter Quorin exit password");
}

TEST_F(CoreFixture, TestLinesGoThroughTheIntakeWithTheirRecordNumber) {
  // "%d" becomes the record number, 0 for the first test line, and the lone "%" stays.
  WriteFile(dir.File("QUODEMO.TXT"), "demo %d 100%\r\n");
  auto core = MakeCore(dir.Path());
  ASSERT_TRUE(core->OpenStore());
  core->LoadTestLines();
  std::vector<std::string> lines;
  core->IO->Hooks.StoreLine = [&](const TQuorLine& l) { lines.push_back(l.Text); };
  core->GenerateTestLine();
  // With file input blocked, the second test line never reaches the store.
  core->IO->FileBlockInput = true;
  core->GenerateTestLine();
  EXPECT_EQ(lines, std::vector<std::string>{"demo 0 100%"});
  core->FinishShutDown();
}

TEST_F(CoreFixture, SwitchingOnTestLinesWithoutTheirFileSaysSo) {
  auto core = MakeCore(dir.Path());
  // Called without an open store; the missing file is both shown and logged.
  core->TestLinesSwitchedOn();
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_NE(messages.Messages[0].Text.find("QUODEMO.TXT is missing"), std::string::npos);
  EXPECT_NE(ReadFile(dir.File("WRIERROR.TXT")).find("QUODEMO.TXT is missing"), std::string::npos);
}

TEST_F(CoreFixture, StatusTextsAndSmsCountdowns) {
  auto core = MakeCore(dir.Path());
  ASSERT_TRUE(core->OpenStore());
  // SMS is off with a countdown of 2: each CountDownSms lowers it by one, 2 to 1, and at 0 SMS is
  // enabled.
  core->SmsOnCountdown = 2;
  core->SmsEnabled = false;
  // Eight texts come back; the third argument is passed through as part 3.
  auto p = core->StatusTexts(3, 7, "65d/41h 'A'");
  EXPECT_EQ(p[0], "Quorin");
  EXPECT_EQ(p[1], "Current position: 2000 of 2000");
  EXPECT_EQ(p[2], "Line 3 Col 7");
  EXPECT_EQ(p[3], "65d/41h 'A'");
  EXPECT_EQ(p[4], "0 of 0 sources open");
  EXPECT_EQ(p[5], "Print Disabled");
  EXPECT_EQ(p[6], "SMS Disabled (On:2)");
  EXPECT_EQ(p[7], "");
  core->CountDownSms();
  EXPECT_EQ(core->StatusTexts(0, 0, "")[6], "SMS Disabled (On:1)");
  core->CountDownSms();
  EXPECT_EQ(core->StatusTexts(0, 0, "")[6], "SMS Enabled");
  core->FinishShutDown();
}

TEST_F(CoreFixture, BuiltFilterGroupsStampAndPassLines) {
  // The start of a whole writer without windows, step by step, with filter groups built before the
  // ports start.
  TWriterAssembly parts(dir.Path(), messages);
  TWriterCore* core = &parts.Core;
  core->NewStoreDialog = [](TQuorin& s) {
    s.SetRecordCount(100);
    return true;
  };
  core->CreateGlobals();
  core->Filters->RegisterAllFilters();
  ASSERT_TRUE(core->OpenStore());
  core->PrepareFilterGroups();
  core->ConnectAndStartPorts();
  std::vector<TQuorLine> stored;
  core->IO->Hooks.StoreLine = [&](const TQuorLine& l) { stored.push_back(l); };
  core->IO->HandleLine(0, 1, "through the groups");
  // A line on kInjectedLineChannel with port 0 is stored as well.
  core->IO->HandleLine(kInjectedLineChannel, 0, "injected");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Text, "through the groups");
  // The groups stamp a time on the line.
  EXPECT_GT(stored[0].DateTime, 0);
  core->FinishShutDown();
  EXPECT_NE(ReadFile(dir.File("QUORIN.XML")).find("PreFilters"), std::string::npos);
}

// The lines of one drain reach the store as one run: nothing outside sees
// them before the drain ends, while the writer's own readers see every line
// already accepted.
TEST_F(CoreFixture, ADrainsLinesReachTheStoreTogetherAndTheWriterSeesThemAtOnce) {
  auto core = MakeCore(dir.Path());
  ASSERT_TRUE(core->OpenStore());
  // A second TQuorin on the same files shows what has reached them.
  TQuorin follower;
  follower.Setup(1, dir.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(follower.Open(false, true, err)) << err;
  std::vector<std::string> followed;
  follower.OnTrueLine = [&](TQuorin&, int64_t, const std::string& text, TDateTime, uint8_t,
                            uint8_t) { followed.push_back(text); };
  std::vector<std::string> newest;
  core->Store->OnTrueLine = [&](TQuorin&, int64_t, const std::string& text, TDateTime, uint8_t,
                                uint8_t) { newest.push_back(text); };

  std::vector<std::string> positions;
  // Runs as each line is shown and records the position text. At "l2" it checks the follower sees
  // nothing yet and reads the record at the current index, which fires the store's OnTrueLine.
  core->OnLineShown = [&](const TQuorLine& line) {
    positions.push_back(core->StatusTexts(0, 0, "")[1]);
    if (line.Text != "l2") return;
    follower.Follow();
    EXPECT_TRUE(followed.empty()) << "the run is written when the drain ends";
    core->Store->ReadRecordAt(core->Store->CurrentIndex());
  };
  // All four are posted, then drained in one delivery of the intake's events: one drain.
  for (const char* text : {"l0", "l1", "l2", "l3"}) core->IO->PostLine(1, 1, text);
  QCoreApplication::sendPostedEvents(core->IO.get(), TLineIntakeEvent::EventType());
  // Trace: when l0 is shown the position still reads 2000 of 2000, then 1, 2 and 3 for l1 to l3.
  EXPECT_EQ(positions, (std::vector<std::string>{
                           "Current position: 2000 of 2000", "Current position: 1 of 2000",
                           "Current position: 2 of 2000", "Current position: 3 of 2000"}));
  // While l2 is shown, the record at the current index reads back as l1, though no follower sees
  // it yet.
  EXPECT_EQ(newest, std::vector<std::string>{"l1"});
  follower.Follow();
  // After the drain all four are in the files, in order.
  EXPECT_EQ(followed, (std::vector<std::string>{"l0", "l1", "l2", "l3"}));
  core->FinishShutDown();
}

// A store whose writes fail for a while (a full disk) takes no more lines
// than it can hold: a TCP sender and a text-file port are held back, the
// held lines are tried again by themselves, and once the store can be
// written every line is in it once, in order. The failure is said once,
// with its reason, in the error log and the status bar.
TEST_F(CoreFixture, PortsWaitWhileTheStoreCannotBeWrittenAndLoseNoLine) {
  using Op = testing::FaultyFileSystem::Op;
  constexpr int kTcpLines = 30000;
  constexpr int kFileLines = 3000;
  // Names like "T 00007": source letter and five digits; 16 bytes hold them with the terminator.
  const auto lineName = [](char source, int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%c %05d", source, i);
    return std::string(text);
  };
  {
    // A first start makes a store of 50000 records, more than the 33000 lines sent.
    TWriterAssembly first(dir.Path(), messages);
    first.Core.NewStoreDialog = [](TQuorin& s) {
      s.SetRecordCount(50000);
      return true;
    };
    first.Core.CreateGlobals();
    first.Core.Filters->RegisterAllFilters();
    ASSERT_TRUE(first.Core.OpenStore());
    first.Core.FinishShutDown();
  }
  // The Serial element is replaced by a TCP server port on a free local port and a text-file port
  // watching drop/.
  const uint16_t tcpPort = static_cast<uint16_t>(testing::FreeLocalPort());
  const std::string drop = dir.File("drop/");
  std::filesystem::create_directory(drop);
  std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
  const std::size_t from = xmlText.find("<Serial");
  const std::size_t to = xmlText.find("</Serial>");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << xmlText;
  xmlText.replace(from, to + 9 - from,
                  "<Serial><Format>2</Format><Serial1><V1>TCPSERVER</V1><V2>Net</V2><V3/><V4/>"
                  "<V5/><V6>" +
                      std::to_string(tcpPort) +
                      "</V6><V7>127.0.0.1</V7><V8/><V9/><V10/><V11/><V12/><V13/><V14/><V15/>"
                      "</Serial1><Serial2><V1>TEXTFILE</V1><V2>Drop</V2><V3/><V4/><V5>13,10</V5>"
                      "<V6>" +
                      drop +
                      "</V6><V7>4096</V7><V8>0</V8><V9>50</V9><V10>D</V10><V11>0</V11><V12/>"
                      "<V13/><V14/><V15/></Serial2></Serial>");
  WriteFile(dir.File("QUORIN.XML"), xmlText);

  // Opened before the failing writer starts; it shows only what reaches the files.
  TQuorin follower;
  std::vector<std::string> stored;
  ASSERT_NO_FATAL_FAILURE(FollowStore(follower, dir.Path(), stored));

  testing::FaultyFileSystem fs;
  TWriterAssembly parts(dir.Path(), messages);
  TWriterCore& core = parts.Core;
  core.CreateGlobals();
  // The store is replaced after CreateGlobals and before OpenStore, so the opened store uses fs.
  core.Store = std::make_unique<TQuorin>(core.TimeSource(), fs);
  core.Filters->RegisterAllFilters();
  ASSERT_TRUE(core.OpenStore());
  // Writes fail before the ports start, so every line meets the failing store.
  fs.FailOn(Op::Pwrite, "QUORIN.DAT", ENOSPC);
  core.ConnectAndStartPorts();

  std::atomic<bool> done{false};
  // Connects, retrying until the writer listens, sends all 30000 lines in one go, and holds the
  // connection until the test sets done or 120 s pass.
  std::thread sender([&] {
    TFd fd;
    testing::WaitUntil([&] { return (fd = testing::ConnectLoopback(tcpPort)).Valid(); });
    std::string text;
    for (int i = 0; i < kTcpLines; ++i) text += lineName('T', i) + "\r\n";
    testing::SendText(fd, text);
    testing::WaitUntil([&] { return done.load(); }, std::chrono::seconds(120));
  });
  std::string fileText;
  for (int i = 0; i < kFileLines; ++i) fileText += lineName('F', i) + "\r\n";
  // Written under a dot-name and then renamed, so the port finds lines.txt whole.
  WriteFile(drop + ".lines.tmp", fileText);
  std::filesystem::rename(drop + ".lines.tmp", drop + "lines.txt");

  const std::string said =
      "Unable to write the store in:TQuorin.FlushRun due to:" + dir.File("QUORIN.DAT") + ": " +
      SystemErrorText(ENOSPC);
  const auto logged = [&] { return testing::ReadFile(dir.File("WRIERROR.TXT")); };
  // The ports wait on a full intake while the store is tried again and
  // again by itself.
  EXPECT_TRUE(testing::ProcessEventsUntil([&] {
    // IntakeWaits above 0 shows a port was held back; five or more failures show the store was
    // tried again by itself.
    return core.IO->IntakeWaits() > 0 && core.Store->RunWriteFailures() >= 5 &&
           logged().find(said) != std::string::npos;
  })) << logged();
  EXPECT_NE(
      core.StatusTexts(0, 0, "")[1].find("Cannot write the store: " + SystemErrorText(ENOSPC)),
      std::string::npos)
      << core.StatusTexts(0, 0, "")[1];
  follower.Follow();
  // Nothing reached the files while writes failed.
  EXPECT_EQ(stored, std::vector<std::string>{});

  fs.ClearFaults();
  EXPECT_TRUE(testing::ProcessEventsUntil(
      [&] {
        follower.Follow();
        // Done when every line is stored and the text-file port has emptied drop/.
        return stored.size() >= kTcpLines + kFileLines && std::filesystem::is_empty(drop);
      },
      std::chrono::seconds(60)))
      << stored.size() << " lines stored";
  // Set before the join, so the sender's wait ends.
  done = true;
  sender.join();
  core.FinishShutDown();
  follower.Follow();

  std::vector<std::string> tcp, file;
  // Split by source letter; within each source the order must match the order sent.
  for (const std::string& line : stored) (line[0] == 'T' ? tcp : file).push_back(line);
  ASSERT_EQ(tcp.size(), static_cast<std::size_t>(kTcpLines));
  ASSERT_EQ(file.size(), static_cast<std::size_t>(kFileLines));
  for (int i = 0; i < kTcpLines; ++i) ASSERT_EQ(tcp[i], lineName('T', i));
  for (int i = 0; i < kFileLines; ++i) ASSERT_EQ(file[i], lineName('F', i));
  // The queue never grew past the intake's capacity, so the ports were held back rather than
  // buffered without limit.
  EXPECT_LE(core.IO->PeakQueued(), kIntakeCapacity) << "the ports were not held back";
  const std::string log = logged();
  // No second occurrence: the failure was logged once though tried many times.
  EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << "said once:\n" << log;
  // The status bar no longer shows the failure once the store writes again.
  EXPECT_EQ(core.StatusTexts(0, 0, "")[1].find("Cannot write"), std::string::npos);
}

}  // namespace
}  // namespace quorin
