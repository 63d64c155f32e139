/*
 * The writer's main window shows the core's screen ring in a custom-painted view, a row of status
 * panels, menus, timers that drive the core's periodic work, and a tray icon. Start runs StartUp
 * under an exception guard. RequestExit and EndSession both run ShutDown, which stops timers and
 * ports before the core saves, and only then end the event loop. The core reports each shown line
 * through OnLineShown into LineShown, which limits forced repaints to one per 50 ms during a
 * flood. Pointer moves become a line and column for the status panels.
 */
#include "writer/ui/mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "common/errorlog.h"
#include "common/text.h"
#include "common/ui/aboutform.h"
#include "common/ui/fitform.h"
#include "common/ui/linepaint.h"
#include "platform/messagebox.h"
#include "writer/charinfo.h"

namespace quorin {
namespace {

constexpr int kClientWidth = 794;
constexpr int kClientHeight = 603;
// Starting pixel widths of the eight panels, 673 in all. UpdateStatusBar recomputes the panels in
// kResizedPanels from their text; panels 2 and 3 only ever grow past these widths.
constexpr std::array<int, kStatusPanelCount> kPanelWidths = {100, 100, 80, 80, 68, 85, 110, 50};
constexpr int kResizedPanels[] = {0, 1, 4, 5, 6};
// Shortest gap between two forced repaints while lines flood in.
constexpr qint64 kFloodRepaintMs = 50;

QString ToQ(const std::string& text) {
  return LineToQString(text);
}

// The icon is drawn at run time: a bold yellow "Q" on a 32-pixel black square.
QIcon WriterIcon() {
  QPixmap pm(32, 32);
  pm.fill(Qt::black);
  QPainter p(&pm);
  p.setPen(QColor(255, 255, 0));
  QFont f = ListFont();
  f.setPixelSize(26);
  f.setBold(true);
  p.setFont(f);
  p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("Q"));
  return QIcon(pm);
}

// Ctrl+Shift+digit arrives as the digit or as its shifted symbol.
int DigitOfKey(int key) {
  // Key_1 to Key_9 are consecutive codes, so Key_5 minus Key_0 gives 5.
  if (key >= Qt::Key_1 && key <= Qt::Key_9) return key - Qt::Key_0;
  // Indexed in US keyboard order: "!" at index 0 gives 1, "(" at index 8 gives 9.
  static constexpr int kShifted[] = {Qt::Key_Exclam,    Qt::Key_At,       Qt::Key_NumberSign,
                                     Qt::Key_Dollar,    Qt::Key_Percent,  Qt::Key_AsciiCircum,
                                     Qt::Key_Ampersand, Qt::Key_Asterisk, Qt::Key_ParenLeft};
  for (int i = 0; i < 9; ++i)
    if (key == kShifted[i]) return i + 1;
  // Zero means no speed key; 0 and its shifted symbol are not mapped.
  return 0;
}

}  // namespace

TScreenView::TScreenView(TMainForm& form, QWidget* parent)
    : QWidget(parent), form_(form), rowHeight_(ListRowHeight(ListFont())) {
  setFont(ListFont());
  // paintEvent covers every pixel, so Qt may skip erasing the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Tracking delivers moves without a button held, so the status panels follow the pointer.
  setMouseTracking(true);
  setAutoFillBackground(false);
}

int TScreenView::VisibleRows() const {
  return VisibleRowsFor(height(), rowHeight_);
}

