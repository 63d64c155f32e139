/*
 * Tests the writer's main window, TMainForm, started over a TWriterCore in a fresh temporary
 * channel. They cover painting, blinking, the mouse and status panels, titles, test lines, exits
 * and the order of start and shutdown. MainFormFixture starts a form over a 500-record store and
 * puts a FilterLine hook on core->IO. The hook sets the colour group and blink from each line's
 * text, so HandleLine drives what the screen paints. UnsavableFixture puts a directory in place of
 * QUORIN.XML, so every save of the configuration fails. The Logging seams replace the core's parts
 * and record the order of calls that Start and ShutDown make.
 */
#include "writer/ui/mainform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <filesystem>

#include "common/settings.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "common/ui/linepaint.h"
#include "platform/messagebox.h"
#include "reader/tests/reader_fixture.h"

// LeakSanitizer reads this hook for its default suppressions. It ignores leaks reported inside
// libfontconfig.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

namespace quorin {
namespace {

using quorin::testing::ProcessEventsUntil;
using quorin::testing::ReadFile;
using quorin::testing::TempDir;
using quorin::testing::WriteFile;

// Makes sure a QApplication exists before any widget is built.
void App() {
  quorin::testing::TestApp<QApplication>();
}

// A started main window over a small store in a fresh channel. Lines whose
// text begins with a digit d get colour group d; lines ending in "!" blink.
struct MainFormFixture : ::testing::Test {
  MainFormFixture() {
    App();
    core = std::make_unique<TWriterCore>(dir.Path(), messages);
    // The store dialog is answered with no user: it sets 500 records and accepts.
    core->NewStoreDialog = [](TQuorin& s) {
      s.SetRecordCount(500);
      return true;
    };
    form = std::make_unique<TMainForm>(*core);
    EXPECT_TRUE(form->Start(true));
    // Stopping the timer leaves the phase to SetPhase, so a test can grab both phases.
    form->BlinkTimer->stop();  // the test sets the phase itself
    core->IO->Hooks.FilterLine = [](TChannelIndex, TPortNumber, TQuorLine& l) {
      // A leading digit d sets colour group d, so "2 WWWW steady red on blue" takes group 2.
      // Returning true keeps the line.
      if (!l.Text.empty() && l.Text[0] >= '0' && l.Text[0] <= '9') l.ColorNo = l.Text[0] - '0';
      l.Blink = !l.Text.empty() && l.Text.back() == '!';
      return true;
    };
  }
  ~MainFormFixture() override {
    form->ShutDown();
    form.reset();
    core.reset();
  }

  // Repainting first makes the grabbed image show the lines handled just before.
  QImage Grab() {
    form->Screen()->repaint();
    return form->Screen()->grab().toImage();
  }
  // Pixels of exactly this colour in a row of the screen.
  int CountInRow(const QImage& img, int row, QColor color) {
    const int h = form->Screen()->RowHeight();
    int n = 0;
    // Rows count from 1: row r spans y from (r - 1) * h to r * h - 1. With h = 15, row 2 is y 15
    // to 29. The loop stops at the image's bottom.
    for (int y = (row - 1) * h; y < row * h && y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, y) == color) ++n;
    return n;
  }
  void SetPhase(bool visible) {
    // BlinkTimerTimer flips the phase, so it is called only when the phase differs from the one
    // wanted.
    if (form->BlinkPhase() != visible) form->BlinkTimerTimer();
  }

