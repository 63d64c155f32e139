// The reader beside real second processes: the built writer and the store's
// writer helper appending while the reader follows, and two starts of the
// built reader handing over to the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/testsupport/child_process.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/socat_pair.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "reader/tests/reader_fixture.h"
#include "reader/ui/mainform.h"
#include "store/blockio.h"
#include "store/tests/helpers/test_records.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using testing::BuiltProgram;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ProcessEventsUntil;
using testing::ReadFile;
using testing::TempDir;

// A reader window in this process on the channel in dir.
struct InProcessReader {
  InProcessReader(const TempDir& dir, std::vector<std::string> args, const std::string& runDir)
      : titles(MakeTitleRegistry(runDir + "quorin/")),
        settings(dir.File("cfg/quorin/quorread.json")),
        form(TReaderServices{messages, *titles, settings, SystemClock()},
             TReaderStartup{std::move(args), dir.Path()}) {}
  TRecordingMessageBoxService messages;
  std::unique_ptr<TitleRegistry> titles;
  TReaderSettingsStore settings;
  TMainForm form;
};

// The built reader started as dir/quorread (a symlink, so dir is its
// program directory), offscreen, with its registry and settings in dir.
ChildOptions ReaderChild(const TempDir& dir, const std::vector<std::string>& args,
                         const std::string& name) {
  const std::string program = dir.File("quorread");
  ::symlink(BuiltProgram("reader/quorread").c_str(), program.c_str());
  ChildOptions o;
  o.Program = program;
  o.Args = args;
  o.Env = {"QT_QPA_PLATFORM=offscreen", "QUORIN_MESSAGE_ANSWER=ok",
           "XDG_RUNTIME_DIR=" + dir.File("run"), "XDG_CONFIG_HOME=" + dir.File("cfg")};
  o.StderrFile = dir.File(name + ".err");
  return o;
}

class ReaderProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp<QApplication>();
    ::mkdir(dir_.File("run").c_str(), 0700);
  }
  TempDir dir_;
};

TEST_F(ReaderProgramTest, SecondStartWithSwitchBringsTheFirstToTheFront) {
  ASSERT_TRUE(testing::MakeChannel(dir_.Path(), 20, 50, 10));
  InProcessReader first(dir_, {dir_.File("QUORIN.XML"), "/L"}, dir_.File("run/"));
  ASSERT_EQ(first.form.Start(), -1);
  first.form.showMinimized();
  ASSERT_TRUE(ProcessEventsUntil([&] { return first.form.isMinimized(); }));
  EXPECT_FALSE(ReadFile(dir_.File("QUORREAD.UPI")).empty());

  // The switch in either case, anywhere on the command line.
  ChildProcess second(ReaderChild(dir_, {dir_.File("QUORIN.DAT"), "/l"}, "second"));
  ASSERT_TRUE(second.Started()) << second.SpawnError();
  std::optional<int> exit;
  ASSERT_TRUE(ProcessEventsUntil([&] { return (exit = second.WaitExit(0ms)).has_value(); }, 30s))
      << ReadFile(dir_.File("second.err"));
  EXPECT_EQ(exit, 0);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !first.form.isMinimized(); }));
  EXPECT_TRUE(first.form.isVisible());

  // An orderly end removes the hand-over file.
  first.form.ShutDown();
  EXPECT_EQ(FileSizeOfName(dir_.File("QUORREAD.UPI")), -1);
}

TEST_F(ReaderProgramTest, WithoutSwitchTwoRunSideBySideAndEndOnSignal) {
  ASSERT_TRUE(testing::MakeChannel(dir_.Path(), 20, 50, 10));
  // A stale hand-over file of a crashed reader: no instance is assumed.
  testing::WriteFile(dir_.File("QUORREAD.UPI"), "123456");
  ChildProcess a(ReaderChild(dir_, {dir_.File("QUORIN.XML")}, "a"));
  ChildProcess b(ReaderChild(dir_, {dir_.File("QUORIN.XML")}, "b"));
  ASSERT_TRUE(a.Started() && b.Started());
  // Each open writes the channel's settings key; each reader handles the
  // end of the session once it has set its handler.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        return ReadFile(dir_.File("cfg/quorin/quorread.json")).find("Base directory") !=
               std::string::npos;
      },
      30s));
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return a.CatchesSignal(SIGTERM) && b.CatchesSignal(SIGTERM); }, 30s));
  EXPECT_FALSE(a.WaitExit(300ms).has_value()) << ReadFile(dir_.File("a.err"));
  EXPECT_FALSE(b.WaitExit(300ms).has_value()) << ReadFile(dir_.File("b.err"));
  EXPECT_EQ(ReadFile(dir_.File("QUORREAD.UPI")), "123456");
  a.Kill(SIGTERM);
  b.Kill(SIGTERM);
  EXPECT_EQ(a.WaitExit(), 0);
  EXPECT_EQ(b.WaitExit(), 0);
}