void TScreenView::paintEvent(QPaintEvent*) {
  const TWriterCore& core = form_.Core();
  QPainter p(this);
  p.setFont(font());
  const int rows = VisibleRows();
  const TColor hidden = core.Colors.BackColors[0];
  // Row 1 is the top row; EntryForRow picks the ring entry shown in row r of rows, and the form's
  // blink phase decides whether a blinking line shows.
  for (int r = 1; r <= rows; ++r) {
    const TQuorLine& line = core.ScreenRing.Entry(core.ScreenRing.EntryForRow(rows, r)).Line;
    PaintListLine(p, core.Colors, rowHeight_, 0, (r - 1) * rowHeight_, false,
                  LineBlinkVisible(line.Blink, form_.BlinkPhase()), false, hidden, line.ColorNo,
                  line.Text, width());
  }
  // After the full rows, the row at rows * rowHeight is painted empty, and any pixels below (rows
  // + 1) * rowHeight are filled black.
  PaintListLine(p, core.Colors, rowHeight_, 0, rows * rowHeight_, false, true, false, hidden, 0, "",
                width());
  const int below = (rows + 1) * rowHeight_;
  if (below < height()) p.fillRect(0, below, width(), height() - below, Qt::black);
}

void TScreenView::mouseMoveEvent(QMouseEvent* event) {
  // The position is kept so RefreshAfterLines can measure again when new lines scroll under a
  // pointer that does not move.
  mousePos_ = event->position().toPoint();
  mouseInside_ = true;
  form_.MouseAt(mousePos_.x(), mousePos_.y());
}

void TScreenView::enterEvent(QEnterEvent* event) {
  mouseInside_ = true;
  // Entering only records the position; the status panels follow at the first move.
  mousePos_ = event->position().toPoint();
}

void TScreenView::leaveEvent(QEvent*) {
  mouseInside_ = false;
}

TStatusPanels::TStatusPanels(QWidget* parent) : QWidget(parent) {
  for (int i = 0; i < kStatusPanelCount; ++i)
    widths_[static_cast<std::size_t>(i)] = kPanelWidths[i];
}

void TStatusPanels::SetText(int panel, const QString& text) {
  QString& t = texts_[static_cast<std::size_t>(panel)];
  // An unchanged text or width skips the repaint, since UpdateStatusBar sets every panel on each
  // tick.
  if (t == text) return;
  t = text;
  update();
}

void TStatusPanels::SetWidth(int panel, int width) {
  int& w = widths_[static_cast<std::size_t>(panel)];
  if (w == width) return;
  w = width;
  update();
}

QRect TStatusPanels::PanelRect(int panel) const {
  int left = 0;
  // Panels sit left to right without gaps: panel 2 starts at 100 + 100 = 200 pixels with the
  // starting widths.
  for (int i = 0; i < panel; ++i) left += widths_[static_cast<std::size_t>(i)];
  return QRect(left, 0, widths_[static_cast<std::size_t>(panel)], height());
}

QSize TStatusPanels::sizeHint() const {
  int width = 0;
  for (const int w : widths_) width += w;
  return QSize(width, fontMetrics().height() + 6);
}

// The panels never make the window wider; they are cut off instead.
QSize TStatusPanels::minimumSizeHint() const {
  return QSize(0, fontMetrics().height() + 6);
}

void TStatusPanels::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (int i = 0; i < kStatusPanelCount; ++i) {
    const QRect r = PanelRect(i);
    // Panels that start past the right edge are skipped; one that straddles it is clipped.
    if (r.left() >= width()) break;
    p.save();
    // The clip keeps the text off the two separator pixels, and the text is inset 3 pixels on each
    // side.
    p.setClipRect(r.adjusted(0, 0, -2, 0));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter,
               texts_[static_cast<std::size_t>(i)]);
    p.restore();
    p.setPen(palette().color(QPalette::Mid));
    // A mid-coloured line and then a light one at the right edge draw the sunken separator.
    p.drawLine(r.right() - 1, r.top() + 2, r.right() - 1, r.bottom() - 2);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.right(), r.top() + 2, r.right(), r.bottom() - 2);
  }
}