  TempDir dir;
  TRecordingMessageBoxService messages;
  std::unique_ptr<TWriterCore> core;
  std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormFixture, PaintsColouredAndBlinkingLinesNewestAtTheBottom) {
  const TColor red = 0x000000FF, blue = 0x00FF0000, white = 0x00FFFFFF, green = 0x0000FF00;
  core->Colors.FontColors[2] = red;
  core->Colors.BackColors[2] = blue;
  core->Colors.FontColors[3] = green;
  core->Colors.BackColors[3] = white;
  // The newest line is painted at the bottom. These three fill rows rows - 2, rows - 1 and rows,
  // counting from 1.
  core->IO->HandleLine(0, 1, "2 WWWW steady red on blue");
  core->IO->HandleLine(0, 1, "3 WWWW blinking green on white!");
  core->IO->HandleLine(0, 1, "WWWW plain yellow");
  const int rows = form->Screen()->VisibleRows();
  ASSERT_GT(rows, 5);

  SetPhase(true);
  QImage img = Grab();
  const int right = img.width() - 2;
  const int h = form->Screen()->RowHeight();
  // Backgrounds fill whole rows, whatever the text.
  EXPECT_EQ(img.pixelColor(right, (rows - 3) * h + 1), ToQColor(blue));
  EXPECT_EQ(img.pixelColor(right, (rows - 2) * h + 1), ToQColor(white));
  // The plain line has group 0, whose background is black.
  EXPECT_EQ(img.pixelColor(right, (rows - 1) * h + 1), QColor(Qt::black));
  EXPECT_EQ(img.pixelColor(right, 1), QColor(Qt::black)) << "empty ring entries above";
  EXPECT_GT(CountInRow(img, rows - 2, ToQColor(red)), 0);
  EXPECT_GT(CountInRow(img, rows - 1, ToQColor(green)), 0);
  EXPECT_GT(CountInRow(img, rows, ToQColor(kDefaultFontColor)), 0);
  EXPECT_EQ(CountInRow(img, rows - 3, ToQColor(red)), 0) << "the row above the lines is empty";

  SetPhase(false);
  img = Grab();
  EXPECT_EQ(CountInRow(img, rows - 1, ToQColor(green)), 0) << "blinking text hidden";
  // In the hidden phase the blinking text is drawn in group 0's background colour. Its own
  // background stays white.
  EXPECT_GT(CountInRow(img, rows - 1, QColor(Qt::black)), 0) << "drawn in group 0's background";
  EXPECT_EQ(img.pixelColor(right, (rows - 2) * h + 1), ToQColor(white));
  EXPECT_GT(CountInRow(img, rows - 2, ToQColor(red)), 0) << "steady lines stay";
}

TEST_F(MainFormFixture, BlinkPhasesLast750And250Milliseconds) {
  SetPhase(false);
  // From the hidden phase one tick shows the text for 750 ms. The next tick hides it for 250 ms.
  form->BlinkTimerTimer();
  EXPECT_TRUE(form->BlinkPhase());
  EXPECT_EQ(form->BlinkTimer->interval(), 750);
  form->BlinkTimerTimer();
  EXPECT_EQ(form->BlinkTimer->interval(), 250);
}

TEST_F(MainFormFixture, CharacterUnderTheMouse) {
  // The carriage return stays inside the stored line as its second character.
  core->IO->HandleLine(0, 1, "A\rB");
  const int rows = form->Screen()->VisibleRows();
  const int y = (rows - 1) * form->Screen()->RowHeight() + 2;
  form->MouseAt(1, y);
  EXPECT_EQ(form->StatusText(3), "65d/41h 'A'");
  EXPECT_EQ(form->StatusText(2), "Line " + std::to_string(rows) + " Col 1");
  const QFontMetrics fm(form->Screen()->font());
  form->MouseAt(fm.horizontalAdvance(QStringLiteral("A")) + 1, y);
  // One character width to the right is column 2, the CR. Control characters are shown by name.
  EXPECT_EQ(form->StatusText(3), "13d/0Dh CR");
  form->MouseAt(form->Screen()->width() - 1, y);
  // Past the end of the text the panel is empty, and MouseCol falls back to 0.
  EXPECT_EQ(form->StatusText(3), "");
  EXPECT_EQ(form->MouseCol(), 0);
}

TEST_F(MainFormFixture, WithoutANotificationAreaTheWindowStaysReachable) {
  EXPECT_FALSE(form->HasTrayIcon());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(core->ShutDownDone());
}

TEST_F(MainFormFixture, StatusBarCaptionAndTitle) {
  EXPECT_EQ(form->windowTitle().toStdString(),
            "Quorin writer ver 6.99 [" + dir.File("QUORIN.XML") + "]");
  form->UpdateStatusBar();
  EXPECT_EQ(form->StatusText(0), "Quorin");
  // Before any line the position shows the ring's last record, 500. The first line takes record 0,
  // which shows as 1.
  EXPECT_EQ(form->StatusText(1), "Current position: 500 of 500");
  EXPECT_EQ(form->StatusText(4), "0 of 0 sources open");
  EXPECT_EQ(form->StatusText(5), "Print Disabled");
  EXPECT_EQ(form->StatusText(6), "SMS Enabled");
  core->IO->HandleLine(0, 1, "news");
  // The application title is the channel name, " W:" and the newest line's text.
  EXPECT_EQ(form->AppTitle(), "Quorin W:news");
  form->UpdateStatusBar();
  EXPECT_EQ(form->StatusText(1), "Current position: 1 of 500");
}

// The desktop shows the application title (channel name, " W:" and the
// newest line) beside the main window's caption; every other window keeps
// its own caption.
TEST_F(MainFormFixture, ApplicationTitleIsShownOnTheMainWindowOnly) {
  form->show();
  ASSERT_NE(form->windowHandle(), nullptr);
  const std::string caption = "Quorin writer ver 6.99 [" + dir.File("QUORIN.XML") + "]";
  // The window handle's title joins the caption and the application title with an em dash. The
  // widget's own windowTitle stays the bare caption.
  EXPECT_EQ(form->windowHandle()->title().toStdString(), caption + " \u2014 Quorin W:");
  core->IO->HandleLine(0, 1, "first");
  core->IO->HandleLine(0, 1, "newest");
  ASSERT_TRUE(ProcessEventsUntil(
      [&] {
        return form->windowHandle()->title().toStdString() == caption + " \u2014 Quorin W:newest";
      },
      std::chrono::seconds(5)))
      << form->windowHandle()->title().toStdString();
  EXPECT_EQ(form->windowTitle().toStdString(), caption);
  // The desktop appends the application's display name to every window's
  // title: it must not carry the main window's title.
  EXPECT_EQ(QGuiApplication::applicationDisplayName().indexOf(QStringLiteral(" W:")), -1);
}

// With the mouse resting over the live screen, a flood of lines re-measures
// the text under it only with the screen's repaint, and not at all while
// that text stays the same; the panels still end up right.
TEST_F(MainFormFixture, ARestingMouseIsMeasuredWithTheRepaintOnly) {
  const int rows = form->Screen()->VisibleRows();
  const QPoint at(1, (rows - 1) * form->Screen()->RowHeight() + 2);
  QMouseEvent move(QEvent::MouseMove, at, form->Screen()->mapToGlobal(at), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  // The move is sent straight to the screen widget, so MouseInside holds without a real pointer.
  QApplication::sendEvent(form->Screen(), &move);
  ASSERT_TRUE(form->Screen()->MouseInside());
  const int measures = form->MouseMeasureCount();
  const int builds = form->StatusBarBuildCount();
  QElapsedTimer clock;
  clock.start();
  constexpr int kLines = 5000;
  for (int i = 0; i < kLines; ++i) core->IO->HandleLine(0, 1, "B" + std::to_string(i));
  // One refresh per repaint period at most, plus the one at the start.
  const int allowed = static_cast<int>(clock.elapsed() / 50) + 2;
  EXPECT_LE(form->MouseMeasureCount() - measures, allowed);
  EXPECT_LE(form->StatusBarBuildCount() - builds, allowed);
  // Whatever the time taken, the flood must measure fewer than 500 times.
  EXPECT_LT(form->MouseMeasureCount() - measures, kLines / 10);
  // B is 66 decimal and 42 hexadecimal.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->StatusText(3) == "66d/42h 'B'"; },
                                 std::chrono::seconds(5)));

