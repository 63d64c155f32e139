#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPrinter>
#include <QStyledItemDelegate>
#include <QTimeEdit>
#include <QTimer>
#include <filesystem>

#include "common/files.h"
#include "common/testsupport/child_process.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "reader/tests/reader_fixture.h"
#include "reader/ui/listform.h"
#include "reader/ui/mainform.h"
#include "reader/ui/searchform.h"
#include "store/tests/helpers/test_records.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using testing::MakeChannel;

// A reader window on a ring of 1000 records "R<n>" (group n % 4, newest
// 600) where every seventh record says ALARM, and its search window.
class SearchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp<QApplication>();
    ASSERT_TRUE(MakeRing());
    form_ = std::make_unique<TMainForm>(TReaderServices{messages_, *titles_, settings_, clock_},
                                        TReaderStartup{{dir_.File("QUORIN.XML")}, dir_.Path()});
    ASSERT_EQ(form_->Start(), -1);
    form_->TextArea().setFixedHeight(5 * form_->RowHeight());
    QCoreApplication::processEvents();
    form_->TextAreaResized();
    Search().show();
    QCoreApplication::processEvents();
  }
  // The channel's ring.
  virtual ::testing::AssertionResult MakeRing() {
    return MakeChannel(dir_.Path(), 40, 1000, 600, AlarmLine);
  }
  static TQuorLine AlarmLine(int64_t n) {
    TQuorLine l = testing::RingLine(n);
    if (n % 7 == 0) l.Text += " ALARM";
    return l;
  }
  TSearchForm& Search() { return form_->SearchForm(); }
  void ListOldestFirst(const char* limit) {
    Search().RunListInfo = [limit](TListInfoForm& f) {
      f.LimitListEdit->setText(QString::fromLatin1(limit));
      f.NewestFirstBox->setChecked(false);
      return int(QDialog::Accepted);
    };
    Search().ListClick();
  }

  testing::TempDir dir_;
  TRecordingMessageBoxService messages_;
  std::unique_ptr<TitleRegistry> titles_ = MakeTitleRegistry(dir_.File("run/"));
  TReaderSettingsStore settings_{dir_.File("cfg/quorread.json")};
  FixedClock clock_{std::chrono::system_clock::from_time_t(1700000000)};
  std::unique_ptr<TMainForm> form_;
};

TEST_F(SearchWindowTest, SearchStepsFromHitToHitAndMovesTheView) {
  EXPECT_TRUE(form_->View().ManualMode());  // showing the window switches
  EXPECT_EQ(Search().LastPos(), 601);       // the oldest record
  Search().SetTerm(0, "alarm");
  Search().SearchClick();
  EXPECT_EQ(Search().FoundText(), "Found");
  EXPECT_EQ(Search().LastPos(), 595);
  EXPECT_TRUE(form_->IsOnPage(595));
  EXPECT_TRUE(form_->View().IsHighlighted(form_->View().PageLines[3]));
  EXPECT_EQ(form_->View().PageLines[3].RecNo, 595);  // in the middle of the page
  Search().SearchClick();
  EXPECT_EQ(Search().LastPos(), 588);
  // Nothing found: the label says so and the last hit stays.
  Search().SetTerm(0, "no such text");
  Search().SearchClick();
  EXPECT_EQ(Search().FoundText(), "Not found");
  EXPECT_EQ(Search().LastPos(), 588);
  // Terms are literal, blanks included: a blank finds the next line that
  // holds one ("R581 ALARM"), two blanks find none.
  Search().SetTerm(0, " ");
  Search().SearchClick();
  EXPECT_EQ(Search().FoundText(), "Found");
  EXPECT_EQ(Search().LastPos(), 581);
  Search().SetTerm(0, "  ");
  Search().SearchClick();
  EXPECT_EQ(Search().FoundText(), "Not found");
  EXPECT_EQ(Search().LastPos(), 581);
}

TEST_F(SearchWindowTest, HitInAHiddenGroup) {
  form_->ColorPanelClicked(1, Qt::LeftButton);  // only group 1 shown
  Search().SetTerm(0, "alarm");
  Search().SetFromNewest(true);
  Search().SearchClick();
  EXPECT_EQ(Search().FoundText(), "Found, invisible! (color #3)");
  EXPECT_EQ(Search().LastPos(), 595);
  Search().SetLimitColour(true);
  Search().SearchClick();
  EXPECT_EQ(Search().FoundText(), "Found");
  EXPECT_EQ(Search().LastPos(), 581);
}

