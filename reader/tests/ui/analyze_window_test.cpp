/*
 * Drives the analysis window next to a started main reader form over a generated 1000-record ring,
 * checking the counted scope, the top list and its detail window, live counting, the note on
 * records the writer overwrote, layout and saving. SetUp builds the channel, starts the main form
 * and wires the analysis form to the view's store and newest record. RunScan starts a scan, waits
 * for its worker to stop, then ticks once so the window shows the result.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "common/testsupport/ui_text_check.h"
#include "platform/messagebox.h"
#include "reader/tests/reader_fixture.h"
#include "reader/ui/mainform.h"
#include "reader/ui/toptenform.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

// A reader on a ring of 1000 records (newest 999) whose lines repeat:
// "ALARM <n % 3>" at times one minute apart ending at the fixed "now".
class AnalyzeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp<QApplication>();
    const TDateTime now = NowDateTime(clock_);
    ASSERT_TRUE(testing::MakeChannel(dir_.Path(), 40, 1000, 999, [now](int64_t n) {
      TQuorLine l;
      // n % 3 and n % 2 repeat every six records, so any 60 consecutive records hold six distinct
      // lines, ten of each.
      l.Text = "ALARM " + std::to_string(n % 3) + (n % 2 ? " a" : " b");
      // Record n lies 999 - n + 0.5 minutes before now: record 940 is 59.5 minutes back and 939 is
      // 60.5, so one hour holds exactly records 940 to 999.
      l.DateTime = now - (static_cast<double>(999 - n) + 0.5) / 1440.0;
      return l;
    }));
    form_ = std::make_unique<TMainForm>(TReaderServices{messages_, *titles_, settings_, clock_},
                                        TReaderStartup{{dir_.File("QUORIN.XML")}, dir_.Path()});
    ASSERT_EQ(form_->Start(), -1);
    TReaderView& view = form_->View();
    analyze_ = std::make_unique<TTopTenForm>(
        TAnalyzeServices{view.Store(), messages_, clock_, [&view] { return view.NewestLine.RecNo; },
                         [](TDateTime&) { return false; }});
    view.OnLineReceived = [this](const TQuorRec& rec) { analyze_->LineReceived(rec); };
  }
  void TearDown() override {
    // Cleared first so the view never calls into a destroyed analysis form; that form goes before
    // the main form because it was built on the main form's view store.
    form_->View().OnLineReceived = nullptr;
    analyze_.reset();
    form_.reset();
  }
  void RunScan() {
    analyze_->StartClick();
    // The scan runs on its own worker; without this wait the texts read afterwards could describe
    // an unfinished scan.
    ASSERT_TRUE(testing::WaitUntil([this] { return !analyze_->List().Running(); }, 20s));
    // One tick, as the window's timer would give, so the window shows the ended scan.
    analyze_->TimerTick();
  }

  testing::TempDir dir_;
  TRecordingMessageBoxService messages_;
  std::unique_ptr<TitleRegistry> titles_ = MakeTitleRegistry(dir_.File("run/"));
  TReaderSettingsStore settings_{dir_.File("cfg/quorread.json")};
  FixedClock clock_{std::chrono::system_clock::from_time_t(1700000000)};
  std::unique_ptr<TMainForm> form_;
  std::unique_ptr<TTopTenForm> analyze_;
};

TEST_F(AnalyzeWindowTest, CountsTheScopeShowsTheTopListAndItsDetails) {
  analyze_->SetAnalyzeDefText("1;7;9;0;0;0;");
  EXPECT_EQ(analyze_->AnalyzeDefText(), "1;7;9;0;0;0;");
  analyze_->ScopeCombo().setCurrentIndex(0);  // "1 hour": the newest 60 lines
  RunScan();
  EXPECT_EQ(analyze_->ProgressText(), "60 records");
  EXPECT_EQ(analyze_->StateText(), "Idle");
  // Each key is counted ten times, so at 10 all six are still listed.
  analyze_->Threshold().setValue(10);
  analyze_->ShowClick();
  const auto rows = analyze_->RowTexts();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(analyze_->ListView().headerItem()->text(0), "Pos1");
  EXPECT_EQ(analyze_->ListView().headerItem()->text(2), "Count");
  // Records 940..999: six keys of ten lines.
  int total = 0;
  // The counts sum to the 60 scanned records in any listing order.
  for (const auto& r : rows) total += std::stoi(r[2]);
  EXPECT_EQ(total, 60);

  analyze_->OpenDetails(0);
  TTTDetailForm& detail = analyze_->DetailForm();
  EXPECT_EQ(detail.LineCountText(), QStringLiteral("Line count: %1").arg(std::stoi(rows[0][2])));
  EXPECT_EQ(detail.TimeTexts().size(), static_cast<std::size_t>(std::stoi(rows[0][2])));
  // Clear and a new start with the window open: it keeps its own copy.
  analyze_->ClearClick();
  RunScan();
  detail.GraphBox().resize(6000, 50);  // wider than the graph holds
  detail.BuildGraph();
  detail.GraphBox().repaint();
  detail.ShowTimes();
  // The graph is capped at kGraphColumns + 1 points however wide its box.
  EXPECT_EQ(detail.Graph().size(), static_cast<std::size_t>(kGraphColumns) + 1);

  // A line the reader receives is counted live.
  TQuorRec live;
  live.RecNo = 5;
  live.Line.Text = "ALARM 9 z";
  live.Line.DateTime = NowDateTime(clock_);
  // Four copies of one line reach the threshold of 4 set next; the second key column shows the
  // letter in capitals.
  for (int i = 0; i < 4; ++i) analyze_->LineReceived(live);
  analyze_->Threshold().setValue(4);
  analyze_->ShowClick();
  bool found = false;
  for (const auto& r : analyze_->RowTexts()) found = found || (r[0] == "ALARM 9" && r[1] == "Z");
  EXPECT_TRUE(found);
}

TEST_F(AnalyzeWindowTest, TheProgressSaysHowManyRecordsTheWriterWroteOverFirst) {
  analyze_->SetAnalyzeDefText("1;7;0;0;0;0;");
  analyze_->ScopeCombo().setCurrentIndex(4);  // "1 day": the whole ring
  // The writer has written ten records past the newest the reader has seen,
  // over the ten oldest.
  const int64_t pointer = 9;
  // The pointer file holds the writer's position as raw bytes; at 9 against the newest seen 999,
  // records 0 to 9 were written again, so the scan counts 990 and leaves 10 out.
  testing::WriteFile(dir_.File("QUORIN.PEK"),
                     std::string(reinterpret_cast<const char*>(&pointer), sizeof pointer));
  RunScan();
  EXPECT_EQ(analyze_->ProgressText(), "990 records, 10 left out (overwritten by the writer)");
  testing::ExpectNoTextCutOff(*analyze_);
}

TEST_F(AnalyzeWindowTest, AtTheDefaultSizeTheCountShowsAndTheGraphFillsItsBox) {
  analyze_->MainFont = [this] { return form_->TextArea().font(); };  // as the program wires it
  analyze_->SetAnalyzeDefText("1;5;7;1;9;1;");                       // three key parts
  analyze_->ScopeCombo().setCurrentIndex(4);                         // "1 day": the whole ring
  RunScan();
  analyze_->show();
  QCoreApplication::processEvents();
  QTreeWidget& list = analyze_->ListView();
  EXPECT_EQ(list.font(), form_->TextArea().font());
  ASSERT_EQ(list.headerItem()->text(3), "Count");
  const QHeaderView& header = *list.header();
  // The Count column must end inside the visible width and be at least as wide as its caption.
  EXPECT_LE(header.sectionPosition(3) + header.sectionSize(3), list.viewport()->width());
  EXPECT_GE(header.sectionSize(3), header.fontMetrics().horizontalAdvance("Count"));
  std::vector<int> panels;
  for (const QLabel* l : analyze_->statusBar()->findChildren<QLabel*>())
    panels.push_back(l->width());
  EXPECT_EQ(panels, (std::vector<int>{150, 50, 50}));

  // The detail window's first opening: the graph spans its whole box.
  analyze_->OpenDetails(0);
  TTTDetailForm& detail = analyze_->DetailForm();
  // Shown, laid out and painted: no later resize is needed.
  const int width = detail.GraphBox().width();
  EXPECT_GT(width, 300);
  // One graph point per pixel column of its box, plus one.
  EXPECT_EQ(detail.Graph().size(), static_cast<std::size_t>(width) + 1);
  const QImage shot = detail.GraphBox().grab().toImage();
  int rightmost = -1;
  for (int x = 0; x < shot.width(); ++x)
    for (int y = 0; y < shot.height(); ++y)
      if (shot.pixelColor(x, y) == QColor(Qt::yellow)) rightmost = x;
  // Yellow past three quarters of the width shows the graph drawn across the box.
  EXPECT_GT(rightmost, width * 3 / 4);
  testing::ExpectNoTextCutOff(detail);
  testing::ExpectNoTextCutOff(*analyze_);
}

TEST_F(AnalyzeWindowTest, NoKeyIsNoResultAndSavingAsksBeforeOverwriting) {
  analyze_->SetAnalyzeDefText("0;0;0;0;0;0;");
  RunScan();
  analyze_->ShowClick();
  EXPECT_FALSE(analyze_->ResultShown());
  ASSERT_EQ(analyze_->RowTexts().size(), 1u);
  EXPECT_EQ(analyze_->RowTexts()[0][0], "No result");
  analyze_->OpenDetails(0);  // nothing to show
  EXPECT_FALSE(analyze_->DetailForm().isVisible());

  testing::TempDir out;
  testing::WriteFile(out.File("R.CSV"), "old");
  messages_.Answers = {MsgNo};
  // Format 2 turns R.txt into R.CSV, so the existing R.CSV raises the question; No leaves its old
  // text in place.
  analyze_->SaveAs(out.File("R.txt"), 2);  // the last extension is replaced
  ASSERT_EQ(messages_.Messages.size(), 1u);
  EXPECT_EQ(messages_.Messages[0].Text, "Overwrite " + out.File("R.CSV") + " ?");
  EXPECT_EQ(testing::ReadFile(out.File("R.CSV")), "old");
  messages_.Answers = {MsgYes};
  analyze_->SaveAs(out.File("R.txt"), 2);
  EXPECT_EQ(testing::ReadFile(out.File("R.CSV")), "No result\r\n");
}

}  // namespace
}  // namespace quorin
