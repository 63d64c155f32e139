/*
 * Tests the settings windows of action jobs. The fixture registers every filter and plugs the job
 * windows into one registry, and each test builds a job bound to that registry. A test opens the
 * job's window with Edit, finds controls by object name, changes them, clicks Ok, Apply or Cancel,
 * and checks the job's fields. Cancel must bring back the settings from when editing began.
 * Closing the frame keeps the edit open, and reopening shows the job's settings, not unapplied
 * typing.
 */
#include "writer/actions/ui/jobforms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "common/testsupport/qt_test_app.h"
#include "writer/actions/jobs.h"

namespace quorin {
namespace {

// Returns null when the job has no window or its window is not a QWidget, otherwise the child with
// that object name; callers dereference the result, so a missing control fails the test by
// crashing.
template <class W>
W* Find(TFilter& job, const char* name) {
  auto* form = dynamic_cast<QWidget*>(job.Window());
  return form ? form->findChild<W*>(name) : nullptr;
}

void Click(TFilter& job, const char* button) {
  Find<QPushButton>(job, button)->click();
  // Lets posted and queued handlers run before the test checks the job.
  QCoreApplication::processEvents();
}

class JobForms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt widgets need an application object before any window is built.
    testing::TestApp<QApplication>();
    registry.RegisterAllFilters();
    std::string err;
    // Each test relies on these windows being plugged, so a failure here stops the test before any
    // Edit.
    ASSERT_TRUE(PlugJobWindows(registry, err)) << err;
  }
  // A job of the class, its windows found through the registry.
  template <class J>
  std::unique_ptr<J> Job() {
    auto job = std::make_unique<J>(TActionContext{});
    job->SetRegistry(&registry);
    return job;
  }
  TFilterRegistry registry;
};

// The port spin box is one-based: a stored IFNo of 2 shows 3, and choosing 1 stores 0.
TEST_F(JobForms, WriteLineKeepsTrimmedLinesAndAOneBasedPort) {
  auto jobOwned = Job<TPJWriteLine>();
  TPJWriteLine& job = *jobOwned;
  job.Lines = {"old"};
  job.IFNo = 2;
  job.Edit();
  ASSERT_NE(job.Window(), nullptr);
  EXPECT_EQ(Find<QSpinBox>(job, "IFNo")->value(), 3);
  // Expected result: "  $GP,1  " is trimmed to "$GP,1", and the empty and blank lines are dropped,
  // leaving two lines.
  Find<QPlainTextEdit>(job, "Lines")->setPlainText("  $GP,1  \n\n   \nsecond");
  Find<QSpinBox>(job, "IFNo")->setValue(1);
  Find<QCheckBox>(job, "NMEAChecksum")->setChecked(true);
  // Apply copies the controls into the job without ending the edit, so the later Cancel can still
  // restore the snapshot.
  Click(job, "ApplyButton");
  EXPECT_EQ(job.Lines, (std::vector<std::string>{"$GP,1", "second"}));
  EXPECT_EQ(job.IFNo, 0);
  EXPECT_TRUE(job.NMEAChecksum);
  // Cancel returns to the settings of the moment editing began.
  Click(job, "CancelButton");
  EXPECT_EQ(job.Lines, (std::vector<std::string>{"old"}));
  EXPECT_EQ(job.IFNo, 2);
  EXPECT_FALSE(job.NMEAChecksum);
  EXPECT_FALSE(job.Editing);
}

TEST_F(JobForms, WriteLineShowsAPortNumberAtTheTopOfTheRangeWithoutOverflow) {
  auto jobOwned = Job<TPJWriteLine>();
  TPJWriteLine& job = *jobOwned;
  // The one-based display would need INT32_MAX + 1, so the shown value is expected to stop at the
  // spin box maximum.
  job.IFNo = INT32_MAX;
  job.Edit();
  ASSERT_NE(job.Window(), nullptr);
  QSpinBox* port = Find<QSpinBox>(job, "IFNo");
  EXPECT_EQ(port->value(), port->maximum());
  Click(job, "CancelButton");
  // Cancel after only viewing must leave the out-of-range number as stored.
  EXPECT_EQ(job.IFNo, INT32_MAX);
}