TEST_F(SearchWindowTest, ListRunsAndTheListWindow) {
  Search().SetTerm(0, "alarm");
  Search().RunListInfo = [](TListInfoForm& f) {
    f.LimitListEdit->setText("3");
    f.NewestFirstBox->setChecked(false);
    return int(QDialog::Accepted);
  };
  Search().ListClick();
  EXPECT_EQ(Search().FoundText(), "Found 3 lines!");
  EXPECT_EQ(Search().ListForm().Lines(),
            (std::vector<std::string>{"R581 ALARM", "R588 ALARM", "R595 ALARM"}));
  EXPECT_EQ(Search().ListForm().LineCountText(), "Lines:3");
  EXPECT_EQ(Search().ListForm().PercentText(), "100% Finished");
  EXPECT_EQ(Search().LastPos(), 601);  // a list run does not move the last hit
  if (!FindProgramInPath("pdftotext").empty()) {
    form_->Printer().setOutputFormat(QPrinter::PdfFormat);
    form_->Printer().setOutputFileName(QString::fromStdString(dir_.File("list.pdf")));
    std::string printError;
    ASSERT_TRUE(Search().PrintList(printError)) << printError;
    testing::ChildProcess tool(
        testing::PipedChild("pdftotext", {dir_.File("list.pdf"), dir_.File("list.txt")}));
    EXPECT_EQ(tool.ExitCode(), 0);
    const std::string text = testing::ReadFile(dir_.File("list.txt"));
    EXPECT_NE(text.find("Search expression = (alarm)"), std::string::npos) << text;
    EXPECT_NE(text.find("R588 ALARM"), std::string::npos) << text;
  }

  // Save and load the list, delete selected lines.
  std::string err;
  const std::string file = Search().ListForm().EnsureListDir() + "list.txt";
  ASSERT_TRUE(Search().ListForm().SaveToFile(file, err)) << err;
  EXPECT_EQ(testing::ReadFile(file), "R581 ALARM\r\nR588 ALARM\r\nR595 ALARM\r\n");
  Search().ListForm().List().item(1)->setSelected(true);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(&Search().ListForm(), &del);
  EXPECT_EQ(Search().ListForm().LineCount(), 2);
  ASSERT_TRUE(Search().ListForm().LoadFromFile(file, err)) << err;
  EXPECT_EQ(Search().ListForm().LineCount(), 3);
  EXPECT_EQ(TListForm::DefaultFileName(EncodeDateTime({2026, 3, 10, 14, 42, 0, 0})),
            "List1003 1442.TXT");

  // A limit that is no number: a message, no run.
  Search().RunListInfo = [](TListInfoForm& f) {
    f.LimitListEdit->setText("many");
    return int(QDialog::Accepted);
  };
  Search().ListClick();
  ASSERT_EQ(messages_.Messages.size(), 1u);
  EXPECT_EQ(messages_.Messages[0].Text, "The list limit must be a whole number, not 'many'.");
  EXPECT_FALSE(Search().Searching());

  // Nothing found: the list window closes.
  Search().RunListInfo = [](TListInfoForm& f) {
    f.LimitListEdit->setText("10");
    return int(QDialog::Accepted);
  };
  Search().SetTerm(0, "nowhere");
  Search().ListClick();
  EXPECT_EQ(Search().FoundText(), "Not found");
  EXPECT_FALSE(Search().ListForm().isVisible());
}

