/*
 * Drives the export window, wired to a started main reader form the way the program wires them,
 * over a 1000-record ring of lines R<n> with newest 600. The tests cover exporting the newest
 * lines with zipping and the overwrite question, dated names and the Show button, and the merge
 * list across channel switches and non-UTF-8 directory names. They also cover waiting for a
 * workbook write a stop left behind, layout, scope checks, whole-second periods and stopping on
 * channel close. NoPrograms records which files Show would open instead of starting anything;
 * RunToEnd waits for the run to end, then polls once so the window takes its final status.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <map>
#include <sstream>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "common/testsupport/ui_text_check.h"
#include "platform/messagebox.h"
#include "platform/programs.h"
#include "reader/tests/reader_fixture.h"
#include "reader/tests/workbook_hold.h"
#include "reader/ui/expoform.h"
#include "reader/ui/mainform.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

// Records each file name it is asked to open and reports it started, so no program is launched.
class NoPrograms : public ProgramStarter {
 public:
  int ShellStart(const std::string& fileName, std::string_view, const std::string&, int) override {
    Started.push_back(fileName);
    return kShellStarted;
  }
  std::vector<std::string> Started;
};

// A reader window on a ring of 1000 records "R<n>" (newest 600) and its
// export window, wired as the program wires them.
class ExportWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp<QApplication>();
    ASSERT_TRUE(testing::MakeChannel(dir_.Path(), 40, 1000, 600));
    form_ = std::make_unique<TMainForm>(TReaderServices{messages_, *titles_, settings_, clock_},
                                        TReaderStartup{{dir_.File("QUORIN.XML")}, dir_.Path()});
    ASSERT_EQ(form_->Start(), -1);
    TReaderView& view = form_->View();
    // The callbacks hold the view by reference and read it at each call, so the values they return
    // follow the view as it changes.
    export_ = std::make_unique<TExpoForm>(TExportServices{
        view.Store(), settings_, messages_, clock_, programs_,
        [&view](uint8_t g) { return view.GroupVisible(g); },
        [&view] { return view.NewestLine.RecNo; },
        [&view] { return view.NewestLine.Line.DateTime; }, [] { return int64_t{-1}; },
        [] { return int64_t{-1}; }, [&view] { return view.Store().Store().ChannelName(); },
        [this] { return form_->DataDir(); }});
    // The Export action, stopping work and a newly opened channel reach the export window only
    // through these hooks; TearDown clears them before the export window is destroyed.
    TPartWindows parts;
    parts.ShowExport = [this] { export_->ShowExport(); };
    parts.StopWork = [this] { export_->StopExport(); };
    parts.ChannelOpened = [this] { export_->ChannelChanged(); };
    form_->SetPartWindows(parts);
  }
  void TearDown() override {
    form_->SetPartWindows({});
    export_.reset();
    form_.reset();
  }
  void RunToEnd() {
    ASSERT_TRUE(testing::WaitUntil([this] { return !export_->Busy(); }, 20s));
    export_->PollExport();
  }

  testing::TempDir dir_;
  testing::TempDir out_;
  TRecordingMessageBoxService messages_;
  std::unique_ptr<TitleRegistry> titles_ = MakeTitleRegistry(dir_.File("run/"));
  TReaderSettingsStore settings_{dir_.File("cfg/quorread.json")};
  // With the clock fixed, a %date% name expands to 141123 here and to 151123 a day later.
  FixedClock clock_{std::chrono::system_clock::from_time_t(1700000000)};
  NoPrograms programs_;
  std::unique_ptr<TMainForm> form_;
  std::unique_ptr<TExpoForm> export_;
};

TEST_F(ExportWindowTest, ExportsTheNewestLinesAndZipsThem) {
  form_->View().Store();  // the channel is open
  // Triggers the main window's Export action, found by its caption, as a menu click would.
  QMetaObject::invokeMethod(form_.get(), [this] {
    for (QAction* a : form_->findChildren<QAction*>())
      if (a->text() == "&Export") a->trigger();
  });
  QCoreApplication::processEvents();
  ASSERT_TRUE(export_->isVisible());
  // Before anything is typed, the status shows records 401 to 600, a scope of the newest 200.
  EXPECT_EQ(export_->StatusText(1), "401 - 600");
  EXPECT_EQ(export_->StatusText(2), "Scope: 200 lines");
  export_->LinesBackEdit().setText("3");
  export_->FileNameEdit().setText(QString::fromStdString(out_.File("exp_%date%.txt")));
  export_->ZipBox().setChecked(true);
  export_->StartClick();
  RunToEnd();
  EXPECT_EQ(export_->StatusText(0), "Finished ok. 3 exported. File: exp_141123.txt");
  // Three lines back are the three newest, oldest first, each ended by CRLF.
  EXPECT_EQ(testing::ReadFile(out_.File("exp_141123.txt")), "R598\r\nR599\r\nR600\r\n");
  EXPECT_TRUE(testing::DirectorySnapshot(out_.Path()).count("exp_141123.ZIP"));
  EXPECT_TRUE(messages_.Messages.empty());

  // The spreadsheet format's name ends in .XLSX; the zip question names
  // the archive, and No leaves it alone.
  const std::string zipBefore = testing::ReadFile(out_.File("exp_141123.ZIP"));
  // Format 3 writes a spreadsheet; the zip box is still ticked, so the archive of the same name
  // already exists and is asked about, while the spreadsheet itself is written.
  export_->SaveFormatBox().setCurrentIndex(3);
  messages_.Answers = {MsgNo};
  export_->StartClick();
  RunToEnd();
  ASSERT_EQ(messages_.Messages.size(), 1u);
  EXPECT_EQ(messages_.Messages[0].Text, "Overwrite " + out_.File("exp_141123.ZIP") + " ?");
  EXPECT_TRUE(testing::DirectorySnapshot(out_.Path()).count("exp_141123.XLSX"));
  EXPECT_EQ(testing::ReadFile(out_.File("exp_141123.ZIP")), zipBefore);
}

TEST_F(ExportWindowTest, AfterARunTheNameIsKeptAndShowOpensTheFileWritten) {
  export_->ShowExport();
  export_->LinesBackEdit().setText("3");
  // Clicks Show by its caption and returns the files it asked to open, cleared first so each call
  // sees only its own.
  const auto clickShow = [this] {
    programs_.Started.clear();
    QMetaObject::invokeMethod(export_.get(), [this] {
      for (QPushButton* b : export_->findChildren<QPushButton*>())
        if (b->text() == "Sho&w") b->click();
    });
    QCoreApplication::processEvents();
    return programs_.Started;
  };
  // Each run on a day of its own: a dated name writes that day's file.
  struct Case {
    const char* typed;
    int format;
    int day;
    const char* written;
  } cases[] = {{"sheet.xls", 3, 0, "sheet.XLSX"},
               {"WEEK-ALL.TXT", 3, 0, "WEEK-ALL.XLSX"},
               {"plain.log", 0, 0, "plain.log"},
               {"exp_%DATE%.txt", 0, 0, "exp_141123.txt"},
               {"exp_%DATE%.txt", 0, 1, "exp_151123.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // Each case moves the clock c.day days past the fixed start.
    clock_.Set(std::chrono::system_clock::from_time_t(1700000000) + std::chrono::days(c.day));
    export_->FileNameEdit().setText(QString::fromStdString(out_.File(c.typed)));
    export_->SaveFormatBox().setCurrentIndex(c.format);
    export_->StartClick();
    RunToEnd();
    // The edit keeps the name as typed, placeholder and extension included; only the written
    // file's name changes.
    EXPECT_EQ(export_->FileNameEdit().text().toStdString(), out_.File(c.typed));
    EXPECT_EQ(export_->StatusText(0).toStdString(),
              std::string("Finished ok. 3 exported. File: ") + c.written);
    // Show opens the file the run wrote, not the typed name.
    EXPECT_EQ(clickShow(), std::vector<std::string>{out_.File(c.written)});
  }
  // The first day's file is still there beside the second's.
  EXPECT_EQ(testing::ReadFile(out_.File("exp_141123.txt")), "R598\r\nR599\r\nR600\r\n");
  EXPECT_EQ(testing::ReadFile(out_.File("exp_151123.txt")), "R598\r\nR599\r\nR600\r\n");
  EXPECT_TRUE(messages_.Messages.empty());
  // Another name typed after the run is the one Show looks for.
  export_->FileNameEdit().setText(QString::fromStdString(out_.File("plain.log")));
  EXPECT_EQ(clickShow(), std::vector<std::string>{out_.File("plain.log")});
}

TEST_F(ExportWindowTest, TheMergeListFollowsTheOpenChannelAndNeverHoldsIt) {
  testing::TempDir other;
  ASSERT_TRUE(testing::MakeChannel(other.Path(), 40, 1000, 999, [](int64_t n) {
    TQuorLine l = testing::RingLine(n);
    l.Text = "S" + std::to_string(n);
    return l;
  }));
  // Settings keys for both channels and for a second name of the first.
  const std::string alias = other.File("alias");
  // A symbolic link gives the first channel a second path, so settings hold three keys for two
  // channels.
  ASSERT_EQ(::symlink(dir_.Path().c_str(), alias.c_str()), 0);
  std::string err;
  for (const std::string& d : {dir_.Path(), other.Path(), alias + "/"})
    ASSERT_TRUE(settings_.SaveReaderSettings("Test", d, TReaderSettings{}, err)) << err;
  const auto offered = [this] {
    std::vector<std::string> items;
    for (int i = 0; i < export_->MergeList().count(); ++i)
      items.push_back(export_->MergeList().item(i)->text().toStdString());
    return items;
  };
  export_->ShowExport();
  // Only the other channel is offered: the open channel is left out under either of its paths.
  EXPECT_EQ(offered(), std::vector<std::string>{other.Path()});

  // The main window goes to the other channel while the window stays open.
  ASSERT_TRUE(form_->SwitchChannel(other.File("QUORIN.XML")));
  ASSERT_TRUE(export_->isVisible());
  export_->MergeBox().setChecked(true);
  const std::vector<std::string> now = offered();
  // After the switch the offer follows: the newly open channel drops out and the first appears
  // once, though settings name it by two paths.
  EXPECT_EQ(std::count(now.begin(), now.end(), other.Path()), 0);
  ASSERT_EQ(std::count(now.begin(), now.end(), dir_.Path()), 1);
  for (int i = 0; i < export_->MergeList().count(); ++i)
    if (export_->MergeList().item(i)->text().toStdString() == dir_.Path())
      export_->MergeList().item(i)->setCheckState(Qt::Checked);
  // 1000 lines back from each of the two channels give the 2000 lines counted below.
  export_->LinesBackEdit().setText("1000");
  export_->FileNameEdit().setText(QString::fromStdString(out_.File("M.TXT")));
  export_->StartClick();
  RunToEnd();
  EXPECT_EQ(export_->StatusText(0), "Finished ok. 2000 exported. File: M.TXT");
  // Each channel's lines once.
  std::map<std::string, int> lines;
  std::istringstream in(testing::ReadFile(out_.File("M.TXT")));
  // getline splits at LF, so each line keeps its CR, as the keys below show.
  for (std::string line; std::getline(in, line);) ++lines[line];
  EXPECT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines.count("R5\r"), 1u);
  EXPECT_EQ(lines.count("S5\r"), 1u);
  for (const auto& [line, n] : lines) ASSERT_EQ(n, 1) << line;
}

// A channel whose directory name is no UTF-8 (Latin-1 "caf\xE9") is merged
// by its bytes, and keeps its tick when the list is filled again.
TEST_F(ExportWindowTest, AChannelNamedInLatin1IsMergedByItsBytes) {
  testing::TempDir other;
  const std::string latin1 = other.File("caf\xE9/");
  // The directory name holds the byte E9 on its own, which is not valid UTF-8.
  ASSERT_EQ(::mkdir(latin1.c_str(), 0755), 0);
  ASSERT_TRUE(testing::MakeChannel(latin1, 40, 1000, 999, [](int64_t n) {
    TQuorLine l = testing::RingLine(n);
    l.Text = "S" + std::to_string(n);
    return l;
  }));
  std::string err;
  ASSERT_TRUE(settings_.SaveReaderSettings("Test", latin1, TReaderSettings{}, err)) << err;
  export_->ShowExport();
  ASSERT_EQ(export_->MergeList().count(), 1);
  export_->MergeList().item(0)->setCheckState(Qt::Checked);
  // Refilling the list must find the same path by its bytes and keep its tick.
  export_->ChannelChanged();
  ASSERT_EQ(export_->MergeList().count(), 1);
  EXPECT_EQ(export_->MergeList().item(0)->checkState(), Qt::Checked);
  export_->MergeBox().setChecked(true);
  export_->LinesBackEdit().setText("1000");
  export_->FileNameEdit().setText(QString::fromStdString(out_.File("M.TXT")));
  export_->StartClick();
  RunToEnd();
  // Any message at all means the merge failed somewhere.
  for (const auto& m : messages_.Messages) ADD_FAILURE() << m.Text;
  EXPECT_EQ(export_->StatusText(0), "Finished ok. 2000 exported. File: M.TXT");
  const std::string text = testing::ReadFile(out_.File("M.TXT"));
  EXPECT_NE(text.find("\nS5\r\n"), std::string::npos);
  EXPECT_NE(text.find("\nR5\r\n"), std::string::npos);
}

// A workbook's writing that a stop left behind is still going on: a new
// spreadsheet export waits for it and says so, and Stop ends the wait.
TEST_F(ExportWindowTest, AStartWaitsForTheWorkbookAStopLeftBehindAndSaysSo) {
  testing::WorkbookWriteHold hold;
  // Leaves a workbook write for OLD.XLSX going on until Release, as a stopped spreadsheet export
  // would.
  ASSERT_TRUE(hold.Start(dir_.Path(), out_.File("OLD.XLSX")));
  export_->ShowExport();
  export_->SaveFormatBox().setCurrentIndex(3);
  export_->FileNameEdit().setText(QString::fromStdString(out_.File("S.XLSX")));
  const std::string waiting = "Waiting for a stopped export's workbook to be written...";
  export_->StartClick();
  EXPECT_EQ(export_->StatusText(0).toStdString(), waiting);
  // Polling while that write is still going on keeps the window waiting.
  export_->PollExport();
  EXPECT_EQ(export_->StatusText(0).toStdString(), waiting);
  export_->StopClick();
  RunToEnd();
  EXPECT_EQ(export_->StatusText(0).toStdString(), "Export stopped; nothing written.");
  // Stopping the wait does not end the earlier write: one is still counted as left behind.
  EXPECT_EQ(WorkbookWritesLeftBehind(), 1);
  messages_.Messages.clear();
  // Once that writing has ended, a start exports at once.
  hold.Release();
  // Waits up to 60 seconds for the held write to finish before the next start.
  ASSERT_TRUE(testing::WaitUntil([] { return WorkbookWritesLeftBehind() == 0; }, 60s));
  export_->StartClick();
  EXPECT_EQ(export_->StatusText(0).toStdString(), "Exporting...");
  RunToEnd();
  // The default scope of 200 lines is written.
  EXPECT_EQ(export_->StatusText(0).toStdString(), "Finished ok. 200 exported. File: S.XLSX");
  for (const auto& m : messages_.Messages) ADD_FAILURE() << m.Text;
}

TEST_F(ExportWindowTest, ShowsEveryTextWholeAtItsDefaultSize) {
  export_->ShowExport();
  // A reversed period: its message is the longest status text.
  export_->SetPeriod(1500, 1200);
  // Every page of the scope, since each shows other captions.
  for (int page = 0; page < export_->ScopeSelect().count(); ++page) {
    SCOPED_TRACE(page);
    export_->ScopeSelect().setCurrentIndex(page);
    testing::ExpectNoTextCutOff(*export_);
  }
}

TEST_F(ExportWindowTest, BadScopesAreMessagesAndNothingIsWritten) {
  export_->ShowExport();
  export_->FileNameEdit().setText(QString::fromStdString(out_.File("E.TXT")));
  export_->ScopeSelect().setCurrentIndex(1);
  // Page 1 takes its scope from the time-backwards text, which must be a number.
  export_->TimeBackEdit().setText("seven");
  export_->StartClick();
  // A bad scope is reported when Start is clicked and no run begins, so the window never becomes
  // busy.
  EXPECT_FALSE(export_->Busy());
  ASSERT_EQ(messages_.Messages.size(), 1u);
  EXPECT_EQ(messages_.Messages[0].Text, "The time backwards must be a positive whole number.");
  export_->ScopeSelect().setCurrentIndex(2);
  // Page 2 uses the period, set here with its start after its end.
  export_->SetPeriod(1500, 1200);
  export_->StartClick();
  ASSERT_EQ(messages_.Messages.size(), 2u);
  EXPECT_EQ(messages_.Messages[1].Text, "The period's start is after its end.");
  EXPECT_TRUE(testing::DirectorySnapshot(out_.Path()).empty());
}

TEST_F(ExportWindowTest, ThePeriodIsTheWholeSecondsThePickersShow) {
  // Record times carry milliseconds; the pickers start from them but show,
  // and so use, whole seconds only.
  constexpr TDateTime kSecond = 1.0 / 86400.0;
  // 0.534 of a second is dropped from the start, and 1800.7 seconds become 1800 at the end.
  export_->SetPeriod(1550 + 0.534 * kSecond, 1560 + 1800.7 * kSecond);
  const TExportScope scope = export_->ReadScope();
  EXPECT_DOUBLE_EQ(scope.PeriodFrom, 1550.0);
  EXPECT_DOUBLE_EQ(scope.PeriodTo, 1560 + 1800 * kSecond);
}

TEST_F(ExportWindowTest, ClosingTheChannelStopsARunningExport) {
  export_->ShowExport();
  export_->LinesBackEdit().setText("1000");
  export_->FileNameEdit().setText(QString::fromStdString(out_.File("E.TXT")));
  export_->StartClick();
  // Closing the channel stops the run at once: it is no longer busy and its status is set.
  form_->CloseChannel();
  EXPECT_FALSE(export_->Busy());
  EXPECT_FALSE(export_->StatusText(0).isEmpty());
}

}  // namespace
}  // namespace quorin