TEST_F(JobForms, InsertLineKeepsLinesAsTypedAndSmsReadsJunkSecondsAs180) {
  auto insertOwned = Job<TPJInsertLine>();
  TPJInsertLine& insert = *insertOwned;
  insert.Edit();
  // Unlike Write Line, spaces are kept, but empty lines are still dropped.
  Find<QPlainTextEdit>(insert, "Lines")->setPlainText(" one \n\ntwo");
  Click(insert, "OkButton");
  EXPECT_EQ(insert.Lines, (std::vector<std::string>{" one ", "two"}));
  // Ok ends the edit and the window is gone.
  EXPECT_EQ(insert.Window(), nullptr);

  auto smsOwned = Job<TPJSMSDisable>();
  TPJSMSDisable& sms = *smsOwned;
  sms.Edit();
  EXPECT_EQ(dynamic_cast<QWidget*>(sms.Window())->windowTitle(), "SMS Disable");
  EXPECT_EQ(Find<QPushButton>(sms, "ApplyButton"), nullptr);
  Find<QCheckBox>(sms, "DelayEnabled")->setChecked(true);
  // Text that is not a number must read as 180 seconds once applied.
  Find<QLineEdit>(sms, "DelaySeconds")->setText("soon");
  Click(sms, "OkButton");
  EXPECT_TRUE(sms.DelayEnabled);
  EXPECT_EQ(sms.DelaySeconds, 180);
}

TEST_F(JobForms, RunProgramAndPlaySoundCopyTheirFields) {
  auto runOwned = Job<TPJRun>();
  TPJRun& run = *runOwned;
  run.Edit();
  EXPECT_EQ(Find<QLineEdit>(run, "ParamsLinePrefix")->text(), "Line=");
  Find<QLineEdit>(run, "App")->setText("/bin/prog");
  Find<QCheckBox>(run, "ParamsLineText")->setChecked(true);
  Click(run, "OkButton");
  EXPECT_EQ(run.App, "/bin/prog");
  EXPECT_TRUE(run.ParamsLineText);
  // Fields the test never touched keep their defaults.
  EXPECT_EQ(run.ShowOption, "Show");

  auto wavOwned = Job<TPJPlayWav>();
  TPJPlayWav& wav = *wavOwned;
  wav.Edit();
  Find<QLineEdit>(wav, "WavFile")->setText("alarm.wav");
  Click(wav, "OkButton");
  EXPECT_EQ(wav.WavFile, "alarm.wav");

  auto delOwned = Job<TPJDeleteLine>();
  TPJDeleteLine& del = *delOwned;
  del.Edit();
  ASSERT_NE(del.Window(), nullptr);
  Click(del, "OkButton");
  EXPECT_EQ(del.Window(), nullptr);
}

// Closed through its frame (the edit stays open) and opened again, a
// window shows the job's settings, not what was typed and never applied.
TEST_F(JobForms, EditAfterAFrameCloseShowsTheJobsSettings) {
  // Closes only the frame; the job must still be editing afterwards.
  auto close = [](TFilter& job) {
    auto* form = dynamic_cast<QWidget*>(job.Window());
    ASSERT_NE(form, nullptr);
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(job.Editing);
  };
  auto write = Job<TPJWriteLine>();
  write->Lines = {"kept"};
  auto insert = Job<TPJInsertLine>();
  insert->Lines = {"kept"};
  auto run = Job<TPJRun>();
  run->App = "kept";
  auto wav = Job<TPJPlayWav>();
  wav->WavFile = "kept";
  auto say = Job<TPJSay>();
  say->Say = "kept";
  // memo picks a QPlainTextEdit rather than a QLineEdit for the control.
  struct Case {
    TFilter& job;
    const char* control;
    bool memo;
  };
  const Case cases[] = {{*write, "Lines", true},
                        {*insert, "Lines", true},
                        {*run, "App", false},
                        {*wav, "WavFile", false},
                        {*say, "Say", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job.DisplayName());
    c.job.Edit();
    auto text = [&c]() -> std::string {
      if (c.memo) return Find<QPlainTextEdit>(c.job, c.control)->toPlainText().toStdString();
      return Find<QLineEdit>(c.job, c.control)->text().toStdString();
    };
    EXPECT_EQ(text(), "kept");
    if (c.memo)
      Find<QPlainTextEdit>(c.job, c.control)->setPlainText("typed");
    else
      Find<QLineEdit>(c.job, c.control)->setText("typed");
    close(c.job);
    c.job.Edit();
    EXPECT_EQ(text(), "kept");
    // Ends each edit before the next case so the windows do not overlap.
    Click(c.job, "CancelButton");
  }

  auto sms = Job<TPJSMSEnable>();
  sms->DelaySeconds = 30;
  sms->Edit();
  Find<QLineEdit>(*sms, "DelaySeconds")->setText("99");
  close(*sms);
  sms->Edit();
  EXPECT_EQ(Find<QLineEdit>(*sms, "DelaySeconds")->text(), "30");
}

}  // namespace
}  // namespace quorin
