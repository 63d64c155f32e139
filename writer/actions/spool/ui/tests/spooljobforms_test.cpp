/*
 * Drives both spool-job forms against a real TSpoolJobs kept in a temporary directory. Each test
 * sets new-job defaults, builds the form, takes a snapshot of the job and shows the window before
 * changing controls. The tests then check the automatic interval default, the conversion and
 * trimming done on apply, and the server prompt.
 */
#include "writer/actions/spool/ui/spooljobforms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

#include "common/testsupport/qt_test_app.h"
#include "platform/messagebox.h"

namespace quorin {
namespace {

using testing::TempDir;
using testing::TestApp;

class SpoolFormsTest : public ::testing::Test {
 protected:
  SpoolFormsTest() {
    TestApp<QApplication>();
    TSpoolServices s;
    s.DataDir = dir_.Path();
    // The callback reads email_ on each call, so a test can set the SMTP server between two
    // applies.
    s.Email = [this] { return email_; };
    spools_ = std::make_unique<TSpoolJobs>(std::move(s));
  }
  TempDir dir_;
  TEmailSettings email_;
  std::unique_ptr<TSpoolJobs> spools_;
};

TEST_F(SpoolFormsTest, MailWindowCopiesBothWaysAndAsksForTheServer) {
  TPJSendMail job(*spools_);
  job.SetNewJobDefaults();
  job.ExtraAddresses = {"b@x"};
  TRecordingMessageBoxService messages;
  int optionsShown = 0;
  TSendMailSettingsForm form(job, {&messages, [&] { ++optionsShown; }});
  // The snapshot is what CancelButtonClick later restores; that is why EmailAddress is back to ""
  // at the end.
  job.TakeSnapshot();
  form.ShowWindow();
  EXPECT_EQ(form.windowTitle().toStdString(), "Send email");
  EXPECT_TRUE(form.SubjectContainLineCheck->isChecked());
  EXPECT_EQ(form.CutToEdit->text().toStdString(), "80");
  EXPECT_EQ(form.ExtraAddressesMemo->toPlainText().toStdString(), "b@x");

  // The interval must be blank for the address to fill it in with "0".
  form.MinimumTimeEdit->clear();
  form.AddressEdit->setText("a@x");
  EXPECT_EQ(form.MinimumTimeEdit->text().toStdString(), "0");
  form.AddressEdit->clear();
  EXPECT_TRUE(form.MinimumTimeEdit->text().isEmpty());

  form.AddressEdit->setText(QString::fromUtf8("Ø@x"));
  // Not a number, so the apply stores 0.
  form.MinimumTimeEdit->setText("five");
  form.ExtraAddressesMemo->setPlainText("  c@x \n\n d@x");
  form.InsertPosEdit->setValue(20);
  form.ApplyButtonClick();
  EXPECT_EQ(job.EmailAddress, "\xD8@x");
  EXPECT_EQ(job.MinimumTime, 0);
  EXPECT_EQ(job.InsertPos, 20);
  EXPECT_EQ(job.ExtraAddresses, (std::vector<std::string>{"c@x", "d@x"}));
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(messages.Messages[0].Text, "For email to work, you must define the server settings.");
  EXPECT_EQ(optionsShown, 1);

  // Now a server is set, so the second apply adds no message.
  email_.SmtpServer = "mx";
  form.ApplyButtonClick();
  EXPECT_EQ(messages.Messages.size(), 1u);
  form.CancelButtonClick();
  EXPECT_EQ(job.EmailAddress, "");
}

TEST_F(SpoolFormsTest, SmsWindowFillsTheIntervalWhileTheNumberIsTyped) {
  TPJSMSSend job(*spools_);
  job.SetNewJobDefaults();
  TSmsSendSettingsForm form(job);
  job.TakeSnapshot();
  form.ShowWindow();
  EXPECT_EQ(form.windowTitle().toStdString(), "SMS Send");
  // Blank the interval so that typing the number fills in "60".
  form.MinimumTimeEdit->clear();
  form.NumberEdit->setText("+47 12345678");
  EXPECT_EQ(form.MinimumTimeEdit->text().toStdString(), "60");
  form.NumberEdit->clear();
  EXPECT_TRUE(form.MinimumTimeEdit->text().isEmpty());
  form.NumberEdit->setText("+47 12345678");
  // The trailing empty line is dropped and " 222 " is trimmed.
  form.ExtraNumbersMemo->setPlainText(" 222 \n");
  form.OkButtonClick();
  EXPECT_EQ(job.SMSNumber, "+47 12345678");
  EXPECT_EQ(job.MinimumTime, 60);
  EXPECT_EQ(job.ExtraNumbers, (std::vector<std::string>{"222"}));
}

}  // namespace
}  // namespace quorin
