/*
 * Tests the options dialog through its widgets against in-memory settings, with every outside
 * effect supplied as a callback in TOptFormServices. The fixture's callbacks count saves, printer
 * reopens and status changes, record the disabled colour groups and answer the exit-password
 * prompt from the recording message box. Each test calls ShowOptions to load the widgets from the
 * settings, drives them, and presses OK, Cancel or Unlock. The counters and the settings structs
 * then show what the dialog stored and what it left alone.
 */
#include "writer/ui/optform.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>
#include <functional>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "writer/autostart.h"
#include "writer/exitpassword.h"
#include "writer/tests/ui/texts_fit.h"

namespace quorin {
namespace {

using quorin::testing::TempDir;

// Builds one dialog per test over fresh settings; the lambdas capture this, so they read and write
// the fixture's own fields.
struct OptFormFixture : ::testing::Test {
  OptFormFixture() {
    quorin::testing::TestApp<QApplication>();
    // Group 3 falls inside the 17 list entries (0 to 16); groups 20 and 255 lie outside it and
    // must survive an OK untouched.
    general.HardCopyDisableGroups = "3,20,255";
    email.SmtpServer = "smtp.example";
    TOptFormServices s;
    s.General = [this] { return &general; };
    s.Email = [this] { return &email; };
    s.Messages = &messages;
    s.SaveConfig = [this] {
      ++saves;
      return true;
    };
    s.ReopenPrinter = [this] { ++reopens; };
    s.DisabledGroupsChanged = [this](const TColourGroupSet& g) { groups = g; };
    // Asks through the recording box, so a test chooses the typed answer by filling
    // messages.Passwords before clicking Unlock.
    s.CheckExitPassword = [this] {
      std::string typed;
      return messages.AskPassword("Enter Quorin exit password", "", typed) &&
             ExitPasswordMatches(general.ExitPassword, typed);
    };
    s.Printers = [] { return std::vector<std::string>{"lp1", "office"}; };
    s.SmsEnabled = [this] { return sms; };
    s.SetSmsEnabled = [this](bool on) { sms = on; };
    s.StatusChanged = [this] { ++statusChanges; };
    // The autostart directory is not created here; the autostart tests either let the dialog make
    // it or block it with a file.
    s.AutostartDir = dir.File("autostart");
    // The path holds a space, so the entry written for autostart has to cope with one.
    s.ProgramPath = "/chan nel/quorin";
    form = std::make_unique<TOptForm>(std::move(s));
  }