TEST_F(SearchWindowTest, TheListGrowsWhileTheRunGoesOn) {
  Search().RefreshInterval = 0ms;  // every step of this short run
  Search().SetTerm(0, "alarm");
  Search().SetFromNewest(true);
  Search().RunListInfo = [](TListInfoForm& f) {
    f.LimitListEdit->setText("1000");
    f.NewestFirstBox->setChecked(false);
    return int(QDialog::Accepted);
  };
  // What the list window shows each time the run lets the window update.
  struct Sample {
    int lines;
    QString count;
  };
  std::vector<Sample> samples;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    samples.push_back({Search().ListForm().LineCount(), Search().ListForm().LineCountText()});
  });
  sampler.start(0);
  Search().ListClick();
  sampler.stop();
  EXPECT_EQ(Search().FoundText(), "Found 143 lines!");
  EXPECT_EQ(Search().ListForm().LineCount(), 143);
  // Oldest first: every hit went in at the top; the walk went from 600 back
  // round the ring's end to 601.
  EXPECT_EQ(Search().ListForm().Lines().front(), "R602 ALARM");
  EXPECT_EQ(Search().ListForm().Lines().back(), "R595 ALARM");
  int during = 0;
  for (const Sample& s : samples) {
    if (s.lines == 0 || s.lines == 143) continue;
    ++during;
    EXPECT_EQ(s.count, QStringLiteral("Lines:%1").arg(s.lines));
  }
  EXPECT_GE(during, 2) << "the list stayed empty until the run ended";
}

// A ring of 30,000 records, every seventh an ALARM: 4,286 hits.
class LongListTest : public SearchWindowTest {
 protected:
  ::testing::AssertionResult MakeRing() override {
    return MakeChannel(dir_.Path(), 40, 30000, 29999, AlarmLine);
  }
};

// Counts how often the list view measures an item.
class CountingDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    ++Calls;
    return QStyledItemDelegate::sizeHint(option, index);
  }
  mutable int64_t Calls = 0;
};

TEST_F(LongListTest, TheListLaysOutItsLinesAFewTimesNotOnceForEachHit) {
  Search().RefreshInterval = 0ms;  // the list gets its lines at every step it may
  QListWidget& view = Search().ListForm().List();
  auto* delegate = new CountingDelegate(&view);
  view.setItemDelegate(delegate);
  // Each insertion makes the view lay out all its lines again: those lines,
  // summed over the run.
  int64_t laidOut = 0;
  QObject context;
  QObject::connect(view.model(), &QAbstractItemModel::rowsInserted, &context,
                   [&] { laidOut += view.count(); });
  Search().SetTerm(0, "alarm");
  Search().SetFromNewest(true);
  ListOldestFirst("100000");
  const int hits = 4286;
  EXPECT_EQ(Search().FoundText(), QStringLiteral("Found %1 lines!").arg(hits));
  ASSERT_EQ(Search().ListForm().LineCount(), hits);
  EXPECT_EQ(Search().ListForm().LineCountText(), QStringLiteral("Lines:%1").arg(hits));
  const std::vector<std::string> lines = Search().ListForm().Lines();
  EXPECT_EQ(lines.front(), "R0 ALARM");
  EXPECT_EQ(lines[1], "R7 ALARM");
  EXPECT_EQ(lines.back(), "R29995 ALARM");
  // One by one the view would lay out hits * hits / 2 lines, and measure
  // each of them every time.
  EXPECT_LE(laidOut, 3 * hits);
  EXPECT_LT(delegate->Calls, hits / 10);
}

TEST_F(SearchWindowTest, TheListWindowFollowsTheOpenChannel) {
  testing::TempDir other;
  ASSERT_TRUE(MakeChannel(other.Path(), 40, 50, 10));
  TListForm& list = Search().ListForm();
  QString started;
  list.AskSaveFile = [&](const QString& start) {
    started = start;
    return QString();
  };
  list.AskLoadFile = list.AskSaveFile;
  // "Last list" before any List run: the dialogs start in the channel's LIST.
  list.show();
  list.SaveClick();
  EXPECT_TRUE(started.startsWith(QString::fromStdString(dir_.File("LIST/List"))))
      << started.toStdString();
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("LIST")));
  // After a switch, the new channel's LIST, created there.
  ASSERT_TRUE(form_->SwitchChannel(other.File("QUORIN.XML")));
  list.LoadClick();
  EXPECT_EQ(started.toStdString(), other.File("LIST/"));
  EXPECT_TRUE(std::filesystem::is_directory(other.File("LIST")));
  list.SaveClick();
  EXPECT_TRUE(started.startsWith(QString::fromStdString(other.File("LIST/List"))))
      << started.toStdString();
}