  // The same text under the mouse line after line: nothing to measure.
  core->IO->HandleLine(0, 1, "same");
  core->IO->HandleLine(0, 1, "same");
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->StatusText(3) == "115d/73h 's'"; },
                                 std::chrono::seconds(5)));
  // MainTimer is stopped before the counts are taken. The 2000 identical lines after it must leave
  // both counts unchanged.
  form->MainTimer->stop();
  const int settled = form->MouseMeasureCount();
  const int settledBuilds = form->StatusBarBuildCount();
  for (int i = 0; i < 2000; ++i) core->IO->HandleLine(0, 1, "same");
  QElapsedTimer wait;
  wait.start();
  ProcessEventsUntil([&] { return wait.elapsed() > 200; }, std::chrono::seconds(1));
  EXPECT_EQ(form->MouseMeasureCount(), settled);
  EXPECT_EQ(form->StatusBarBuildCount(), settledBuilds);
  core->IO->HandleLine(0, 1, "changed");
  core->IO->HandleLine(0, 1, "newest");
  EXPECT_TRUE(ProcessEventsUntil([&] { return form->StatusText(3) == "99d/63h 'c'"; },
                                 std::chrono::seconds(5)));
}

// Long texts widen their panels and push the later ones to the right; no
// panel is drawn over its neighbour.
TEST_F(MainFormFixture, StatusPanelsLieSideBySide) {
  // A long channel name and SMS countdowns make wide texts in panels 0 and 6.
  core->Store->SetChannelName("A channel with a rather long name");
  core->SmsEnabled = false;
  core->SmsOnCountdown = 123456;
  core->SmsOffCountdown = 654321;
  form->UpdateStatusBar();
  TStatusPanels& panels = form->StatusPanels();
  const QFontMetrics fm(panels.font());
  core->IO->HandleLine(0, 1, "W");
  form->MouseAt(1, (form->Screen()->VisibleRows() - 1) * form->Screen()->RowHeight());
  ASSERT_EQ(form->StatusText(3), "87d/57h 'W'");
  // Panels 2 and 3 keep their width unless their text needs more; 7 keeps it.
  const int keptWidths[] = {0, 0, 80, 80, 0, 0, 0, 50};
  for (int i = 0; i < kStatusPanelCount; ++i) {
    const int textWidth = fm.horizontalAdvance(panels.Text(i)) + 15;
    const int want = keptWidths[i] ? std::max(keptWidths[i], i == 7 ? 0 : textWidth) : textWidth;
    EXPECT_EQ(panels.PanelRect(i).width(), want) << i;
    if (i > 0) {
      // Each panel starts one pixel after its neighbour's right edge: no gap and no overlap.
      EXPECT_EQ(panels.PanelRect(i).left(), panels.PanelRect(i - 1).right() + 1) << i;
    }
  }
  // Right of panel 1's text up to its border only the background shows.
  const QImage img = panels.grab().toImage();
  const QRect p1 = panels.PanelRect(1);
  const QColor back = img.pixelColor(p1.right() - 4, 1);
  int foreign = 0;
  // The scan runs from one pixel past panel 1's text, which starts 3 px in, to 3 px short of its
  // right border. Every pixel there must match the background sampled at right - 4.
  for (int x = p1.left() + 3 + fm.horizontalAdvance(panels.Text(1)) + 1; x < p1.right() - 3; ++x)
    for (int y = 0; y < img.height(); ++y)
      if (img.pixelColor(x, y) != back) ++foreign;
  EXPECT_EQ(foreign, 0);
  EXPECT_EQ(form->StatusText(6), "SMS Disabled (On:123456) (Off:654321)");
}

