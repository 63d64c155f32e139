/*
 * Tests that signals raised in the process reach the installed session-end handler on the Qt event
 * loop, in the order they were raised. It also tests that the unattended and recording message-box
 * services answer only with a button that was offered.
 */
#include "platform/sessionend.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QTimer>
#include <vector>

#include "common/testsupport/qt_test_app.h"
#include "platform/messagebox.h"

namespace quorin {
namespace {

TEST(SessionEnd, SignalsArriveOnTheEventLoopInOrder) {
  QCoreApplication& app = testing::TestApp();
  std::vector<int> got;
  TSessionEndSignals sessionEnd;
  std::string err;
  // The handler records each signal and quits the loop on the third one, so app.exec() returns as
  // soon as all three have arrived.
  ASSERT_TRUE(sessionEnd.Install(
      [&](int s) {
        got.push_back(s);
        if (got.size() == 3) app.quit();
      },
      err))
      << err;
  // The signals are raised from inside the running loop, after exec has begun, so the handler can
  // only see them by way of that loop.
  QTimer::singleShot(0, [] {
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    ::raise(SIGINT);
  });
  // If a signal never arrives, this fallback quit keeps the test from hanging, and the comparison
  // below then fails.
  QTimer::singleShot(5000, &app, &QCoreApplication::quit);
  app.exec();
  EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
}

TEST(MessageBox, UnattendedAnswersPickAnOfferedButton) {
  struct Case {
    TMsgButtons offered;
    TMsgButton preferred, want;
  } cases[] = {
      {MsgOk | MsgCancel, MsgCancel, MsgCancel},
      {MsgYes | MsgNo, MsgOk, MsgYes},
      {MsgNo | MsgCancel, MsgYes, MsgNo},
      {MsgOk, MsgNo, MsgOk},
  };
  for (const Case& c : cases) {
    TUnattendedMessageBoxService box(c.preferred, false, "");
    EXPECT_EQ(box.Show(TMsgKind::Error, "c", "t", c.offered), c.want);
    std::string pw;
    // The unattended service never supplies a password.
    EXPECT_FALSE(box.AskPassword("c", "", pw));
  }
  TRecordingMessageBoxService rec;
  rec.Answers.push_back(MsgNo);
  EXPECT_EQ(rec.Show(TMsgKind::Confirmation, "cap", "text", MsgYes | MsgNo), MsgNo);
  // Answers held only one entry, so this second call is answered without the queue and still gets
  // an offered button, Yes here.
  EXPECT_EQ(rec.Show(TMsgKind::Confirmation, "cap", "text", MsgYes | MsgNo), MsgYes);
  ASSERT_EQ(rec.Messages.size(), 2u);
  EXPECT_EQ(rec.Messages[0].Text, "text");
}

}  // namespace
}  // namespace quorin