TMainForm::TMainForm(TWriterCore& core, QWidget* parent) : QMainWindow(parent), core_(core) {
  setWindowTitle(QStringLiteral("Quorin writer"));
  setWindowIcon(WriterIcon());
  screen_ = new TScreenView(*this, this);
  setCentralWidget(screen_);
  BuildMenus();
  BuildStatusBar();
  BuildTimers();
  // The menu bar's height is added so the client area gets the stated height.
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  if (const QScreen* s = QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - rect().center());
  about_ = new TAboutForm(this);
  lineRefreshTimer_ = new QTimer(this);
  lineRefreshTimer_->setSingleShot(true);
  connect(lineRefreshTimer_, &QTimer::timeout, this, [this] { RefreshAfterLines(); });
  // The core calls this for every shown line; the destructor clears it again so the core never
  // calls into a destroyed window.
  core_.OnLineShown = [this](const TQuorLine&) { LineShown(); };
}

TMainForm::~TMainForm() {
  core_.OnLineShown = nullptr;
  RemoveTrayIcon();
}

void TMainForm::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  MenuFileCommSetup = file->addAction(QStringLiteral("Communications setup"));
  MenuFileOrder = file->addAction(QStringLiteral("Filter setup"));
  MenuInfoFileInfo = file->addAction(QStringLiteral("Data file setup"));
  Scheduler1 = file->addAction(QStringLiteral("Scheduler"));
  MenuFileOptions = file->addAction(QStringLiteral("Options"));
  Debug1 = file->addAction(QStringLiteral("Debug mode settings"));
  file->addSeparator();
  FileBlockInput = file->addAction(QStringLiteral("Block input from I/O ports"));
  FileBlockInput->setCheckable(true);
  file->addSeparator();
  MenuSetupExit = file->addAction(QStringLiteral("Exit"));
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  Sources1 = view->addAction(QStringLiteral("Serial port status"));
  MenuStatusLX = view->addAction(QStringLiteral("Line extraction database"));
  Httpposterlog1 = view->addAction(QStringLiteral("Http poster log"));
  QMenu* test = menuBar()->addMenu(QStringLiteral("&Test"));
  MenuTestGenerate = test->addAction(QStringLiteral("Generate test lines"));
  MenuTestGenerate->setCheckable(true);
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  About1 = help->addAction(QStringLiteral("About"));

  // Windows of other modules: usable once their module hands a handler over.
  for (QAction* a : {MenuFileCommSetup, MenuFileOrder, MenuInfoFileInfo, Scheduler1,
                     MenuFileOptions, Debug1, Sources1, MenuStatusLX, Httpposterlog1})
    a->setEnabled(false);

  connect(FileBlockInput, &QAction::toggled, this, [this](bool on) {
    if (core_.IO) core_.IO->FileBlockInput = on;
  });
  connect(MenuSetupExit, &QAction::triggered, this, [this] { RequestExit(true); });
  connect(MenuTestGenerate, &QAction::toggled, this, [this](bool on) {
    if (on && core_.TestLines) core_.TestLinesSwitchedOn();
  });
  connect(About1, &QAction::triggered, this, [this] {
    const TLogoSettings* logo = core_.Config ? &core_.Config->Logo : nullptr;
    if (logo) {
      const std::array<const std::string*, 7> texts = {
          &logo->AboutBoxText1, &logo->AboutBoxText2, &logo->AboutBoxText3, &logo->AboutBoxText4,
          &logo->AboutBoxText5, &logo->AboutBoxText7, &logo->AboutBoxText8};
      for (std::size_t i = 0; i < texts.size(); ++i)
        about_->SetLabelText(TAboutForm::kLabelNumbers[i], *texts[i]);
    }
    ShowAboutBox(*about_);
  });
}