TEST_F(MainFormFixture, CtrlShiftDigitsSetTheTestLineSpeed) {
  const struct {
    int key, want;
  } cases[] = {{Qt::Key_4, 62}, {Qt::Key_1, 1000}, {Qt::Key_Dollar, 62}, {Qt::Key_9, 28}};
  for (const auto& c : cases) {
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(form.get(), &press);
    EXPECT_EQ(form->DemoLineGenTimer->interval(), c.want) << c.key;
  }
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_2, Qt::ControlModifier);
  QApplication::sendEvent(form.get(), &plain);
  // Ctrl without Shift leaves the interval at 28.
  EXPECT_EQ(form->DemoLineGenTimer->interval(), 28);
}

TEST_F(MainFormFixture, GeneratedTestLinesReachTheStore) {
  // The template for generated lines, in which %d takes a running number.
  WriteFile(dir.File("QUODEMO.TXT"), "demo line %d\r\n");
  form->SetTestLineSpeed(9);
  form->MenuTestGenerate->setChecked(true);
  EXPECT_TRUE(messages.Messages.empty());
  ASSERT_TRUE(ProcessEventsUntil([&] { return core->IO->AcceptedCount() >= 3; }));
  // The first line takes record 0, and says so.
  EXPECT_EQ(core->IO->LastLine, "demo line " + std::to_string(core->IO->AcceptedCount() - 1));
  // The first line takes record 0, so after N lines the current index is N - 1.
  EXPECT_EQ(core->Store->CurrentIndex() + 1, static_cast<int64_t>(core->IO->AcceptedCount()));
  form->FileBlockInput->setChecked(true);
  const auto count = core->IO->AcceptedCount();
  QElapsedTimer t;
  t.start();
  // 150 ms at speed 9 is more than the time one line takes, yet no further line may arrive.
  ProcessEventsUntil([&] { return t.elapsed() > 150; });
  EXPECT_EQ(core->IO->AcceptedCount(), count) << "blocked input stops test lines too";
}

