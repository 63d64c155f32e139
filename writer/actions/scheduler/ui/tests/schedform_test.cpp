/*
 * Drives the Scheduler window without showing it, through TSchedForm's public actions, with a
 * fixed clock and a job class whose windows are counted. Before each timing step RunTimeDialog is
 * replaced by a lambda that fills in the interval dialog and returns accept or cancel, so no modal
 * window opens. The tests read the grid's cells after adding, timing, editing and deleting a job.
 * They check how a typed count reaches the schedule text and the next run, and that the count's
 * up-down buttons keep within 1 to 32767.
 */
#include "writer/actions/scheduler/ui/schedform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTableWidget>

#include "common/testsupport/qt_test_app.h"
#include "writer/filters/filterarr.h"

namespace quorin {
namespace {

// The number of TWindowedJob windows alive: each window made raises it and each one destroyed
// lowers it, so it shows whether deleting a job also freed the job's window.
int g_windows = 0;

class TWindowedJob : public TPJFilter {
 public:
  std::string DisplayName() const override { return "Write Line"; }
  std::string ClassName() const override { return "TPJWriteLine"; }

 protected:
  std::unique_ptr<TFilterWindow> CreateWindow() override {
    struct Window : TFilterWindow {
      Window() { ++g_windows; }
      ~Window() override { --g_windows; }
      void ShowWindow() override {}
    };
    return std::make_unique<Window>();
  }
};

class SchedulerWindow : public ::testing::Test {
 protected:
  // Widgets need an application object before any of them is made; the suite sets one up once.
  static void SetUpTestSuite() { testing::TestApp<QApplication>(); }
  SchedulerWindow()
      : clock_(TimePointFromDateTime(EncodeDateTime({2026, 12, 12, 10, 7, 30}))),
        jobs_(registry_, clock_),
        form_(jobs_) {
    registry_.RegisterAllFilters();
    std::string err;
    // Plugs TWindowedJob in under the class name TPJWriteLine, so Prepare lists it as the event at
    // index 3.
    EXPECT_TRUE(registry_.PlugFilterClass("TPJWriteLine", &NewFilter<TWindowedJob>, err));
    form_.Prepare();
  }

  std::string Cell(int row, int col) { return form_.Grid->item(row, col)->text().toStdString(); }

  TFilterRegistry registry_;
  FixedClock clock_;
  TSchedJobs jobs_;
  TSchedForm form_;
};

TEST_F(SchedulerWindow, AddTimeEditAndDelete) {
  ASSERT_EQ(form_.EventList->count(), 4);
  EXPECT_EQ(form_.EventList->item(3)->text(), "Write Line");
  form_.AddSelectedEvent();  // nothing selected: nothing happens
  EXPECT_EQ(jobs_.Count(), 0);

  form_.EventList->item(3)->setSelected(true);
  form_.AddSelectedEvent();
  ASSERT_EQ(form_.Grid->rowCount(), 1);
  EXPECT_EQ(Cell(0, 0), "Write Line");
  EXPECT_EQ(Cell(0, 1), "");
  EXPECT_EQ(Cell(0, 3), "Not available");

  // An untimed schedule opens the dialog at count 1; unit index 1 is Minute, which gives the text
  // M,15 and, from 10:07:30, a next run at 10:15:00.
  form_.RunTimeDialog = [](TScheduleTimeForm& dialog) {
    EXPECT_EQ(dialog.CountEdit->value(), 1);
    dialog.CountEdit->setValue(15);
    dialog.UnitBox->setCurrentIndex(1);
    return true;
  };
  form_.SetScheduleTime(0);
  EXPECT_EQ(Cell(0, 1), "M,15");
  EXPECT_EQ(Cell(0, 3), "2026-12-12 10:15:00");
  form_.RunTimeDialog = [](TScheduleTimeForm& dialog) {
    EXPECT_EQ(dialog.UnitBox->currentText(), "Minute");
    dialog.CountEdit->setValue(2);
    return false;  // cancelled
  };
  form_.SetScheduleTime(0);
  EXPECT_EQ(Cell(0, 1), "M,15");

  form_.EditRow(0);
  EXPECT_EQ(g_windows, 1);
  form_.DeleteRow(0);
  EXPECT_EQ(g_windows, 0);  // the job's window went first
  EXPECT_EQ(form_.Grid->rowCount(), 0);
  // Deleting a row that no longer exists must pass without failing.
  form_.DeleteRow(0);
}

// What is typed into the count is taken as typed: 0 or a negative count
// leaves the schedule invalid, a number past the buttons' range stays.
TEST_F(SchedulerWindow, TheCountIsTakenAsTyped) {
  form_.EventList->item(3)->setSelected(true);
  form_.AddSelectedEvent();
  struct Case {
    const char* typed;
    const char* schedule;
    const char* nextRun;
  };
  // Letters leave no number in the edit, so the count reads as 1; each next run is the one
  // expected from the fixed clock.
  const Case cases[] = {
      {"0", "", "Not available"},
      {"-4", "", "Not available"},
      {"40000", "M,40000", "2027-01-08 18:40:00"},
      {"abc", "M,1", "2026-12-12 10:08:00"},
      {"15", "M,15", "2026-12-12 10:15:00"},
  };
  for (const Case& c : cases) {
    form_.RunTimeDialog = [&c](TScheduleTimeForm& dialog) {
      // Types through the spin box's own line edit, as a user would, so the text goes through
      // validate and not through setValue.
      auto* edit = dialog.findChild<QLineEdit*>();
      EXPECT_NE(edit, nullptr);
      if (!edit) return false;
      edit->selectAll();
      edit->insert(QString::fromLatin1(c.typed));
      dialog.UnitBox->setCurrentIndex(1);
      return true;
    };
    form_.SetScheduleTime(0);
    EXPECT_EQ(Cell(0, 1), c.schedule) << c.typed;
    EXPECT_EQ(Cell(0, 3), c.nextRun) << c.typed;
  }
}

// The up-down buttons step within 1 to 32767 whatever was typed.
TEST_F(SchedulerWindow, TheButtonsStepWithinTheirRange) {
  TScheduleTimeForm dialog;
  dialog.CountEdit->setValue(32767);
  dialog.CountEdit->stepUp();
  EXPECT_EQ(dialog.CountEdit->value(), 32767);
  // From 0, which is outside the range, a step up lands on the minimum 1, and a step down from 1
  // stays at 1.
  dialog.CountEdit->setValue(0);
  dialog.CountEdit->stepUp();
  EXPECT_EQ(dialog.CountEdit->value(), 1);
  dialog.CountEdit->stepDown();
  EXPECT_EQ(dialog.CountEdit->value(), 1);
}

}  // namespace
}  // namespace quorin