void TMainForm::SetMenuHandler(QAction* item, std::function<void()> handler) {
  // Dropping the earlier handler first makes a second call replace it instead of adding a second
  // one.
  disconnect(item, &QAction::triggered, this, nullptr);
  connect(item, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
  item->setEnabled(true);
}

void TMainForm::BuildStatusBar() {
  panels_ = new TStatusPanels(this);
  statusBar()->addWidget(panels_, 1);
  statusBar()->setSizeGripEnabled(true);
}

void TMainForm::BuildTimers() {
  MainTimer = new QTimer(this);
  MainTimer->setInterval(750);
  connect(MainTimer, &QTimer::timeout, this, [this] { MainTimerTimer(); });
  BlinkTimer = new QTimer(this);
  BlinkTimer->setInterval(250);
  connect(BlinkTimer, &QTimer::timeout, this, [this] { BlinkTimerTimer(); });
  BlinkTimer->start();
  ScheduleTimer = new QTimer(this);
  ScheduleTimer->setInterval(900);
  connect(ScheduleTimer, &QTimer::timeout, this, [this] { core_.Jobs->ScheduleTick(); });
  SecondTimer = new QTimer(this);
  SecondTimer->setInterval(1000);
  connect(SecondTimer, &QTimer::timeout, this, [this] {
    // Any exception from the SMS countdown is dropped, so the next tick still runs.
    try {
      core_.CountDownSms();
    } catch (...) {
    }
  });
  DemoLineGenTimer = new QTimer(this);
  DemoLineGenTimer->setInterval(1000);
  connect(DemoLineGenTimer, &QTimer::timeout, this, [this] {
    // Test lines only run between a finished start and the shutdown, while the menu item is
    // checked.
    if (MenuTestGenerate->isChecked() && started_ && !shutDownDone_) core_.GenerateTestLine();
  });
  DemoLineGenTimer->start();
}

bool TMainForm::Start(bool showWindow) {
  // Boxes raised during the start are held and shown together by ShowHeldBoxes afterwards.
  core_.HoldBoxes();
  try {
    StartUp(showWindow);
  } catch (const std::exception& e) {
    // On failure the tray icon goes, the text goes to the error log when one is set, the box is
    // shown and started_ stays false.
    const std::string text =
        "Error during initializing Quorin: " + ExceptionClassName(e) + ": " + e.what();
    RemoveTrayIcon();
    std::string ignored;
    if (!core_.ErrorLogFile.empty())
      AppendLogLine(core_.ErrorLogFile, "Quorin init error", "TMainForm.StartUp", text, ignored);
    core_.Messages().Show(TMsgKind::Error, "Quorin init error", text, MsgOk | MsgCancel);
    started_ = false;
  }
  // Notes of the start appear once the ports are open.
  core_.ShowHeldBoxes();
  // The session ended while a start-up message was open: the start is
  // finished, then the writer ends the normal way.
  if (started_ && sessionEnded_) {
    ShutDown();
    return false;
  }
  // A failed start ends the event loop with code 1.
  if (!started_) QCoreApplication::exit(1);
  return started_;
}

void TMainForm::StartUp(bool showWindow) {
  core_.CreateGlobals();
  core_.ResetColorTable();
  core_.Filters->RegisterAllFilters();
  // A store that does not open ends the start without an exception; started_ stays false, so Start
  // treats it as failed.
  if (!core_.OpenStore()) return;
  core_.PrepareFilterGroups();
  UpdateCaption();
  // The screen ring is emptied before the ports start, so the first lines land on an empty screen.
  core_.ScreenRing.Clear();
  core_.LoadTestLines();
  core_.Jobs->PrepareScheduler();
  core_.ConnectAndStartPorts();
  UpdateStatusBar();
  MainTimer->start();
  core_.Jobs->RecalcSchedules();
  ScheduleTimer->start();
  SecondTimer->start();
  FitAllForms();
  core_.OpenHardcopyPrinter();
  AddTrayIcon();
  core_.SaveConfig();
  // started_ is set before the first show, so showEvent widens the window for the status panels on
  // that showing.
  started_ = true;
  // Without a notification area a hidden writer could not be reached at all.
  if (showWindow || !tray_) show();
}

void TMainForm::ShutDown() {
  // Runs only once, and only after a finished start.
  if (shutDownDone_ || !started_) return;
  shutDownDone_ = true;
  MainTimer->stop();
  ScheduleTimer->stop();
  SecondTimer->stop();
  DemoLineGenTimer->stop();
  lineRefreshTimer_->stop();
  // Timers stop before the ports, so no tick works on stopped I/O; the ports stop before
  // FinishShutDown, whose result sets EndSession's exit code.
  core_.StopDataIO();
  RemoveTrayIcon();
  saveFailed_ = !core_.FinishShutDown();
}

void TMainForm::RequestExit(bool confirm) {
  if (confirm &&
      core_.Messages().Show(TMsgKind::Confirmation, "Quorin",
                            "Are you sure you want to terminate Quorin?" + std::string(CRLF) +
                                "It will end all logging on this channel.",
                            MsgYes | MsgNo) != MsgYes)
    return;
  // Refusing either the confirmation or the password leaves the writer running.
  if (!core_.CheckExitPassword()) return;
  if (core_.IO) core_.IO->ExitRequested = true;
  // First the shutdown, so that a failed save is shown and waited for; once
  // the loop is told to end, no box would stay open. quit() would first ask
  // every window to close, and the main window refuses that: the loop must
  // end without asking.
  ShutDown();
  QCoreApplication::exit(0);
}

void TMainForm::EndSession() {
  sessionEnded_ = true;
  // The core is told to end without boxes, since nobody is left to answer them.
  core_.EndWithoutBoxes();
  // The lines the ports hand on until they close still go into the store.
  ShutDown();
  // A failed save ends the loop with code 1.
  QCoreApplication::exit(saveFailed_ ? 1 : 0);
}

void TMainForm::HandleException(const std::exception& e) {
  // The main timer is stopped, the exception is logged, and the loop ends with code 1.
  exceptionRaised_ = true;
  MainTimer->stop();
  core_.LogException(e);
  QCoreApplication::exit(1);
}

void TMainForm::LineShown() {
  // The title is only marked stale here; AppTitle rebuilds it when it is next read.
  appTitleStale_ = true;
  // A flood of posted lines keeps the queued repaint waiting behind it; the
  // screen still shows the newest lines a few times a second. Everything
  // else that follows the newest line waits for that repaint too, so while
  // it is due a line costs nothing more (the clock is read every 64th).
  if (lineRefreshTimer_->isActive() && (++linesWhileDue_ & 63) != 0) return;
  // When 50 ms have passed since the last forced repaint, or none happened yet, it repaints now.
  // Otherwise a timer is set for the rest: 20 ms elapsed gives 30 ms, and never less than 1.
  if (!paintClock_.isValid() || paintClock_.elapsed() >= kFloodRepaintMs) {
    lineRefreshTimer_->stop();
    RefreshAfterLines();
  } else if (!lineRefreshTimer_->isActive()) {
    // update queues a normal paint, which may come before the timer fires.
    screen_->update();
    lineRefreshTimer_->start(
        static_cast<int>(std::max<qint64>(1, kFloodRepaintMs - paintClock_.elapsed())));
  }
}

const std::string& TMainForm::AppTitle() const {
  if (appTitleStale_) {
    // Cached in mutable fields so that the const getter can rebuild it.
    appTitle_ = core_.ApplicationTitle();
    appTitleStale_ = false;
  }
  return appTitle_;
}

void TMainForm::RefreshAfterLines() {
  // Restarting the clock here is what LineShown measures against.
  paintClock_.start();
  // repaint paints at once, so the screen shows the newest lines even while posted lines keep the
  // queue busy.
  screen_->repaint();
  ShowAppTitle();
  if (!screen_->MouseInside()) return;
  const int rows = screen_->VisibleRows();
  const int line = screen_->MousePos().y() / screen_->RowHeight() + 1;
  const std::string* text =
      line >= 1 && line <= rows
          ? &core_.ScreenRing.Entry(core_.ScreenRing.EntryForRow(rows, line)).Line.Text
          : nullptr;
  // The same text under the pointer leaves the column and character info unchanged.
  if (text && *text == mouseText_) return;
  MouseAt(screen_->MousePos().x(), screen_->MousePos().y());
}

// The application title (channel name, " W:" and the newest line) is what
// the desktop shows for the writer: beside the caption in the main window's
// title bar and on its task bar button. It is the main window's alone; as
// the application's display name Qt would append it to every window's title.
QString TMainForm::ShownTitle() const {
  return windowTitle() + QStringLiteral(" \u2014 ") + ToQ(AppTitle());
}

void TMainForm::ShowAppTitle() {
  QWindow* w = windowHandle();
  if (!w) return;  // set when the window is shown
  const QString title = ShownTitle();
  // Setting the title only when it differs avoids window manager traffic on every line.
  if (w->title() != title) w->setTitle(title);
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The default size is the one of the first showing, laid out by now.
  if (started_ && !widened_) {
    widened_ = true;
    WidenForStatusPanels();
  }
  ShowAppTitle();
}

void TMainForm::UpdateCaption() {
  setWindowTitle(ToQ(core_.Caption()));
  // Until a line is shown, the title is the channel name and " W:"; it is set fresh, not marked
  // stale.
  appTitle_ = core_.ChannelName() + " W:";
  appTitleStale_ = false;
  ShowAppTitle();
}

void TMainForm::UpdateStatusBar() {
  ++statusBarBuilds_;
  const auto texts = core_.StatusTexts(mouseLine_, mouseCol_, charText_);
  for (int i = 0; i < kStatusPanelCount; ++i) panels_->SetText(i, ToQ(texts[i]));
  const QFontMetrics fm(panels_->font());
  for (const int i : kResizedPanels)
    panels_->SetWidth(i, fm.horizontalAdvance(panels_->Text(i)) + 15);
  // The mouse panels keep their width unless this font needs more for
  // their text; a cut-off column number would mislead.
  for (const int i : {2, 3})
    panels_->SetWidth(i, std::max(kPanelWidths[i], fm.horizontalAdvance(panels_->Text(i)) + 15));
}

std::string TMainForm::StatusText(int panel) const {
  std::string out;
  // Each character is turned back into a code-page byte.
  for (const QChar c : panels_->Text(panel)) out += static_cast<char>(UnicodeToCp1252(c.unicode()));
  return out;
}

void TMainForm::MouseAt(int x, int y) {
  const int rowHeight = screen_->RowHeight();
  mouseLine_ = y / rowHeight + 1;
  const int rows = screen_->VisibleRows();
  mouseCol_ = 0;
  charText_.clear();
  ++mouseMeasures_;
  mouseText_.clear();
  // The text under the pointer is kept so RefreshAfterLines can tell whether it changed.
  if (mouseLine_ >= 1 && mouseLine_ <= rows)
    mouseText_ = core_.ScreenRing.Entry(core_.ScreenRing.EntryForRow(rows, mouseLine_)).Line.Text;
  if (x >= 0 && x <= screen_->width() && mouseLine_ >= 1 && mouseLine_ <= rows) {
    const std::string& text =
        core_.ScreenRing.Entry(core_.ScreenRing.EntryForRow(rows, mouseLine_)).Line.Text;
    const QFontMetrics fm(screen_->font());
    mouseCol_ = ColumnUnderX(text, x, [&fm](std::string_view prefix) {
      return fm.horizontalAdvance(LineToQString(prefix));
    });
    // Columns are 1-based, so the character sits at index mouseCol_ - 1.
    if (mouseCol_ > 0)
      charText_ =
          CharInfoText(static_cast<unsigned char>(text[static_cast<std::size_t>(mouseCol_ - 1)]));
  }
  UpdateStatusBar();
}

void TMainForm::SetTestLineSpeed(int digit) {
  const int interval = TestLineInterval(digit);
  // Only a positive interval is taken; otherwise the generator keeps its speed.
  if (interval > 0) DemoLineGenTimer->setInterval(interval);
}

void TMainForm::BlinkTimerTimer() {
  blinkPhase_ = !blinkPhase_;
  // Phase true lasts 750 ms and phase false 250 ms, a one-second cycle.
  BlinkTimer->setInterval(blinkPhase_ ? 750 : 250);
  screen_->update();
}

void TMainForm::MainTimerTimer() {
  core_.Jobs->ResumeHttpPoster();
  UpdateTrayTip();
  core_.CheckLpdServer();
  // The port overview callback is optional.
  if (RefreshPortOverview) RefreshPortOverview();
  UpdateStatusBar();
}

void TMainForm::UpdateTrayTip() {
  if (!tray_) return;
  std::string tip = core_.ChannelName() + ":" + (core_.IO ? core_.IO->LastLine : std::string());
  // The tooltip is cut to 60 characters.
  if (tip.size() > 60) tip.resize(60);
  tray_->setToolTip(ToQ(tip));
}

void TMainForm::AddTrayIcon() {
  // The icon is added only once, and only where a notification area exists; without one, StartUp
  // shows the window.
  if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  trayMenu_ = new QMenu(this);
  connect(trayMenu_->addAction(QStringLiteral("Show Quorin")), &QAction::triggered, this,
          [this] { ShowFromTray(); });
  connect(trayMenu_->addAction(QStringLiteral("Terminate Quorin")), &QAction::triggered, this,
          [this] { RequestExit(false); });
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setContextMenu(trayMenu_);
  tray_->setToolTip(ToQ(AppTitle()));
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) ShowFromTray();
  });
  tray_->show();
}