TEST_F(MainFormFixture, ClosingTheWindowKeepsTheWriterRunning) {
  form->close();
  ProcessEventsUntil([] { return true; });
  EXPECT_FALSE(core->ShutDownDone());
  // Closing only hides the window. MainTimer keeps running and the core is not shut down.
  EXPECT_TRUE(form->MainTimer->isActive());
}

TEST_F(MainFormFixture, ExitAsksAndChecksThePassword) {
  core->Config->General.ExitPassword = "secret";
  messages.Answers = {MsgNo};
  form->MenuSetupExit->trigger();
  EXPECT_FALSE(core->ShutDownDone());
  messages.Answers = {MsgYes};
  messages.Passwords = {"wrong"};
  form->MenuSetupExit->trigger();
  // A Yes with the wrong password must not end the writer.
  EXPECT_FALSE(core->ShutDownDone());
  messages.Answers = {MsgYes};
  // SECRET is accepted for "secret", so the comparison ignores case.
  messages.Passwords = {"SECRET"};
  form->MenuSetupExit->trigger();
  EXPECT_TRUE(core->ShutDownDone());
  EXPECT_FALSE(form->MainTimer->isActive());
  // Saved as its hash only.
  const std::string xml = ReadFile(dir.File("QUORIN.XML"));
  EXPECT_EQ(xml.find("secret"), std::string::npos) << xml;
  // The password is stored as a $6$ crypt-style hash, and its plain text never appears in the
  // file.
  EXPECT_NE(xml.find("<ExitPassword>$6$"), std::string::npos) << xml;
}

// The exits of the menus end the running event loop, although closing the
// main window is refused.
TEST_F(MainFormFixture, ExitFromTheMenusEndsTheEventLoop) {
  for (const bool fromTray : {false, true}) {
    SCOPED_TRACE(fromTray ? "tray" : "File menu");
    messages.Answers = {MsgYes};
    QTimer::singleShot(0, form.get(), [&] {
      if (fromTray)
        form->RequestExit(false);
      else
        form->MenuSetupExit->trigger();
    });
    // A loop that the exit did not end stops here with another code.
    QTimer::singleShot(5000, form.get(), [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(core->ShutDownDone());
  }
}

// Boxes that note whether the ports were open and whether an event loop
// could still run while they were shown.
struct NotingBoxes : TRecordingMessageBoxService {
  TMsgButton Show(TMsgKind kind, const std::string& caption, const std::string& text,
                  TMsgButtons buttons) override {
    // This records whether the ports were already open when the box appeared.
    if (core) PortsOpenAtBox.push_back(core->PortsStarted());
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&loop] { loop.exit(7); });
    // exec returns 7 only if the nested loop ran and dispatched the zero timer, which shows that
    // events could still be processed.
    ShownInRunningLoop.push_back(loop.exec() == 7);
    // The answer still comes from the recording service's queued answers.
    return TRecordingMessageBoxService::Show(kind, caption, text, buttons);
  }
  TWriterCore* core = nullptr;
  std::vector<bool> PortsOpenAtBox;
  std::vector<bool> ShownInRunningLoop;
};