TEST_F(ReaderProgramTest, StartWithABadSettingsDocumentEndsWithItsMessage) {
  ASSERT_TRUE(testing::MakeChannel(dir_.Path(), 20, 50, 10));
  ::mkdir(dir_.File("cfg").c_str(), 0700);
  ::mkdir(dir_.File("cfg/quorin").c_str(), 0700);
  const std::string doc =
      "{\"QUORIN Setup 1\": {\"Channel name\": \"Test\", \"Base directory\": \"" + dir_.Path() +
      "\", \"Font size\": \"huge\"}}";
  testing::WriteFile(dir_.File("cfg/quorin/quorread.json"), doc);
  ChildProcess reader(ReaderChild(dir_, {dir_.File("QUORIN.XML")}, "bad"));
  EXPECT_EQ(reader.WaitExit(30s), 1);
  const std::string err = ReadFile(dir_.File("bad.err"));
  EXPECT_NE(err.find("Quorin Reader error during initialization"), std::string::npos) << err;
  EXPECT_NE(err.find("'huge' is not a valid integer value for 'Font size'"), std::string::npos)
      << err;
  EXPECT_EQ(ReadFile(dir_.File("cfg/quorin/quorread.json")), doc);
}

// The test lines of the writer helper in LiveLines, newest first, must
// follow each other without a gap, a repeat or a torn record.
::testing::AssertionResult LiveLinesAreWhole(const TReaderView& view, int64_t recordCount,
                                             int64_t& newestSeq) {
  std::optional<int64_t> previousSeq;
  int64_t previousRec = -1;
  for (int i = 1; i <= kLineBufferSize; ++i) {
    const TQuorRec& e = view.LiveLines[i];
    if (!e.Used || e.Line.Text.rfind("R", 0) == 0) break;  // the lines made before the helper
    const auto seq =
        testing::CheckTestLine(e.Line.Text, e.Line.DateTime, e.Line.ColorNo, e.Line.Blink);
    if (!seq)
      return ::testing::AssertionFailure() << "torn record " << e.RecNo << ": " << e.Line.Text;
    if (previousSeq &&
        (*seq != *previousSeq - 1 || e.RecNo != (previousRec + recordCount - 1) % recordCount))
      return ::testing::AssertionFailure()
             << "record " << e.RecNo << " seq " << *seq << " after seq " << *previousSeq;
    if (!previousSeq) newestSeq = *seq;
    previousSeq = seq;
    previousRec = e.RecNo;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ReaderProgramTest, LiveFollowOfAWriterAppendingAtFullSpeed) {
  // The writer appends fewer records than the ring holds, starting near its
  // end, so it wraps once and never laps a record the reader has not read.
  constexpr int64_t kRecords = 100000;
  constexpr int kAppends = 60000;
  ASSERT_TRUE(testing::MakeChannel(dir_.Path(), 40, kRecords, kRecords - 20001));
  InProcessReader reader(dir_, {dir_.File("QUORIN.XML")}, dir_.File("run/"));
  ASSERT_EQ(reader.form.Start(), -1);
  ChildProcess writer(BuiltProgram("store/tests/store_writer_helper"),
                      {dir_.Path(), "append", std::to_string(kAppends)});
  ASSERT_TRUE(writer.Started()) << writer.SpawnError();

  int64_t newestSeq = -1;
  bool whole = true;
  ASSERT_TRUE(ProcessEventsUntil(
      [&] {
        const auto check = LiveLinesAreWhole(reader.form.View(), kRecords, newestSeq);
        EXPECT_TRUE(check);
        whole = whole && check;
        return !whole || newestSeq == kAppends - 1;
      },
      120s));
  ASSERT_TRUE(whole);
  EXPECT_EQ(writer.ReadLine(), "DONE");

  // The newest record of the store, read without the reader's code, is shown.
  int64_t pointer = 0;
  const int pek = ::open(dir_.File("QUORIN.PEK").c_str(), O_RDONLY);
  ASSERT_TRUE(ReadBlockAt(pek, 8, &pointer, false, 0));
  ::close(pek);
  EXPECT_EQ(pointer, (kRecords - 20001 + kAppends) % kRecords);
  EXPECT_EQ(reader.form.View().NewestLine.RecNo, pointer);
  EXPECT_EQ(reader.form.View().LiveRows().front().Entry->RecNo, pointer);
  EXPECT_EQ(reader.form.View().ScrollPosition(), kRecords - 1);
}

TEST_F(ReaderProgramTest, LinesTheWriterReceivesAppearInTheReader) {
  ASSERT_TRUE(testing::PrepareSerialChannel(dir_, 3));
  ASSERT_EQ(::symlink(dir_.File("pty").c_str(), dir_.File("dev/COM3").c_str()), 0);
  testing::SocatPair socat(dir_.File("pty"), dir_.File("peer"), dir_.File("socat.log"));
  ASSERT_TRUE(socat.Start()) << ReadFile(dir_.File("socat.log"));
  const int64_t prepared = testing::ModifiedNs(dir_.File("QUORIN.XML"));
  testing::WriterProcess writer(dir_.Path(), {});
  ASSERT_TRUE(testing::WaitStartedAgain(dir_, prepared)) << ReadFile(dir_.File("stderr.txt"));

  InProcessReader reader(dir_, {dir_.File("QUORIN.XML")}, dir_.File("run/"));
  ASSERT_EQ(reader.form.Start(), -1);
  const int peer = ::open(dir_.File("peer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  const std::string lines = "FIRE ALARM ZONE 12\r\nDOOR OPEN 17\r\n";
  ASSERT_EQ(::write(peer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return reader.form.View().LiveLines[1].Line.Text == "DOOR OPEN 17"; }, 30s))
      << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(reader.form.View().LiveLines[2].Line.Text, "FIRE ALARM ZONE 12");
  ::close(peer);
  writer.Signal(SIGTERM);
  EXPECT_EQ(writer.WaitExit(), 0);
}

TEST_F(ReaderProgramTest, EndingTheReaderStopsARunningExportWithoutABox) {
  constexpr int64_t kRecords = 1000000;
  ASSERT_TRUE(testing::MakeChannel(dir_.Path(), 40, kRecords, kRecords - 1));
  // A spreadsheet export first collects its rows (the temporary stays
  // empty), then writes the workbook into the temporary; neither phase can
  // hold the end up, and neither touches the old file.
  struct Phase {
    const char* name;
    int64_t after;  // lines collected when the reader is told to end
    bool writing;   // ... and the workbook's writing has begun
  } phases[] = {{"collecting", 100000, false}, {"writing", kRecords, true}};
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    const std::string out = dir_.File(std::string("out-") + phase.name);
    ::mkdir(out.c_str(), 0755);
    const std::string old = out + "/sheet.XLSX";
    testing::WriteFile(old, "the old export");
    // The reader drives its own export window through the test plugin; no
    // message answer is set, so a box would wait for a click that never comes.
    ChildOptions o = ReaderChild(dir_, {dir_.File("QUORIN.XML")}, phase.name);
    o.Unset = {"QUORIN_MESSAGE_ANSWER"};
    o.Env.erase(std::remove(o.Env.begin(), o.Env.end(), "QUORIN_MESSAGE_ANSWER=ok"), o.Env.end());
    o.Env.insert(o.Env.end(), {"QT_PLUGIN_PATH=" + BuiltProgram("reader/tests/plugins"),
                               "QT_QPA_GENERIC_PLUGINS=quorinreaderdriver",
                               "QUORIN_DRIVER_EXPORT_LINES=" + std::to_string(kRecords),
                               "QUORIN_DRIVER_EXPORT_FILE=" + out + "/sheet.xls",
                               "QUORIN_DRIVER_EXPORT_FORMAT=3",
                               "QUORIN_DRIVER_EXPORT_AFTER=" + std::to_string(phase.after)});
    o.CaptureStdout = true;
    const std::string err = dir_.File(std::string(phase.name) + ".err");
    ChildProcess reader(o);
    ASSERT_TRUE(reader.Started()) << reader.SpawnError();
    const std::string said = reader.ReadLine(120s);
    ASSERT_EQ(said.rfind("EXPORTING ", 0), 0u) << said << ReadFile(err);
    if (phase.writing) {
      ASSERT_TRUE(testing::WaitUntil([&] { return testing::TemporarySize(old) > 0; }, 120s));
    } else {
      ASSERT_EQ(testing::TemporarySize(old), 0);
    }
    reader.Kill(SIGTERM);
    // Rows collected when the end came are dropped, never written out first:
    // the temporary stays empty until it goes.
    int64_t largest = -1;
    std::optional<int> exit;
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
          largest = std::max(largest, testing::TemporarySize(old));
          return (exit = reader.WaitExit(0ms)).has_value();
        },
        30s, 1ms));
    EXPECT_EQ(exit, 0) << ReadFile(err);
    if (!phase.writing) {
      EXPECT_LE(largest, 0);  // -1: gone before the first look
    }
    EXPECT_EQ(ReadFile(err).find("Export stopped"), std::string::npos) << ReadFile(err);
    // Compared, not printed: a replaced file is a whole workbook.
    EXPECT_TRUE(ReadFile(old) == "the old export") << "the old file was replaced";
    EXPECT_EQ(testing::DirectorySnapshot(out).size(), 1u);
  }
}

}  // namespace
}  // namespace quorin
