// The relay window headless, and the quormail program as a real process
// against aiosmtpd on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>

#include "common/datetime.h"
#include "common/mailspool.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "relay/relaycore.h"
#include "relay/spoolfile.h"
#include "relay/tests/relay_peers.h"
#include "relay/tests/spool_fixture.h"
#include "relay/ui/sendmailform.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace quorin::testing;

TEST(SendMailForm, ShowsBothLogsHidesOnCloseAndSavesALog) {
  TestApp<QApplication>();
  TempDir dir;
  TRelayCore core(SystemClock(), MakeSocketMailConnection(), nullptr);
  TRecordingMessageBoxService messages;
  TSendMailForm form(core, messages);
  core.Start(dir.Path());
  EXPECT_EQ(form.windowTitle().toStdString(), "Quorin mail relay program ver. 6.97");
  ASSERT_EQ(form.PageControl1->count(), 3);
  EXPECT_EQ(form.PageControl1->tabText(0).toStdString(), "Message log");
  EXPECT_EQ(form.PageControl1->tabText(1).toStdString(), "Debug information");
  EXPECT_EQ(form.PageControl1->tabText(2).toStdString(), "Dialup connections (RAS)");
  form.show();
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return form.LogMemo->toPlainText().contains("BaseDir: " + QString::fromStdString(dir.Path()));
  }));
  EXPECT_TRUE(form.DebugMemo->toPlainText().contains("will hold maximum 200 lines"));
  form.close();
  EXPECT_FALSE(form.isVisible());

  // Lines that come while the window is hidden are shown with it, after
  // what the user typed; what is saved is the memo as the user has edited
  // it, and a name typed without an extension gets ".TXT".
  form.LogMemo->appendPlainText("Noted by the operator: r\u00e9seau down");
  core.MessageLog.Add("While hidden");
  EXPECT_FALSE(form.LogMemo->toPlainText().contains("While hidden"));
  form.show();
  EXPECT_TRUE(form.LogMemo->toPlainText().endsWith("While hidden"));
  QString proposed;
  QTimer::singleShot(0, &form, [&] {
    proposed = QFileInfo(form.SaveDialog->selectedFiles().value(0)).fileName();
    form.SaveDialog->selectFile(QString::fromStdString(dir.File("saved")));
    static_cast<QDialog*>(form.SaveDialog)->accept();  // as the dialog's Save button does
  });
  form.SaveLogButton->click();
  EXPECT_EQ(proposed.toStdString(), "SMTPLOG.TXT");
  const std::string saved = ReadFile(dir.File("saved.TXT"));
  EXPECT_NE(saved.find("MessageDirectory: " + dir.Path() + "OUT-MAIL\r\n"), std::string::npos);
  EXPECT_NE(saved.find("\r\nNoted by the operator: r\xe9seau down\r\n"), std::string::npos)
      << saved;
  EXPECT_TRUE(messages.Messages.empty());

  // More lines while hidden than the memo keeps: it shows the latest 200.
  form.hide();
  for (int i = 0; i < 250; ++i) core.DebugLog.Add("burst " + std::to_string(i));
  form.show();
  EXPECT_EQ(form.DebugMemo->blockCount(), 200);
  EXPECT_TRUE(form.DebugMemo->toPlainText().startsWith(
      QString::fromStdString(core.DebugLog.Lines().front())));
  EXPECT_TRUE(form.DebugMemo->toPlainText().endsWith("burst 249"));
}

class QuormailProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_.Path() + "OUT-MAIL");
    fs::create_directory(dir_.Path() + "store");
    fs::create_directory(dir_.Path() + "run");
    fs::permissions(dir_.Path() + "run", fs::perms::owner_all);
  }
  std::unique_ptr<ChildProcess> Start() {
    ChildOptions options = PipedChild(BuiltProgram("relay/quormail"), {dir_.Path()});
    options.Env = {"XDG_RUNTIME_DIR=" + dir_.Path() + "run"};
    return std::make_unique<ChildProcess>(options);
  }
  TempDir dir_;
};

// Besides the writer's own file, one with an empty next-try line and one
// with a retry count that is not a number, as another program may write
// them: all three are delivered.
TEST_F(QuormailProgram, DeliversTheSpoolOnceRefusesASecondInstanceAndEndsOnSigterm) {
  SmtpPeer peer({"aiosmtpd", dir_.Path() + "store/"});
  ASSERT_NE(peer.Port(), 0);
  auto spool = [&](const std::string& name, int line, const std::string& value) {
    auto l = SpoolFileLines("127.0.0.1", std::to_string(peer.Port()), "to@x", name,
                            {"From the program"});
    if (line >= 0) l[static_cast<size_t>(line)] = value;
    WriteFile(dir_.Path() + "OUT-MAIL/" + name, SpoolBytes(l));
  };
  spool("Email-1.TXT", -1, "");
  spool("Email-2.TXT", mailspool::kNextTry, "");
  spool("Email-3.TXT", mailspool::kRetryCount, "x");
  auto relay = Start();
  ASSERT_TRUE(relay->Started());
  ASSERT_TRUE(
      WaitUntil([&] { return fs::is_empty(dir_.Path() + "OUT-MAIL"); }, std::chrono::seconds(20)));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_.Path() + "store/msg-2.eml"); }));
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(
        ReadFile(dir_.Path() + "store/msg-" + std::to_string(i) + ".eml").find("From the program"),
        std::string::npos);

  auto second = Start();
  EXPECT_EQ(second->ExitCode(std::chrono::seconds(20)), 0);
  EXPECT_EQ(::kill(relay->Pid(), 0), 0) << "the first relay still runs";

  relay->Kill(SIGTERM);
  EXPECT_EQ(relay->ExitCode(std::chrono::seconds(20)), 0);
  EXPECT_FALSE(fs::exists(dir_.Path() + "store/msg-3.eml"));
}

}  // namespace
}  // namespace quorin