// A started writer with a note of its start-up and a QUORIN.XML that can no
// longer be written (a directory stands in its place).
struct UnsavableFixture : ::testing::Test {
  UnsavableFixture() {
    App();
    core = std::make_unique<TWriterCore>(dir.Path(), boxes);
    boxes.core = core.get();
    core->NewStoreDialog = [this](TQuorin& s) {
      s.SetRecordCount(500);
      // A problem reported while the store is being created becomes the start-up note.
      core->ReportProblem("Quorin colours", "test", "a note of the start");
      return true;
    };
    form = std::make_unique<TMainForm>(*core);
    EXPECT_TRUE(form->Start(true));
    std::filesystem::remove(dir.File("QUORIN.XML"));
    // With a directory in its place, each later save of QUORIN.XML fails.
    std::filesystem::create_directory(dir.File("QUORIN.XML"));
  }
  ~UnsavableFixture() override {
    form->ShutDown();
    form.reset();
    core.reset();
  }
  // Counts the boxes that reported a failed save, whatever else was shown.
  int SaveBoxes() const {
    int n = 0;
    for (const auto& m : boxes.Messages)
      if (m.Text.find("Unable to save") != std::string::npos) ++n;
    return n;
  }

  TempDir dir;
  NotingBoxes boxes;
  std::unique_ptr<TWriterCore> core;
  std::unique_ptr<TMainForm> form;
};

TEST_F(UnsavableFixture, NotesOfTheStartAppearOnceThePortsAreOpen) {
  ASSERT_EQ(boxes.Messages.size(), 1u);
  EXPECT_EQ(boxes.Messages[0].Text, "a note of the start");
  // The note is held back until the ports are open, then shown once and also written to
  // WRIERROR.TXT.
  EXPECT_EQ(boxes.PortsOpenAtBox, std::vector<bool>{true});
  EXPECT_NE(ReadFile(dir.File("WRIERROR.TXT")).find("a note of the start"), std::string::npos);
}

TEST_F(UnsavableFixture, ASignalWhoseSaveFailsLogsItAndEndsWithoutABox) {
  QTimer::singleShot(0, form.get(), [this] { form->EndSession(); });
  QTimer::singleShot(5000, form.get(), [] { QCoreApplication::exit(2); });
  // A session end whose save fails ends the loop with code 1. The failure goes to the log, with no
  // box.
  EXPECT_EQ(QApplication::exec(), 1);
  EXPECT_TRUE(form->SaveFailed());
  EXPECT_EQ(SaveBoxes(), 0);
  EXPECT_NE(ReadFile(dir.File("WRIERROR.TXT")).find("Unable to save " + dir.File("QUORIN.XML")),
            std::string::npos);
}

TEST_F(UnsavableFixture, AnExitWhoseSaveFailsShowsTheBoxAndWaitsForIt) {
  boxes.ShownInRunningLoop.clear();
  QTimer::singleShot(0, form.get(), [this] { form->RequestExit(false); });
  QTimer::singleShot(5000, form.get(), [] { QCoreApplication::exit(2); });
  // An exit from the menu shows the failed save in a box, then ends the loop with code 0. The box
  // appears while a loop can still run.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(SaveBoxes(), 1);
  EXPECT_EQ(boxes.ShownInRunningLoop, std::vector<bool>{true});
}

// The session ends (a signal): what the ports handed on before they closed
// goes into the store, not away.
TEST_F(MainFormFixture, LinesQueuedWhenTheSessionEndsGoIntoTheStore) {
  std::vector<std::string> stored;
  // The earlier StoreLine hook is captured by value and called for each line, so the lines still
  // reach the store.
  core->IO->Hooks.StoreLine = [&stored, store = core->IO->Hooks.StoreLine](const TQuorLine& l) {
    stored.push_back(l.Text);
    store(l);
  };
  // PostLine only queues the line, so it reaches the store only if EndSession handles the queue
  // before closing.
  core->IO->PostLine(0, 1, "handed on before the end");
  form->EndSession();
  EXPECT_EQ(stored, std::vector<std::string>{"handed on before the end"});
}

TEST_F(MainFormFixture, UnhandledExceptionIsLoggedAndEndsTheWriter) {
  // The exception is logged with its type and message, MainTimer stops, and ExceptionRaised
  // reports true.
  form->HandleException(std::runtime_error("boom"));
  EXPECT_TRUE(form->ExceptionRaised());
  EXPECT_FALSE(form->MainTimer->isActive());
  const std::string log = ReadFile(dir.File("WRIERROR.TXT"));
  EXPECT_NE(log.find(":Exception (std::runtime_error) in: due to:boom\r\n"), std::string::npos)
      << log;
}

