// Shows the reader's main window on the display the environment names and
// grabs its text area from the screen in both blink phases. Usage:
//   reader_screenshot_helper CHANNEL_XML OUT_PREFIX
// writes OUT_PREFIX-shown.png and OUT_PREFIX-hidden.png and says DONE; a
// failure says "ERROR " and why, and exits with 1.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <string>

#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "reader/ui/mainform.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus-1\nleak:libxcb\nleak:libX11\n";
}

namespace {

int Fail(const std::string& text) {
  std::printf("ERROR %s\n", text.c_str());
  std::fflush(stdout);
  return 1;
}

void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: reader_screenshot_helper CHANNEL_XML OUT_PREFIX");
  QApplication app(argc, argv);
  const std::string prefix = argv[2];
  quorin::TRecordingMessageBoxService messages;
  quorin::testing::TempDir work;
  const auto titles = quorin::MakeTitleRegistry(work.File("run/"));
  quorin::TReaderSettingsStore settings(work.File("quorread.json"));
  quorin::TMainForm form(
      quorin::TReaderServices{messages, *titles, settings, quorin::SystemClock()},
      quorin::TReaderStartup{{argv[1]}, work.Path()});
  if (form.Start() != -1)
    return Fail(messages.Messages.empty() ? "no start" : messages.Messages[0].Text);
  form.setGeometry(0, 0, 600, 400);
  form.show();
  if (!quorin::testing::WaitUntil(
          [&] {
            QCoreApplication::processEvents();
            return form.windowHandle() && form.windowHandle()->isExposed();
          },
          std::chrono::seconds(10)))
    return Fail("the window was never shown");
  const char* names[] = {"shown", "hidden"};
  for (const char* name : names) {
    // Each phase is painted and on the screen before it is grabbed.
    form.SetBlinkPhase(std::string(name) == "shown");
    form.TextArea().repaint();
    Settle(50);
    const QPoint at = form.TextArea().mapToGlobal(QPoint(0, 0));
    const QPixmap shot = form.screen()->grabWindow(0, at.x(), at.y(), form.TextArea().width(),
                                                   form.TextArea().height());
    if (shot.isNull() || !shot.save(QString::fromStdString(prefix + "-" + name + ".png")))
      return Fail(std::string("cannot grab or save the ") + name + " phase");
  }
  std::printf("ROWHEIGHT %d\nDONE\n", form.RowHeight());
  std::fflush(stdout);
  form.ShutDown();
  return 0;
}