TEST_F(SearchWindowTest, SavedSearchesAndTheGoToLastHitButton) {
  Search().SetTerm(0, "fire");
  Search().SetTerm(6, "test");
  Search().SetNegate(true);
  Search().SaveSearch("Fire alarms");
  EXPECT_EQ(Search().SavedCombo().currentText(), "Fire alarms");
  Search().SetTerm(0, "");
  Search().SetNegate(false);
  Search().LoadSavedSearch("Fire alarms");
  EXPECT_EQ(Search().ExpressionText(), "(fire) ANDNOT (test)");
  // A saved search of junk: a message, the window unchanged.
  std::string err;
  ASSERT_TRUE(settings_.SaveSearch("Test", dir_.Path(), "Junk", "a;;;;;;;;;N;Y;x;y;z;w;1;N", err));
  Search().LoadSavedSearch("Junk");
  ASSERT_EQ(messages_.Messages.size(), 1u);
  EXPECT_NE(messages_.Messages[0].Text.find("'x'"), std::string::npos);
  EXPECT_EQ(Search().ExpressionText(), "(fire) ANDNOT (test)");

  // Right button on Find: back to the last hit after moving away.
  Search().LoadSavedSearch("Fire alarms");
  Search().SetTerm(0, "alarm");
  Search().SetTerm(6, "");
  Search().SearchClick();
  ASSERT_EQ(Search().LastPos(), 595);
  form_->Move(&TReaderView::PageUpFive);
  EXPECT_FALSE(form_->IsOnPage(595));
  form_->GoToLastSearch();
  EXPECT_TRUE(form_->IsOnPage(595));
}

TEST_F(SearchWindowTest, PeriodLimitsTheRun) {
  // Times: record n at 1000 + n; the period 1500 .. 1520 holds 504, 511, 518.
  Search().SetTerm(0, "alarm");
  Search().SetPeriod(true, 1500.0, 1520.0);
  Search().SetFromNewest(true);
  Search().SearchClick();
  EXPECT_EQ(Search().LastPos(), 518);
  Search().SetFromNewest(false);
  Search().SearchClick();
  EXPECT_EQ(Search().LastPos(), 511);
  Search().SearchClick();
  EXPECT_EQ(Search().LastPos(), 504);
  Search().SearchClick();
  EXPECT_EQ(Search().FoundText(), "Not found");
}

// Lines stamped to the millisecond: the oldest on 2026-12-12, the others
// on the 13th around a period 08:00:00 .. 08:30:00.
class PeriodWindowTest : public SearchWindowTest {
 protected:
  static TDateTime At(int day, int hour, int minute, int second, int ms) {
    return EncodeDateTime({2026, 12, day, hour, minute, second, ms});
  }
  // Line n of the eight, oldest first.
  static TQuorLine PeriodLine(int64_t n) {
    static const std::pair<TDateTime, const char*> lines[] = {
        {At(12, 8, 0, 0, 534), "OLDEST"}, {At(13, 7, 59, 59, 999), "EARLY"},
        {At(13, 8, 0, 0, 0), "ZERO"},     {At(13, 8, 0, 0, 336), "FIRST"},
        {At(13, 8, 15, 0, 0), "MIDDLE"},  {At(13, 8, 30, 0, 700), "LAST"},
        {At(13, 8, 30, 1, 0), "LATE"},    {At(13, 9, 0, 0, 200), "NEWEST"}};
    TQuorLine l;
    l.DateTime = lines[n].first;
    l.Text = std::string(lines[n].second) + " ALARM";
    return l;
  }
  ::testing::AssertionResult MakeRing() override {
    return MakeChannel(dir_.Path(), 40, 8, 7, PeriodLine);
  }
  // The date and time pickers of the group box "From:" or "To:".
  std::pair<QDateEdit*, QTimeEdit*> Pickers(const char* title) {
    for (QGroupBox* box : Search().findChildren<QGroupBox*>())
      if (box->title() == QLatin1String(title))
        return {box->findChild<QDateEdit*>(), box->findChild<QTimeEdit*>()};
    return {nullptr, nullptr};
  }
};