// Started hidden ("/s" missing) where no notification area exists: the
// window is the only way to reach the writer, so it is shown.
TEST(MainFormStart, WithoutANotificationAreaAHiddenStartShowsTheWindow) {
  App();
  TempDir dir;
  TRecordingMessageBoxService messages;
  TWriterCore core(dir.Path(), messages);
  core.NewStoreDialog = [](TQuorin& s) {
    s.SetRecordCount(100);
    return true;
  };
  TMainForm form(core);
  // Start(false) asks for a hidden start. With no tray icon to reach it, the window is shown
  // anyway.
  ASSERT_TRUE(form.Start(false));
  EXPECT_FALSE(form.HasTrayIcon());
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.MainTimer->isActive());
  form.ShutDown();
  EXPECT_TRUE(core.ShutDownDone());
}

// At its default width the window shows every status panel with a text
// whole, also with a desktop font larger than the one it was laid out for
// and once the position has grown by a digit.
TEST(MainFormStart, TheDefaultWidthShowsEveryStatusPanelWhole) {
  App();
  const QFont before = QApplication::font();
  // The start is repeated with 12 and 16 pixel fonts. A larger font must still fit the same
  // default width.
  for (const int pixels : {12, 16}) {
    SCOPED_TRACE(pixels);
    QFont font = before;
    font.setPixelSize(pixels);
    QApplication::setFont(font);
    TempDir dir;
    ASSERT_TRUE(testing::MakeChannel(dir.Path(), 80, 100, 7));
    TRecordingMessageBoxService messages;
    TWriterCore core(dir.Path(), messages);
    TMainForm form(core);
    ASSERT_TRUE(form.Start(true));
    const int width = form.width();
    TStatusPanels& panels = form.StatusPanels();
    const auto expectWhole = [&] {
      QCoreApplication::processEvents();
      EXPECT_EQ(form.width(), width);
      const QFontMetrics fm(panels.font());
      for (int i = 0; i < kStatusPanelCount; ++i) {
        if (panels.Text(i).isEmpty()) continue;
        SCOPED_TRACE(panels.Text(i).toStdString());
        // Each panel with text is at least the text width plus 5 px. Its right edge stays inside
        // both the panels widget and the form.
        EXPECT_GE(panels.PanelRect(i).width(), fm.horizontalAdvance(panels.Text(i)) + 5);
        EXPECT_LE(panels.PanelRect(i).right(), panels.width() - 1);
        EXPECT_LE(panels.mapTo(&form, panels.PanelRect(i).topRight()).x(), form.width() - 1);
      }
    };
    expectWhole();
    for (int i = 0; i < 3; ++i) core.IO->HandleLine(0, 1, "line");
    ASSERT_TRUE(ProcessEventsUntil([&] {
      form.UpdateStatusBar();
      // The status bar is rebuilt on each poll, until the position reads 11, which has two digits.
      return form.StatusText(1) == "Current position: 11 of 100";
    })) << form.StatusText(1);
    expectWhole();
    form.ShutDown();
  }
  // The application font is restored so that later tests lay out as usual.
  QApplication::setFont(before);
}

// Seams that record the order in which the main window drives them.
struct StepLog {
  std::vector<std::string> Steps;
};
struct LoggingPorts : TWriterPorts {
  explicit LoggingPorts(StepLog& log) : log_(log) {}
  void BindSettings(TSettingsHooks& hooks) override {
    // Every save reaches the serial hook, so each configuration save logs one SaveConfig step.
    hooks.Serial.SaveToXml = [this](pugi::xml_node) { log_.Steps.push_back("SaveConfig"); };
  }
  void ConnectChannels(TIOForm&) override { log_.Steps.push_back("ConnectChannels"); }
  void Renumber() override { log_.Steps.push_back("Renumber"); }
  void StartDataIO() override { log_.Steps.push_back("StartDataIO"); }
  void StopDataIO() override { log_.Steps.push_back("StopDataIO"); }
  StepLog& log_;
};
struct LoggingFilters : TWriterFilters {
  explicit LoggingFilters(StepLog& log) : log_(log) {}
  void RegisterAllFilters() override { log_.Steps.push_back("RegisterAllFilters"); }
  void EnsureDefaults(int) override { log_.Steps.push_back("EnsureDefaults"); }
  void Rebuild() override { log_.Steps.push_back("Rebuild"); }
  StepLog& log_;
};
struct LoggingJobs : TWriterJobs {
  explicit LoggingJobs(StepLog& log) : log_(log) {}
  void PrepareScheduler() override { log_.Steps.push_back("PrepareScheduler"); }
  void RecalcSchedules() override { log_.Steps.push_back("RecalcSchedules"); }
  void StopHttpPoster() override { log_.Steps.push_back("StopHttpPoster"); }
  StepLog& log_;
};
struct LoggingPrinter : THardCopyPrinter {
  explicit LoggingPrinter(StepLog& log) : log_(log) {}
  void Open(const std::string&) override {
    log_.Steps.push_back("OpenHardcopyPrinter");
    open_ = true;
  }
  void Close() override {
    log_.Steps.push_back("CloseHardcopyPrinter");
    open_ = false;
  }
  bool IsOpen() const override { return open_; }
  StepLog& log_;
  bool open_ = false;
};