  TempDir dir;
  TGeneralSettings general;
  TEmailSettings email;
  TRecordingMessageBoxService messages;
  TColourGroupSet groups;
  bool sms = true;
  int saves = 0;
  int reopens = 0;
  int statusChanges = 0;
  // Declared last so it is destroyed first, before the settings and counters its callbacks point
  // into.
  std::unique_ptr<TOptForm> form;
};

TEST_F(OptFormFixture, OkStoresEveryValueAndKeepsGroupsAboveSixteen) {
  form->ShowOptions();
  EXPECT_EQ(form->windowTitle(), "Quorin options");
  EXPECT_EQ(form->MailServerEdit->text(), "smtp.example");
  EXPECT_EQ(form->HardCopyCombo->count(), 2);
  EXPECT_EQ(form->PrintGroupBox->count(), 17);
  EXPECT_EQ(form->PrintGroupBox->item(0)->text(), "0 (default)");
  EXPECT_EQ(form->PrintGroupBox->item(3)->checkState(), Qt::Checked);
  form->MailServerEdit->setText("mail.local");
  form->UserIDEdit->setText("user");
  form->MailFromEdit->setText("from@x");
  form->MailReplyToEdit->setText("reply@x");
  form->PhotoEdit->setText("/photos/");
  form->HardCopyCombo->setEditText("typed printer");
  form->PrintAllLinesBox->setChecked(true);
  // Unchecks group 3 and then checks it again in the loop below, so the stored list is 0,3,16
  // followed by the kept 20,255.
  form->PrintGroupBox->item(3)->setCheckState(Qt::Unchecked);
  for (int i : {0, 3, 16}) form->PrintGroupBox->item(i)->setCheckState(Qt::Checked);
  form->OkButton->click();
  EXPECT_EQ(email.SmtpServer, "mail.local");
  EXPECT_EQ(email.SmtpUserId, "user");
  EXPECT_EQ(email.FromAddress, "from@x");
  EXPECT_EQ(email.ReplyTo, "reply@x");
  EXPECT_EQ(general.PhotoDirectory, "/photos/");
  EXPECT_EQ(general.HardCopyPrinter, "typed printer");
  EXPECT_TRUE(general.PrintAllLines);
  EXPECT_EQ(general.HardCopyDisableGroups, "0,3,16,20,255");
  // Entry 1 was never checked, while 16 and 20 reach the callback from the list and from the kept
  // text respectively.
  EXPECT_TRUE(groups.test(20) && groups.test(16) && !groups.test(1));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(reopens, 1);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(OptFormFixture, SwitchesActAtOnceAndCancelKeepsThem) {
  form->ShowOptions();
  EXPECT_TRUE(form->SMSBox->isChecked());
  // SMS and printer switches take effect on click; each one fires StatusChanged, hence the count
  // of 2.
  form->SMSBox->click();
  EXPECT_FALSE(sms);
  form->EnablePrinterBox->click();
  EXPECT_TRUE(general.HardCopyEnabled);
  EXPECT_EQ(statusChanges, 2);
  form->MailServerEdit->setText("not kept");
  form->CancelButton->click();
  EXPECT_FALSE(sms);
  EXPECT_TRUE(general.HardCopyEnabled);
  EXPECT_EQ(email.SmtpServer, "smtp.example");
  EXPECT_EQ(saves, 0);
  sms = true;  // switched by a job meanwhile
  // Reopening reads the SMS state from the service again rather than from the box's last state.
  form->ShowOptions();
  EXPECT_TRUE(form->SMSBox->isChecked());
}

TEST_F(OptFormFixture, PasswordIsNeverShownAndOkWithoutUnlockKeepsIt) {
  form->ShowOptions();
  ASSERT_TRUE(form->ExitPasswordEdit->isEnabled()) << "no password yet";
  form->ExitPasswordEdit->setText("S\u00e9same");
  form->OkButton->click();
  const std::string hash = general.ExitPassword;
  // Only a hash is stored; the test expects it to match a differently cased byte form of the typed
  // text.
  ASSERT_TRUE(IsExitPasswordHash(hash)) << hash;
  EXPECT_TRUE(ExitPasswordMatches(hash, "s\xC9SAME"));

  form->ShowOptions();
  // Once a password exists, the edit stays locked and blank until Unlock succeeds.
  EXPECT_FALSE(form->ExitPasswordEdit->isEnabled());
  EXPECT_TRUE(form->ExitPasswordEdit->text().isEmpty());
  EXPECT_EQ(form->ExitPasswordEdit->echoMode(), QLineEdit::Password);
  form->OkButton->click();
  EXPECT_EQ(general.ExitPassword, hash) << "OK without Unlock";

  form->ShowOptions();
  // A wrong answer leaves the edit locked; the next click is answered by the next value set here.
  messages.Passwords = {"wrong"};
  form->UnlockButton->click();
  EXPECT_FALSE(form->ExitPasswordEdit->isEnabled());
  messages.Passwords = {"S\xC9SAME"};
  form->UnlockButton->click();
  EXPECT_TRUE(form->ExitPasswordEdit->isEnabled());
  EXPECT_TRUE(form->ExitPasswordEdit->text().isEmpty());
  form->ExitPasswordEdit->setText("new");
  form->OkButton->click();
  EXPECT_TRUE(ExitPasswordMatches(general.ExitPassword, "NEW"));
  EXPECT_FALSE(ExitPasswordMatches(general.ExitPassword, "S\xE9same"));
}

// Unlock opens the edit for a new password; OK with nothing typed keeps the
// old one, and an edit emptied by the user removes it.
TEST_F(OptFormFixture, UnlockWithoutTypingKeepsThePassword) {
  general.ExitPassword = HashExitPassword("secret");
  const std::string hash = general.ExitPassword;
  form->ShowOptions();
  messages.Passwords = {"SECRET"};
  form->UnlockButton->click();
  ASSERT_TRUE(form->ExitPasswordEdit->isEnabled());
  form->OkButton->click();
  EXPECT_EQ(general.ExitPassword, hash);

  form->ShowOptions();
  messages.Passwords = {"secret"};
  form->UnlockButton->click();
  form->ExitPasswordEdit->setText("x");
  // Typing and then clearing marks the edit as changed, so the empty text clears the password
  // instead of keeping it.
  form->ExitPasswordEdit->setText("");
  form->OkButton->click();
  EXPECT_EQ(general.ExitPassword, "");
}

TEST_F(OptFormFixture, PasswordOutsideTheCodePageIsRefusedAndNothingIsStored) {
  form->ShowOptions();
  form->MailServerEdit->setText("changed");
  form->ExitPasswordEdit->setText(QString::fromUtf8("\u03a9mega"));  // Greek Omega
  form->OkButton->click();
  // Exactly one message, and the whole OK is dropped: the server edit, saves and visibility prove
  // nothing was stored.
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_NE(messages.Messages[0].Text.find("cannot be stored"), std::string::npos);
  EXPECT_EQ(general.ExitPassword, "");
  EXPECT_EQ(email.SmtpServer, "smtp.example");
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(form->isVisible());
}

// The settings hold Windows-1252: a text with a character it lacks is
// refused with the field's name, and nothing of the OK is stored.
TEST_F(OptFormFixture, TextsTheSettingsCannotHoldAreRefused) {
  const QString cyrillic = QString::fromUtf8("\u043f\u043e\u0447\u0442\u0430");
  const struct {
    const char* field;
    std::function<void(TOptForm&)> type;
  } cases[] = {
      {"The email server", [&](TOptForm& f) { f.MailServerEdit->setText(cyrillic); }},
      {"The SMTP user ID", [&](TOptForm& f) { f.UserIDEdit->setText(cyrillic); }},
      {"The from address", [&](TOptForm& f) { f.MailFromEdit->setText(cyrillic); }},
      {"The reply address", [&](TOptForm& f) { f.MailReplyToEdit->setText(cyrillic); }},
      {"The photo directory", [&](TOptForm& f) { f.PhotoEdit->setText(cyrillic); }},
      {"The printer name", [&](TOptForm& f) { f.HardCopyCombo->setEditText(cyrillic); }},
  };
  // Messages are cleared for each field so the single expected message belongs to that field
  // alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    messages.Messages.clear();
    form->ShowOptions();
    // Ticked on every round to show that a refused OK also discards the valid changes made
    // alongside.
    form->PrintAllLinesBox->setChecked(true);
    c.type(*form);
    form->OkButton->click();
    ASSERT_EQ(messages.Messages.size(), 1u);
    // An rfind at position 0 checks that the message starts with the field's name.
    EXPECT_EQ(messages.Messages[0].Text.rfind(std::string(c.field) + " holds characters", 0), 0u)
        << messages.Messages[0].Text;
    EXPECT_FALSE(general.PrintAllLines);
    EXPECT_EQ(email.SmtpServer, "smtp.example");
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(form->isVisible());
  }
}

TEST_F(OptFormFixture, AutostartBoxWritesAndRemovesTheEntry) {
  form->ShowOptions();
  EXPECT_FALSE(form->AutoStartBox->isChecked());
  // Checking the box writes QUORIN1.desktop at once; reopening reads the state back from that
  // file's existence.
  form->AutoStartBox->click();
  EXPECT_TRUE(form->AutoStartBox->isChecked());
  EXPECT_TRUE(std::filesystem::exists(dir.File("autostart/QUORIN1.desktop")));
  form->ShowOptions();
  EXPECT_TRUE(form->AutoStartBox->isChecked());
  form->AutoStartBox->click();
  EXPECT_FALSE(std::filesystem::exists(dir.File("autostart/QUORIN1.desktop")));
}

TEST_F(OptFormFixture, AutostartThatCannotBeWrittenIsAMessage) {
  // A plain file where the directory should be makes the write fail, so the box springs back and a
  // message names the entry.
  quorin::testing::WriteFile(dir.File("autostart"), "a file, not a directory");
  form->ShowOptions();
  form->AutoStartBox->click();
  EXPECT_FALSE(form->AutoStartBox->isChecked());
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_NE(messages.Messages[0].Text.find("autostart entry"), std::string::npos);
}

TEST_F(OptFormFixture, AtItsDefaultSizeNoTextIsCutOff) {
  form->ShowOptions();
  // Run after ShowOptions so that the checked texts are the loaded ones.
  quorin::testing::ExpectTextsFit(*form);
}

}  // namespace
}  // namespace quorin