void TMainForm::RemoveTrayIcon() {
  if (!tray_) return;
  tray_->hide();
  delete tray_;
  // A null tray_ makes closing and minimizing fall back to the task bar.
  tray_ = nullptr;
}

void TMainForm::ShowFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void TMainForm::WidenForStatusPanels() {
  // The panels 0 to 6 as they stand, the position grown to as many digits
  // as the store's size has; panel 7 is empty.
  int need = panels_->PanelRect(6).right() + 1;
  if (const TQuorin* store = core_.Store.get()) {
    // For example, 100000 records (6 digits) with current index 41 (position "42", 2 digits) adds
    // four widths of "0".
    const int grow = static_cast<int>(QString::number(store->RecordCount()).size() -
                                      QString::number(store->CurrentIndex() + 1).size());
    if (grow > 0) need += grow * QFontMetrics(panels_->font()).horizontalAdvance(QLatin1Char('0'));
  }
  // The status bar lays out again at each step: its size grip may come.
  for (int step = 0; step < 3; ++step) {
    const int extra = need - panels_->width();
    if (extra <= 0) return;
    // Moving left by half the extra keeps the window centred while it grows.
    resize(width() + extra, height());
    move(x() - extra / 2, y());
  }
}

void TMainForm::FitAllForms() {
  // Each top-level window is fitted onto the screen.
  for (QWidget* w : QApplication::topLevelWidgets()) FitFormToScreen(*w);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The close is refused in both cases.
  event->ignore();
  // Closing never ends the writer; without a tray icon it stays reachable
  // in the task bar.
  if (tray_)
    hide();
  else
    showMinimized();
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_)
    QTimer::singleShot(0, this, [this] { hide(); });
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  const auto mods = event->modifiers();
  // Ctrl+Shift with a digit from 1 to 9 sets the test line speed; every other key goes to the base
  // class.
  if ((mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier)) {
    const int digit = DigitOfKey(event->key());
    if (digit > 0) {
      SetTestLineSpeed(digit);
      return;
    }
  }
  QMainWindow::keyPressEvent(event);
}

}  // namespace quorin