TEST(MainFormStart, StartAndShutDownRunTheirStepsInOrder) {
  App();
  TempDir dir;
  TRecordingMessageBoxService messages;
  StepLog log;
  TWriterCore core(dir.Path(), messages);
  core.Ports = std::make_unique<LoggingPorts>(log);
  core.Filters = std::make_unique<LoggingFilters>(log);
  core.Jobs = std::make_unique<LoggingJobs>(log);
  core.HardCopy = std::make_unique<LoggingPrinter>(log);
  core.NewStoreDialog = [&](TQuorin& s) {
    s.SetRecordCount(100);
    log.Steps.push_back("OpenStore");
    // The printer name is set while the store opens, so the start's last steps open the hard-copy
    // printer.
    core.Config->General.HardCopyPrinter = "lp0";
    return true;
  };
  TMainForm form(core);
  ASSERT_TRUE(form.Start(true));
  // Filters register before the store opens, and ports connect after the scheduler is ready. The
  // configuration is saved last.
  EXPECT_EQ(log.Steps, (std::vector<std::string>{
                           "RegisterAllFilters", "OpenStore", "EnsureDefaults", "Rebuild",
                           "PrepareScheduler", "ConnectChannels", "Renumber", "StartDataIO",
                           "RecalcSchedules", "OpenHardcopyPrinter", "SaveConfig"}));
  EXPECT_TRUE(form.MainTimer->isActive());
  EXPECT_TRUE(form.ScheduleTimer->isActive());
  EXPECT_TRUE(form.SecondTimer->isActive());
  log.Steps.clear();
  form.ShutDown();
  // Shutdown stops data IO before saving, closes the printer, stops the HTTP poster last and
  // leaves the store closed.
  EXPECT_EQ(log.Steps, (std::vector<std::string>{"StopDataIO", "SaveConfig", "CloseHardcopyPrinter",
                                                 "StopHttpPoster"}));
  EXPECT_FALSE(form.MainTimer->isActive());
  EXPECT_FALSE(form.ScheduleTimer->isActive());
  EXPECT_FALSE(form.SecondTimer->isActive());
  EXPECT_FALSE(core.Store->IsOpen());
}

// Filter groups whose registry cannot be filled.
struct ThrowingFilters : TWriterFilters {
  // Throws on the first step of Start, before any store is opened.
  void RegisterAllFilters() override { throw std::logic_error("registry full"); }
};

TEST(MainFormStart, AnExceptionDuringStartIsShownAndEndsTheStart) {
  App();
  TempDir dir;
  TRecordingMessageBoxService messages;
  TWriterCore core(dir.Path(), messages);
  core.Filters = std::make_unique<ThrowingFilters>();
  TMainForm form(core);
  EXPECT_FALSE(form.Start(true));
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(messages.Messages[0].Caption, "Quorin init error");
  EXPECT_EQ(messages.Messages[0].Text,
            "Error during initializing Quorin: std::logic_error: registry full");
  // The init error box offers OK and Cancel, and Start returns false.
  EXPECT_EQ(messages.Messages[0].Buttons, MsgOk | MsgCancel);
  form.ShutDown();
  // ShutDown after a failed start does not mark the core as shut down.
  EXPECT_FALSE(core.ShutDownDone()) << "a start that failed saves nothing";
}

}  // namespace
}  // namespace quorin