TEST_F(PeriodWindowTest, ThePeriodIsTheWholeSecondsTheWindowShows) {
  const auto [fromDate, fromTime] = Pickers("From:");
  const auto [toDate, toTime] = Pickers("To:");
  ASSERT_TRUE(fromDate && fromTime && toDate && toTime);
  // The pickers start at the oldest and the newest line; the user steps the
  // day and the hour and minutes to the period.
  for (QCheckBox* box : Search().findChildren<QCheckBox*>())
    if (box->text() == QLatin1String("L&imit to this time period?")) box->setChecked(true);
  fromDate->setCurrentSection(QDateTimeEdit::DaySection);
  fromDate->stepBy(1);
  toTime->setCurrentSection(QDateTimeEdit::HourSection);
  toTime->stepBy(-1);
  toTime->setCurrentSection(QDateTimeEdit::MinuteSection);
  toTime->stepBy(30);
  EXPECT_EQ(fromDate->text() + " " + fromTime->text(), "2026-12-13 08:00:00");
  EXPECT_EQ(toDate->text() + " " + toTime->text(), "2026-12-13 08:30:00");
  Search().SetTerm(0, "alarm");
  Search().SetFromNewest(true);
  ListOldestFirst("100");
  EXPECT_EQ(Search().ListForm().Lines(),
            (std::vector<std::string>{"ZERO ALARM", "FIRST ALARM", "MIDDLE ALARM", "LAST ALARM"}));
  // A period that holds no line finds nothing.
  Search().SetPeriod(true, At(13, 8, 20, 0, 0), At(13, 8, 25, 0, 0));
  ListOldestFirst("100");
  EXPECT_EQ(Search().FoundText(), "Not found");
}

// The period's lines as the eight above, then four old records where the
// writer stores next.
class PeriodGrowingWindowTest : public PeriodWindowTest {
 protected:
  ::testing::AssertionResult MakeRing() override {
    return MakeChannel(dir_.Path(), 40, 12, 7, [](int64_t n) {
      if (n < 8) return PeriodLine(n);
      TQuorLine l;
      l.DateTime = At(11, 0, 0, 0, 0) + static_cast<double>(n) / 86400;
      l.Text = "OLD";
      return l;
    });
  }
};

TEST_F(PeriodGrowingWindowTest, ASearchTakesThePeriodsLinesStoredSinceItWasSet) {
  Search().SetTerm(0, "alarm");
  Search().SetFromNewest(true);
  Search().SetPeriod(true, At(13, 9, 10, 0, 0), At(13, 9, 20, 0, 0));
  ListOldestFirst("100");
  EXPECT_EQ(Search().FoundText(), "Not found");
  // The writer stores a line in that period after it was set.
  TQuorin writer;
  writer.Setup(1, dir_.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(writer.Open(false, false, err)) << err;
  ASSERT_TRUE(writer.AddLine("LATER ALARM", 0, At(13, 9, 15, 0, 250), 0));
  ASSERT_TRUE(testing::ProcessEventsUntil(
      [this] {
        form_->MainTimerTick();
        return form_->View().NewestLine.Line.Text == "LATER ALARM";
      },
      20s));
  ListOldestFirst("100");
  EXPECT_EQ(Search().ListForm().Lines(), std::vector<std::string>{"LATER ALARM"});
}

TEST_F(SearchWindowTest, SearchWhileAWriterAppends) {
  testing::ChildProcess writer(testing::BuiltProgram("store/tests/store_writer_helper"),
                               {dir_.Path(), "append", "20000"});
  ASSERT_TRUE(writer.Started());
  Search().SetTerm(0, "#");  // every test line has its checksum after " #"
  Search().SetFromNewest(true);
  Search().RunListInfo = [](TListInfoForm& f) {
    f.LimitListEdit->setText("400");
    f.NewestFirstBox->setChecked(true);
    return int(QDialog::Accepted);
  };
  int lists = 0;
  ASSERT_TRUE(testing::ProcessEventsUntil(
      [&] {
        Search().ListClick();
        ++lists;
        for (const std::string& line : Search().ListForm().Lines()) {
          // The date-time and colour are not in the list: check the text alone.
          const auto hash = line.rfind(" #");
          EXPECT_NE(hash, std::string::npos) << line;
          if (hash == std::string::npos) return true;
          char sum[16];
          std::snprintf(sum, sizeof sum, " #%08x", testing::Fnv1a(line.substr(0, hash)));
          EXPECT_EQ(line.substr(hash), sum) << "torn: " << line;
        }
        return writer.WaitExit(0ms).has_value();
      },
      120s));
  EXPECT_GT(lists, 1);
}

}  // namespace
}  // namespace quorin
