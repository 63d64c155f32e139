/*
 * Runs the reader's main window, which shows a channel's stored text lines in a painted text area
 * with a vertical scroll bar, a tool bar, colour-group panels and a status bar. TTextArea passes
 * its paint, resize, mouse and wheel events to TMainForm, which draws and moves through view_ and
 * reads records through store_ and readerStore_. In true mode a 500 ms timer polls the store and
 * repaints the newest lines; manual mode pages through history with keys, buttons, the wheel, the
 * scroll bar or a repeat timer. Start checks for a running instance, works out the settings file
 * path from the command line and opens the channel through LoadChannelXml, the store and
 * StartChannelView; SwitchChannel closes the open channel and falls back to the previous one on
 * failure. ShutDown runs only once, whether it is reached from the destructor, the close event,
 * File/Exit or an unhandled exception.
 */
#include "reader/ui/mainform.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/errorlog.h"
#include "common/files.h"
#include "common/text.h"
#include "common/ui/aboutform.h"
#include "common/ui/fitform.h"
#include "common/ui/linepaint.h"
#include "common/xmldoc.h"
#include "platform/messagebox.h"
#include "reader/quorutil.h"
#include "reader/ui/fontcolordialog.h"
#include "reader/ui/printing.h"
#include "reader/ui/searchform.h"
#include "reader/ui/updownoptform.h"
#include "store/store_format.h"

namespace quorin {

namespace {

// The title before any channel is open, and the name under which the window is registered with the
// title service.
constexpr const char* kCaption = "QUORIN reader";
constexpr const char* kCrLf = "\r\n";
// Poll interval of the store while a channel is open.
constexpr int kMainTimerMs = 500;
// Blinking text is shown for 750 ms and hidden for 250 ms; SetBlinkPhase restarts the timer with
// the length of each new phase.
constexpr int kBlinkShownMs = 750;
constexpr int kBlinkHiddenMs = 250;
// Also part of the first window height: 546 + 2 * 34 + 22 = 636.
constexpr int kToolBarHeight = 34;

QString Q(const std::string& cp1252) {
  return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

// A colour-group panel on the tool bar: tag = its colour group.
class TColorPanel : public QLabel {
 public:
  // A fixed 26 x 22 bold label; autoFillBackground is needed for the Window colour set by
  // PaintColorPanels to be drawn.
  TColorPanel(TMainForm& form, int group, QWidget* parent)
      : QLabel(parent), form_(form), group_(group) {
    setAlignment(Qt::AlignCenter);
    setFixedSize(26, 22);
    QFont f = font();
    f.setBold(true);
    setFont(f);
    setAutoFillBackground(true);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
  }

 protected:
  // Every button release is passed on; ColorPanelClicked acts only on the left and right buttons.
  void mouseReleaseEvent(QMouseEvent* event) override {
    form_.ColorPanelClicked(group_, event->button());
  }

 private:
  TMainForm& form_;
  int group_;
};

// The Find button: a click opens the search window, the right button goes
// to the last hit.
class TSearchToolButton : public QToolButton {
 public:
  TSearchToolButton(TMainForm& form, QWidget* parent) : QToolButton(parent), form_(form) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // The right button is consumed here, so the base class never sees the press and no click, and
    // so no Find, follows it.
    if (event->button() == Qt::RightButton) return form_.GoToLastSearch();
    QToolButton::mousePressEvent(event);
  }

 private:
  TMainForm& form_;
};

// The movement of a repeat action: 1 line up, 2 line down, 3 page up, 4
// page down; five pages at once with Ctrl.
bool (TReaderView::*MovementOf(int action, bool five))() {
  // Any action other than 1 to 3 moves a page down, so 0 or an unknown value never leaves the
  // pointer empty. Ctrl matters only for page moves.
  switch (action) {
    case 1:
      return &TReaderView::LineUp;
    case 2:
      return &TReaderView::LineDown;
    case 3:
      return five ? &TReaderView::PageUpFive : &TReaderView::PageUp;
    default:
      return five ? &TReaderView::PageDownFive : &TReaderView::PageDown;
  }
}

QString StatusColorHex(int code) {
  char buf[8];
  // Two uppercase hex digits for a byte: 10 gives "0A", 255 gives "FF".
  std::snprintf(buf, sizeof buf, "%02X", code);
  return QString::fromLatin1(buf);
}

}  // namespace

// ---- text area ----

TTextArea::TTextArea(TMainForm& form, QWidget* parent) : QWidget(parent), form_(form) {
  // Qt does not erase the area before painting; PaintText paints the rows and fills the rest below
  // them itself.
  setAttribute(Qt::WA_OpaquePaintEvent);  // every row fills its full width
  // Move events arrive without a pressed button too, so character and word information follow the
  // pointer.
  setMouseTracking(true);
  // Keys go to the main window's keyPressEvent, not to the text area.
  setFocusPolicy(Qt::NoFocus);
}

void TTextArea::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  form_.PaintText(canvas);
}

void TTextArea::resizeEvent(QResizeEvent*) {
  form_.TextAreaResized();
}

void TTextArea::mouseMoveEvent(QMouseEvent* event) {
  form_.TextMouseMove(event->position().toPoint());
}

void TTextArea::mousePressEvent(QMouseEvent* event) {
  form_.TextMousePress(event->position().toPoint());
}

void TTextArea::mouseReleaseEvent(QMouseEvent* event) {
  form_.TextMouseRelease(event->position().toPoint());
}

void TTextArea::mouseDoubleClickEvent(QMouseEvent* event) {
  // The position is updated first so that mouseLine_ and mouseColumn_ refer to the double-clicked
  // spot.
  form_.TextMouseMove(event->position().toPoint());
  form_.TextDoubleClick();
}

void TTextArea::wheelEvent(QWheelEvent* event) {
  // One wheel notch is 120 units; a smaller delta, as some touchpads send, divides to 0 and is
  // dropped.
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) form_.TextWheel(steps);
}

// ---- main window ----

TMainForm::TMainForm(TReaderServices services, TReaderStartup startup)
    : services_(services), startup_(std::move(startup)), store_(services.Time) {
  setWindowTitle(QString::fromLatin1(kCaption));
  setFocusPolicy(Qt::StrongFocus);
  // Two tool-bar rows and the status bar on top of the text area's 546 pixels.
  resize(832, 546 + 2 * kToolBarHeight + 22);

  BuildMenus();
  BuildToolBar();

  auto* central = new QWidget(this);
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  textArea_ = new TTextArea(*this, central);
  scrollBar_ = new QScrollBar(Qt::Vertical, central);
  scrollBar_->setFocusPolicy(Qt::NoFocus);
  scrollBar_->setRange(0, 0);
  layout->addWidget(textArea_, 1);
  layout->addWidget(scrollBar_);
  setCentralWidget(central);
  // A floating date label next to the scroll bar while the slider is dragged; it is not in the
  // layout, and ScrollToPosition places it.
  scrollEdit_ = new QLineEdit(central);
  scrollEdit_->setReadOnly(true);
  scrollEdit_->setStyleSheet(QStringLiteral("background: #00FF00; color: black"));
  scrollEdit_->hide();
  // Every user action on the bar leaves true mode and jumps to the slider's position; exceptions
  // are caught because none may leave a Qt signal handler.
  connect(scrollBar_, &QScrollBar::actionTriggered, this, [this](int) {
    try {
      SetManualMode();
      ScrollToPosition(scrollBar_->sliderPosition());
    } catch (const std::exception&) {
    }
  });
  connect(scrollBar_, &QScrollBar::sliderReleased, this, [this] { scrollEdit_->hide(); });

  BuildStatusBar();

  mainTimer_ = new QTimer(this);
  connect(mainTimer_, &QTimer::timeout, this, &TMainForm::MainTimerTick);
  blinkTimer_ = new QTimer(this);
  // Starts in the hidden phase; each tick swaps the phase and restarts with that phase's interval.
  blinkTimer_->setInterval(kBlinkHiddenMs);
  connect(blinkTimer_, &QTimer::timeout, this, &TMainForm::BlinkTimerTick);
  blinkTimer_->start();
  upDownTimer_ = new QTimer(this);
  connect(upDownTimer_, &QTimer::timeout, this, &TMainForm::RepeatTick);

  aboutForm_ = new TAboutForm(this);
  upDownOptForm_ = new TUpDownOptForm(this);
  // A change in the options window takes effect at once, clamped by SetUpDownTimerInterval.
  upDownOptForm_->OnIntervalChanged = [this](int ms) { SetUpDownTimerInterval(ms); };
  printer_ = std::make_unique<QPrinter>();
  // The search window reaches this window only through these callbacks: the mode switch, group
  // visibility, the newest record and its time, ShowHit, the channel name, the data folder and the
  // shared printer.
  searchForm_ = new TSearchForm(TSearchServices{readerStore_, services_.Settings,
                                                services_.Messages, [this] { SetManualMode(); },
                                                [this](uint8_t g) { return view_.GroupVisible(g); },
                                                [this] { return view_.NewestLine.RecNo; },
                                                [this] { return view_.NewestLine.Line.DateTime; },
                                                [this](int64_t recNo) { ShowHit(recNo); },
                                                [this] { return store_.ChannelName(); },
                                                [this] { return dataDir_; }, *printer_},
                                this);

  // Replaceable so the modal run of the font dialog can be answered without a user; the default
  // shows it modally.
  RunFontDialog = [](TFontColorDialog& dialog) { return dialog.exec(); };
  // A font is set before any channel opens, so row height and lines per page are always defined.
  ApplySettingsFont(TReaderSettings{});
}

TMainForm::~TMainForm() {
  // ShutDown may already have run from Exit or the close event; the flag keeps it to one run.
  if (!shutDown_) ShutDown();
}

void TMainForm::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&Open"), this, &TMainForm::MenuFileOpenClick);
  // Checked by default; CloseChannel saves the channel's settings only while it is checked.
  saveOnExit_ = file->addAction(QStringLiteral("&Save settings on exit"));
  saveOnExit_->setCheckable(true);
  saveOnExit_->setChecked(true);
  stayOnTop_ = file->addAction(QStringLiteral("Stay on top"));
  stayOnTop_->setCheckable(true);
  connect(stayOnTop_, &QAction::triggered, this, &TMainForm::ApplyStayOnTop);
  analyzeAction_ = file->addAction(QStringLiteral("Analyze"), this, [this] {
    if (parts_.ShowAnalyze) parts_.ShowAnalyze();
  });
  photoAction_ = file->addAction(QStringLiteral("View photo"), this, [this] {
    if (parts_.ShowPhotos) parts_.ShowPhotos();
  });
  // Empty callbacks disable Analyze and View photo until SetPartWindows is given real ones.
  SetPartWindows({});
  file->addAction(QStringLiteral("&Font setup"), this, &TMainForm::MenuFontClick);
  file->addAction(QStringLiteral("Set default font"), this, &TMainForm::SetDefaultReaderFont);
  fixedPitchOnly_ = file->addAction(QStringLiteral("Only fixed pitch fonts"));
  fixedPitchOnly_->setCheckable(true);
  // On by default; MenuFontClick passes it to the font dialog.
  fixedPitchOnly_->setChecked(true);
  exportAction_ = file->addAction(QStringLiteral("&Export"), this, &TMainForm::MenuExportClick);
  file->addAction(QStringLiteral("&Print page..."), this, [this] { PrintPage(); });
  file->addAction(QStringLiteral("P&rint Setup..."), this, [this] {
    QPrintDialog dialog(printer_.get(), this);
    dialog.exec();
  });
  file->addAction(QStringLiteral("E&xit"), this, [this] {
    // Shutting down first saves settings while the window and store still exist, before the event
    // loop ends.
    ShutDown();
    QApplication::exit(0);
  });

  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  QAction* copy =
      edit->addAction(QStringLiteral("Copy selection"), this, &TMainForm::CopySelection);
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  // Added to the window as well, so Ctrl+C works while the Edit menu is closed.
  addAction(copy);
  edit->addAction(QStringLiteral("&Copy whole page"), this, &TMainForm::CopyWholePage);
  edit->addAction(QStringLiteral("&Find..."), this, &TMainForm::Find);

  QMenu* mode = menuBar()->addMenu(QStringLiteral("&Mode"));
  modeTrue_ = mode->addAction(QStringLiteral("&True Mode"), this, &TMainForm::SetTrueMode);
  modeManual_ = mode->addAction(QStringLiteral("&Manual Mode"), this, &TMainForm::SetManualMode);

  channelsMenu_ = menuBar()->addMenu(QStringLiteral("&Channels"));

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(QStringLiteral("&About"), this, [this] { ShowAboutBox(*aboutForm_); });
}

void TMainForm::BuildToolBar() {
  // The buttons and the seventeen colour-group panels are too wide for one
  // row of a window that fits the small screen: the panels get a row of
  // their own.
  const auto addBar = [this](const QString& title) {
    QToolBar* bar = addToolBar(title);
    bar->setMovable(false);
    bar->setMinimumHeight(kToolBarHeight);
    bar->setStyleSheet(QStringLiteral("QToolBar { background: silver; }"));
    return bar;
  };
  QToolBar* bar = addBar(QStringLiteral("Tools"));
  auto button = [&](const char* text, const char* hint) {
    auto* b = new QToolButton(bar);
    b->setText(QString::fromLatin1(text));
    // An empty hint, as for Opt, leaves the button without a tool tip.
    if (*hint) b->setToolTip(QString::fromLatin1(hint));
    b->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(b);
    return b;
  };
  connect(button("Open", "Open another Quorin channel"), &QToolButton::clicked, this,
          &TMainForm::MenuFileOpenClick);
  connect(button("Font", "Font setup"), &QToolButton::clicked, this, &TMainForm::MenuFontClick);
  auto* find = new TSearchToolButton(*this, bar);
  find->setText(QStringLiteral("Find"));
  find->setToolTip(QStringLiteral("Search / Mouse-button2=Goto last search"));
  find->setFocusPolicy(Qt::NoFocus);
  bar->addWidget(find);
  connect(find, &QToolButton::clicked, this, &TMainForm::Find);
  connect(button("Export", "Export Quorin data to file"), &QToolButton::clicked, this,
          &TMainForm::MenuExportClick);
  trueButton_ = button("True", "True mode");
  trueButton_->setCheckable(true);
  // UpdateModeButtons keeps True and Man as an exclusive pair from then on.
  trueButton_->setChecked(true);
  connect(trueButton_, &QToolButton::clicked, this, &TMainForm::SetTrueMode);
  manButton_ = button("Man", "Manual mode");
  manButton_->setCheckable(true);
  connect(manButton_, &QToolButton::clicked, this, &TMainForm::SetManualMode);
  connect(button("Home", "Goto last received line in manual mode"), &QToolButton::clicked, this,
          &TMainForm::Home);
  struct Repeat {
    const char* text;
    const char* hint;
    int action;
  } repeats[] = {{"Up", "Move up one line in manual mode", 1},
                 {"Down", "Move down one line in manual mode", 2},
                 {"PgUp", "Move one page up in manual mode", 3},
                 {"PgDn", "Move one page down in manual mode", 4}};
  for (const Repeat& r : repeats) {
    QToolButton* b = button(r.text, r.hint);
    const int action = r.action;
    // Pressing starts the repeat timer and releasing stops it; the click at release also makes one
    // move, so a short press moves once and a long one repeats and then moves once more. Ctrl is
    // read only for that click.
    connect(b, &QToolButton::pressed, this, [this, action] { StartRepeat(action); });
    connect(b, &QToolButton::released, this, &TMainForm::StopRepeat);
    connect(b, &QToolButton::clicked, this, [this, action] {
      Move(MovementOf(action, QApplication::keyboardModifiers() & Qt::ControlModifier));
    });
  }
  connect(button("Opt", ""), &QToolButton::clicked, this, [this] {
    upDownOptForm_->show();
    upDownOptForm_->raise();
  });
  // The colour-group panels start on a new tool-bar row.
  addToolBarBreak();
  QToolBar* groups = addBar(QStringLiteral("Colour groups"));
  for (int g = 0; g < kPanelGroupCount; ++g) {
    colPanels_[g] = new TColorPanel(*this, g, groups);
    // Named ColPanel0, ColPanel1 and so on, so each panel can be found by its group number.
    colPanels_[g]->setObjectName(QStringLiteral("ColPanel%1").arg(g));
    groups->addWidget(colPanels_[g]);
  }
  PaintColorPanels();
  // Narrower, a bar would hide items behind its extension button.
  setMinimumWidth(std::max(bar->sizeHint().width(), groups->sizeHint().width()));
}

void TMainForm::BuildStatusBar() {
  auto* bar = new QWidget(this);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(2, 0, 2, 0);
  layout->setSpacing(2);
  // Minimum widths of the seven panels; only the last one stretches. SetStatus widens panels 0 to
  // 3 to fit their text.
  const int widths[kStatusPanels] = {50, 50, 75, 50, 80, 100, 50};
  for (int i = 0; i < kStatusPanels; ++i) {
    status_[i] = new QLabel(bar);
    status_[i]->setFrameShape(QFrame::Panel);
    status_[i]->setFrameShadow(QFrame::Sunken);
    status_[i]->setMinimumWidth(widths[i]);
    layout->addWidget(status_[i], i == kStatusPanels - 1 ? 1 : 0);
  }
  QFont f = bar->font();
  f.setPointSize(9);
  bar->setFont(f);
  statusBar()->addWidget(bar, 1);
}

// ---- start, channel, shutdown ----

std::string TMainForm::XmlPathFromCommandLine() const {
  // Without arguments the settings file lies next to the program.
  if (startup_.Args.empty()) return startup_.ProgramDir + kXmlFileName;
  const std::string& first = startup_.Args.front();
  // The switch in first place leaves no directory: the current one.
  if (UpperAscii(first) == "/L") return kXmlFileName;
  // A channel directory named itself is taken as such, not as a file in its parent.
  if (IsDirectory(first)) {
    std::string dir = first;
    AddTrailingSlash(dir);
    return dir + kXmlFileName;
  }
  // Any other first argument is taken as a file path, and only its folder is used:
  // "C:/chan/other.xml" becomes that folder plus kXmlFileName.
  return DirectoryOf(first) + kXmlFileName;
}

// Returns 0 when another instance takes over, a positive exit code when the channel cannot be
// opened, and -1 when the event loop should run. While starting_ is set, a settings error in
// StartChannelView ends the program instead of being shown as an ordinary error.
int TMainForm::Start() {
  starting_ = true;
  if (!CheckSingleInstance()) return 0;
  xmlPath_ = XmlPathFromCommandLine();
  const bool opened = OpenChannel();
  starting_ = false;
  if (!opened) {
    ShutDown();
    // exitCode_ is set only by the start-time settings error; any other failure exits with 1.
    return exitCode_ != 0 ? exitCode_ : 1;
  }
  show();
  ShowAppTitle();
  return -1;
}

// Instance handling is active only with /L somewhere among the arguments. A running instance found
// means this one stops; registration failures are only written to stderr, and the start goes on.
bool TMainForm::CheckSingleInstance() {
  bool handOver = false;
  for (const std::string& a : startup_.Args)
    if (UpperAscii(a) == "/L") handOver = true;
  if (!handOver) return true;
  launcher_ =
      std::make_unique<TLauncher>(services_.Titles, startup_.ProgramDir, startup_.ProgramName);
  if (launcher_->FindRunningInstance()) {
    launcher_.reset();
    return false;
  }
  std::string errorText;
  ownWindow_ = services_.Titles.RegisterWindow(
      kCaption,
      [this](uint32_t message, const std::string&) {
        // Other messages sent to the registered window are ignored.
        if (message == kWmRestoreInstance) WMRestoreInstance();
      },
      errorText);
  if (ownWindow_ == 0 || !launcher_->RegisterInstance(ownWindow_, errorText))
    WriteMessageToStderr("Quorin reader", errorText);
  return true;
}

void TMainForm::WMRestoreInstance() {
  // showNormal brings a minimised window back before it is raised and activated.
  showNormal();
  raise();
  activateWindow();
}

void TMainForm::ResetView() {
  // The old channel's selected text must not reach the clipboard after a switch.
  selectionLines_.clear();
  // Before QUORIN.XML's colours: every group in the window's own colours.
  colors_.FontColors.fill(fontColor_);
  colors_.BackColors.fill(kDefaultBackColor);
  view_.ResetView();
  UpdateModeButtons();
}

bool TMainForm::LoadChannelXml(std::string& errorText) {
  // The document replaces configXml_ only after a successful load, so a failed load keeps the
  // previous one.
  auto doc = std::make_unique<pugi::xml_document>();
  std::string loadError;
  if (!xml::LoadFromFile(*doc, xmlPath_, loadError)) {
    errorText = "Read + " + xmlPath_ + kCrLf + "EXmlError: " + loadError;
    return false;
  }
  const pugi::xml_node root = doc->document_element();
  // Loaded before the photo directory, so a missing General element still leaves the colours read.
  colors_.Load(xml::Child(root, "Color"));
  // Cleared first, so a channel without PhotoDirectory does not inherit the previous channel's
  // folder.
  photoDirectory_.clear();
  if (const pugi::xml_node general = xml::Child(root, "General"))
    photoDirectory_ = xml::ReadText(general, "PhotoDirectory", "");
  configXml_ = std::move(doc);
  return true;
}

bool TMainForm::OpenChannel() {
  ResetView();
  // A first guess from the settings path; StartChannelView replaces it with the store's base
  // folder.
  dataDir_ = DirectoryOf(xmlPath_);
  AddTrailingSlash(dataDir_);
  // Only a missing file means no channel; anything else in its place (a
  // FIFO, a directory) is read and named in the error.
  if (!FileExists(xmlPath_)) {
    // No channel here: the window says so and File/Open can choose one.
    store_.Close();
    textArea_->update();
    ShowStatus();
    // A missing settings file is not an error: the window paints the "No channel" text and
    // File/Open stays available.
    return true;
  }
  std::string errorText;
  bool ok = LoadChannelXml(errorText);
  if (ok) {
    store_.Setup(1, dataDir_);
    ok = store_.Open(errorText);
    // Rejects a current index at or past the record count, and an empty store: with 100 records,
    // index 100 fails and the message names record 99 as the last; with 0 records it names -1.
    if (ok && (store_.CurrentIndex() >= store_.RecordCount() || store_.RecordCount() < 1)) {
      errorText = "QUORIN.PEK points to record " + std::to_string(store_.CurrentIndex()) +
                  ", beyond the last record " + std::to_string(store_.RecordCount() - 1) + " of " +
                  store_.DatFileName();
      store_.Close();
      ok = false;
    }
    if (ok && !StartChannelView(errorText)) {
      store_.Close();
      // At start the error ends the program with exit code 1; later the caller, SwitchChannel,
      // returns to the previous channel.
      if (starting_) {
        ShowInitError("Settings error: " + errorText);
        exitCode_ = 1;
        return false;
      }
      ok = false;
    }
  }
  if (!ok) {
    ShowError(errorText);
    return false;
  }
  // Other windows are told only after the whole open succeeded.
  if (parts_.ChannelOpened) parts_.ChannelOpened();
  return true;
}

bool TMainForm::StartChannelView(std::string& errorText) {
  // The current geometry is kept unless saved settings for this channel exist.
  QRect remembered = geometry();
  dataDir_ = store_.BaseDir();
  wordInfo_.Load(dataDir_ + "WORDINFO.TXT");
  appTitle_ = store_.ChannelName() + " R:";
  ShowChannelCaption();
  view_.ReadLastLine();
  // Reading starts at the record the store names as current.
  store_.SetReadIndex(store_.CurrentIndex());

  // A channel without settings yet starts with the default font, never
  // with the one the previous channel had.
  SetDefaultReaderFont();
  TReaderSettings current = CurrentSettings();
  // initial differs from current only by the window rectangle fitted to this channel's line
  // length.
  TReaderSettings initial = current;
  const QRect first = InitialGeometry();
  initial.WindowLeft = first.left();
  initial.WindowTop = first.top();
  initial.WindowWidth = first.width();
  initial.WindowHeight = first.height();
  bool existed = false;
  if (!services_.Settings.LoadReaderSettings(store_.ChannelName(), dataDir_, current, initial,
                                             existed, errorText))
    return false;
  // Only saved settings change geometry, repeat interval, analysis text, stay-on-top and font; a
  // new channel keeps the defaults set above.
  if (existed) {
    remembered =
        QRect(current.WindowLeft, current.WindowTop, current.WindowWidth, current.WindowHeight);
    upDownTimerInterval_ = current.UpDownTimerInterval;
    if (parts_.SetAnalyzeDefText) parts_.SetAnalyzeDefText(current.AnalyzeDef);
    stayOnTop_->setChecked(current.StayOnTop);
    ApplyStayOnTop();
    ApplySettingsFont(current);
  }
  // Group 0's text colour always follows the font colour, overriding the Color element of the
  // settings file.
  colors_.FontColors[0] = fontColor_;
  upDownOptForm_->SetInterval(upDownTimerInterval_);
  PaintColorPanels();
  CalcLinesPerPage();
  view_.FillLiveLines();
  mainTimer_->setInterval(kMainTimerMs);
  mainTimer_->start();
  ShowStatus();
  BuildChannelsMenu();
  // The remembered rectangle is applied first and FitFormToScreen then adjusts it to the screen.
  setGeometry(remembered);
  FitFormToScreen(*this);
  UpdateScrollBar();
  textArea_->update();
  return true;
}

QRect TMainForm::InitialGeometry() const {
  QRect g = geometry();
  const QFontMetricsF fm(textArea_->font());
  // Ten digits measured once and scaled: ten digits 80 px wide and TextLength 120 give 960 px,
  // plus the scroll bar's width.
  const double w = fm.horizontalAdvance(QStringLiteral("0123456789")) * store_.TextLength() / 10.0;
  const int clientWidth = static_cast<int>(std::nearbyint(w)) + scrollBar_->sizeHint().width();
  g.setWidth(clientWidth);
  // A window wider than its screen is cut to the screen width and moved to the left edge.
  if (const QScreen* s = screen(); s && s->geometry().width() < g.width()) {
    g.setWidth(s->geometry().width());
    g.moveLeft(0);
  }
  return g;
}

void TMainForm::ShowChannelCaption() {
  setWindowTitle(QStringLiteral("Quorin reader 6.99 - ") + Q(store_.ChannelName()) +
                 QStringLiteral(" - ") + QString::fromStdString(xmlPath_));
  // The registered window keeps the same title, so another instance can find this one by it.
  if (ownWindow_ != 0) {
    std::string ignored;
    services_.Titles.SetWindowTitle(ownWindow_, windowTitle().toStdString(), ignored);
  }
  ShowAppTitle();
}

QString TMainForm::ShownTitle() const {
  const QString caption = windowTitle();
  // The em dash and newest line are added only while a channel is open and appTitle_ holds
  // something.
  if (!store_.IsOpen() || appTitle_.empty()) return caption;
  return caption + QString::fromUtf8(" \u2014 ") + Q(appTitle_);
}

// The window system shows the main window's title in its title bar and on
// its task bar entry: the caption stays what it is (the title registry and
// the other windows keep theirs), the application title follows it. A title
// the window system reset (a new native window) is set again here.
void TMainForm::ShowAppTitle() {
  QWindow* window = windowHandle();
  if (!window) return;
  const QString shown = ShownTitle();
  if (window->title() != shown) window->setTitle(shown);
}

void TMainForm::BuildChannelsMenu() {
  // Rebuilt for each channel; when listing fails the menu simply stays empty.
  channelsMenu_->clear();
  std::vector<std::string> dirs;
  std::string errorText;
  if (!services_.Settings.ListOtherChannels(dataDir_, dirs, errorText)) return;
  for (const std::string& d : dirs) {
    // A single & would make the next character a mnemonic; doubling shows it literally.
    QAction* a = channelsMenu_->addAction(QString::fromStdString(d).replace('&', "&&"));
    a->setToolTip(QString::fromStdString(d));
    // The raw bytes are stored so that ChannelMenuItems returns the path exactly, whatever its
    // encoding.
    a->setData(QByteArray(d.data(), static_cast<qsizetype>(d.size())));  // the path's bytes
    connect(a, &QAction::triggered, this,
            [this, d] { SwitchChannel(d + (d.ends_with('/') ? "" : "/") + kXmlFileName); });
  }
}

std::vector<std::string> TMainForm::ChannelMenuItems() const {
  std::vector<std::string> items;
  for (const QAction* a : channelsMenu_->actions()) {
    const QByteArray path = a->data().toByteArray();
    items.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
  }
  return items;
}

void TMainForm::CloseChannel() {
  std::string errorText;
  // Settings are saved only for an open channel with Save settings on exit checked; a save error
  // is shown, but closing goes on.
  if (store_.IsOpen() && SaveSettingsOnExit() &&
      !services_.Settings.SaveReaderSettings(store_.ChannelName(), dataDir_, CurrentSettings(),
                                             errorText))
    ShowError(errorText);
  // No poll may touch the store while it closes.
  mainTimer_->stop();
  // Work that reads the channel ends before its store closes.
  if (parts_.StopWork) parts_.StopWork();
  wordInfo_.Clear();
  store_.Close();
}

bool TMainForm::SwitchChannel(const std::string& xmlPath) {
  const std::string previous = xmlPath_;
  xmlPath_ = xmlPath;
  CloseChannel();
  // OpenChannel returns true for a path with no settings file, so such a choice leads to the empty
  // "No channel" state, not back to the previous channel.
  bool ok = OpenChannel();
  if (!ok) {
    xmlPath_ = previous;
    ok = OpenChannel();
    if (!ok) {
      // When neither the new nor the previous channel opens, the program ends with exit code 1.
      ShutDown();
      QApplication::exit(1);
    }
  }
  textArea_->update();
  return ok;
}

void TMainForm::MenuFileOpenClick() {
  const QString file = QFileDialog::getOpenFileName(
      this, QStringLiteral("Select QUORIN reader INI file to open"),
      QString::fromStdString(dataDir_), QStringLiteral("XML files (*.XML *.xml);;All files (*)"));
  if (!file.isEmpty()) SwitchChannel(file.toStdString());
}

void TMainForm::MenuExportClick() {
  if (!store_.IsOpen())
    services_.Messages.Show(TMsgKind::Information, "Quorin reader",
                            "Export is only available if a channel is opened.", MsgOk);
  else if (parts_.ShowExport)
    parts_.ShowExport();
}

void TMainForm::SetPartWindows(TPartWindows parts) {
  parts_ = std::move(parts);
  // Menu items are enabled exactly when their callback is set.
  analyzeAction_->setEnabled(static_cast<bool>(parts_.ShowAnalyze));
  photoAction_->setEnabled(static_cast<bool>(parts_.ShowPhotos));
}

void TMainForm::ShutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  // closing_ stops painting, resize handling and mouse handling, which would otherwise touch a
  // half-closed channel.
  closing_ = true;
  if (launcher_) {
    launcher_->UnregisterInstance();
    launcher_.reset();
  }
  if (ownWindow_ != 0) services_.Titles.UnregisterWindow(ownWindow_);
  ownWindow_ = 0;
  mainTimer_->stop();
  upDownTimer_->stop();
  // Last, so that CurrentSettings still reads the live window geometry and font when saving.
  CloseChannel();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  ShutDown();
  // The event is accepted and the loop ends with 0, so closing the window always quits the
  // program.
  event->accept();
  QApplication::exit(0);
}

void TMainForm::ShowInitError(const std::string& text) {
  services_.Messages.Show(
      TMsgKind::Error, "Quorin reader",
      std::string("Quorin Reader error during initialization: ") + kCrLf + kCrLf + text, MsgOk);
}

void TMainForm::ShowError(const std::string& text) {
  services_.Messages.Show(TMsgKind::Error, "Quorin reader", text, MsgOk);
}

void TMainForm::AppEventsException(const std::exception& e) {
  // The poll timer stops first so no further tick runs while the message box is open.
  mainTimer_->stop();
  const TDateTime now = NowDateTime(services_.Time);
  const std::string stamp = DateText(now) + " " + TimeText(now);
  // Logged before the message box, so the log line is written even if the program ends while the
  // box is open.
  AppendLineToFile(ErrorLogPath(), "Exception (" + ExceptionClassName(e) + ") at: " + stamp +
                                       " due to:" + e.what());
  const TDateTime again = NowDateTime(services_.Time);
  services_.Messages.Show(
      TMsgKind::Error,
      "Quorin: Unhandled exception generated " + DateText(again) + "@" + TimeText(again) + ":",
      std::string(e.what()) + kCrLf + "Errors are logged in " + ErrorLogPath(), MsgOk | MsgCancel);
  ShutDown();
  QApplication::exit(1);
}

// ---- following, modes, movement ----

void TMainForm::MainTimerTick() {
  try {
    // A positive result means new records arrived. The scroll bar and status always follow; the
    // text is repainted only in true mode, since manual mode keeps its page.
    if (view_.PollStore() > 0) {
      UpdateScrollBar();
      ShowStatus();
      if (!view_.ManualMode()) {
        textArea_->update();
        TextMouseMove(mouse_);  // the character information follows the scrolling text
      }
    }
  } catch (const std::exception&) {
    // The next tick tries again.
  }
  try {
    // LiveLines[1] is the newest received line (PageTextLines lists them from the highest index
    // down to get oldest first), so the task bar shows the channel name, " R:" and the latest
    // text.
    const std::string title = store_.ChannelName() +
                              " R:" + (view_.LiveLines[1].Used ? view_.LiveLines[1].Line.Text : "");
    if (title != appTitle_) appTitle_ = title;
    // Called on every tick, so a title the window system dropped is put back within half a second.
    ShowAppTitle();
  } catch (const std::exception& e) {
    ShowErrorInStatus(e, "Setting App Title");
  }
}

void TMainForm::BlinkTimerTick() {
  SetBlinkPhase(!blinkPhase_);
}

void TMainForm::SetBlinkPhase(bool shown) {
  blinkPhase_ = shown;
  // The next tick comes after the new phase's length, and the repaint shows or hides blinking
  // text.
  blinkTimer_->start(blinkPhase_ ? kBlinkShownMs : kBlinkHiddenMs);
  textArea_->update();
}

void TMainForm::UpdateModeButtons() {
  // A click on a checkable tool button flips its own check state; this restores both buttons from
  // the view's actual mode.
  trueButton_->setChecked(!view_.ManualMode());
  manButton_->setChecked(view_.ManualMode());
}

void TMainForm::SetTrueMode() {
  view_.SetTrueMode();
  UpdateModeButtons();
  UpdateScrollBar();
  textArea_->update();
}

void TMainForm::SetManualMode() {
  const bool was = view_.ManualMode();
  view_.SetManualMode();
  UpdateModeButtons();
  // Status, bar and text are refreshed only when the mode really changed, so repeated calls from
  // the search window or scroll bar cost nothing.
  if (!was) {
    ShowStatus();
    UpdateScrollBar();
    textArea_->update();
  }
}

void TMainForm::Move(bool (TReaderView::*movement)()) {
  // A movement returns false when nothing moved, and nothing is redrawn then; a successful one may
  // leave true mode, so the buttons are updated.
  if (!(view_.*movement)()) return;
  UpdateModeButtons();
  UpdateScrollBar();
  ShowStatus();
  textArea_->update();
}

void TMainForm::Home() {
  if (!view_.Home()) return;
  UpdateScrollBar();
  ShowStatus();
  textArea_->update();
}

void TMainForm::RefreshView() {
  view_.RefreshView();
  if (view_.ManualMode()) ShowStatus();
  textArea_->update();
}

void TMainForm::ScrollToPosition(int64_t position) {
  if (!store_.IsOpen()) return;
  // The bar position is turned into a record number, which is shown as a date and then becomes the
  // read position.
  const int64_t record = view_.RecordAtScrollPosition(position);
  try {
    TQuorRec entry;
    if (readerStore_.ReadQuorRec(entry, record)) {
      scrollEdit_->setText(QString::fromStdString(DateTimeText(entry.Line.DateTime)));
      const int width = scrollEdit_->fontMetrics().horizontalAdvance(scrollEdit_->text()) + 10;
      scrollEdit_->setFixedWidth(width);
      // At least 1, so an empty store never divides by zero.
      const int64_t max = std::max<int64_t>(1, view_.ScrollMaximum());
      // The label sits at the same fraction of the bar's height less 40 px of margins: position
      // 500 of 1000 on a 440 px bar gives 200 + bar top + 20.
      int top = static_cast<int>(std::nearbyint(static_cast<double>(position) / max *
                                                (scrollBar_->height() - 40))) +
                scrollBar_->y() + 20;
      const int bottom = textArea_->y() + textArea_->height();
      // Kept inside the text area, so the label never hangs below the window's bottom edge.
      if (top + scrollEdit_->height() >= bottom) top = bottom - scrollEdit_->height();
      scrollEdit_->move(scrollBar_->x() - width - 5, top);
      // Shown only while the slider is held; sliderReleased hides it again.
      if (scrollBar_->isSliderDown()) scrollEdit_->show();
    }
  } catch (const std::exception& e) {
    ShowErrorInStatus(e, "ScrollEditProps");
  }
  // Done even when reading the date failed, so the view still moves.
  readerStore_.SetReadPosition(record);
  RefreshView();
  UpdateScrollBar();
}

void TMainForm::UpdateScrollBar() {
  // No signal leaves the bar while it is set from the view.
  const QSignalBlocker block(scrollBar_);
  scrollBar_->setRange(0, static_cast<int>(view_.ScrollMaximum()));
  scrollBar_->setPageStep(view_.ScrollPageStep());
  scrollBar_->setValue(static_cast<int>(view_.ScrollPosition()));
}

void TMainForm::StartRepeat(int action) {
  repeatAction_ = action;
  // The interval is read at every press, so a change from the options window applies to the next
  // press.
  upDownTimer_->setInterval(upDownTimerInterval_);
  upDownTimer_->start();
}

void TMainForm::StopRepeat() {
  repeatAction_ = 0;
  upDownTimer_->stop();
}

void TMainForm::RepeatTick() {
  // Repeats never use Ctrl's five-page steps.
  if (repeatAction_ != 0) Move(MovementOf(repeatAction_, false));
}

void TMainForm::SetUpDownTimerInterval(int ms) {
  // Clamped to 1..1000 ms: 0 becomes 1 and 5000 becomes 1000.
  upDownTimerInterval_ = std::clamp(ms, 1, 1000);
  upDownTimer_->setInterval(upDownTimerInterval_);
}

// ---- status ----

void TMainForm::SetStatus(int panel, const QString& text) {
  status_[panel]->setText(text);
  // Panels 0 to 3 take the width of their text plus 15 px; the others keep the widths set in
  // BuildStatusBar.
  if (panel <= 3)
    status_[panel]->setMinimumWidth(status_[panel]->fontMetrics().horizontalAdvance(text) + 15);
}

QString TMainForm::StatusText(int panel) const {
  return status_[panel]->text();
}

void TMainForm::ShowStatus() {
  // Panels: 0 folder, 1 channel, 2 position, 3 machine, 4 character under the mouse, 5 line and
  // column, 6 last error.
  SetStatus(0, QString::fromStdString(dataDir_));
  SetStatus(1, store_.IsOpen() ? Q(store_.ChannelName()) : QString());
  SetStatus(2, store_.IsOpen() ? QString::fromStdString(view_.PositionText()) : QString());
  SetStatus(3, store_.IsOpen() ? QString::fromStdString(store_.MachineName()) : QString());
  SetStatus(4, QString());
  ShowLineColumn();
}

void TMainForm::ShowErrorInStatus(const std::exception& e, const std::string& where) {
  SetStatus(6, QString::fromStdString(ExceptionClassName(e) + ":" + where));
}

void TMainForm::ShowLineColumn() {
  QString text;
  // Line numbers count from 1; the column appears only when the pointer is over a character.
  if (mouseLine_ >= 1) {
    text = QStringLiteral("Line %1").arg(mouseLine_);
    if (mouseColumn_ > 0) text += QStringLiteral(" Column %1").arg(mouseColumn_);
  }
  SetStatus(5, text);
}

// ---- painting ----

void TMainForm::CalcLinesPerPage() {
  // The height of a row is taken from a sample with an ascender and a descender; lines per page
  // follow from the area height.
  rowHeight_ = ListRowHeight(textArea_->font(), "Xg");
  view_.SetLinesPerPage(textArea_->height(), rowHeight_);
}

void TMainForm::TextAreaResized() {
  // During shutdown a resize must not recompute the view of a closing channel.
  if (closing_) return;
  CalcLinesPerPage();
  RefreshView();
  UpdateScrollBar();
}

void TMainForm::PaintNoChannel(QPainter& canvas) {
  canvas.fillRect(textArea_->rect(), ToQColor(kDefaultBackColor));
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::TypeWriter);
  f.setPointSize(12);
  canvas.setFont(f);
  canvas.setPen(ToQColor(kDefaultFontColor));
  canvas.drawText(QPoint(4, QFontMetrics(f).ascent() + 2),
                  QStringLiteral("No channel initialized. Use the writer to create one and/or "
                                 "choose file/open."));
}

bool TMainForm::IsLineSelected(int rowTop) const {
  if (!selectionActive_) return false;
  // While dragging, the moving end is the current mouse position; after release it is the release
  // point. Either direction works thanks to min and max.
  const int other = selecting_ ? mouse_.y() : selEndY_;
  return rowTop >= std::min(selStartY_, other) && rowTop <= std::max(selStartY_, other);
}

void TMainForm::PaintText(QPainter& canvas) {
  if (closing_) return;
  try {
    if (!store_.IsOpen()) return PaintNoChannel(canvas);
    // Recomputed at every paint, and selectionLines_ is rebuilt from the rows painted as selected,
    // so CopySelection copies what is on screen; true mode collects no selection.
    CalcLinesPerPage();
    selectionLines_.clear();
    canvas.setFont(textArea_->font());
    const int width = textArea_->width();
    // Blinking text in its hidden phase takes the colour of the row it is
    // drawn on, so it vanishes on every group's background, not only black.
    const auto hidden = [this](bool selected, bool highlight, uint8_t colorNo) {
      return highlight  ? kHighlightBackColor
             : selected ? kSelectedBackColor
                        : colors_.BackColors[colorNo];
    };
    int paintedBottom = 0;
    if (view_.ManualMode()) {
      // Rows count from 1 and sit at (r - 1) * row height; unused rows are skipped.
      for (int r = 1; r <= view_.LinesPerPage(); ++r) {
        const TQuorRec& e = view_.PageLines[r];
        const int y = (r - 1) * rowHeight_;
        if (!e.Used) continue;
        const bool selected = IsLineSelected(y);
        if (selected) selectionLines_.push_back(e.Line.Text);
        PaintListLine(canvas, colors_, rowHeight_, 0, y, selected,
                      LineBlinkVisible(e.Line.Blink, blinkPhase_), view_.IsHighlighted(e),
                      hidden(selected, view_.IsHighlighted(e), e.Line.ColorNo), e.Line.ColorNo,
                      e.Line.Text, width);
      }
    } else {
      for (const TLiveRow& row : view_.LiveRows()) {
        const TQuorRec& e = *row.Entry;
        PaintListLine(canvas, colors_, rowHeight_, 0, (row.Row - 1) * rowHeight_, false,
                      LineBlinkVisible(e.Line.Blink, blinkPhase_), row.Highlighted,
                      hidden(false, row.Highlighted, e.Line.ColorNo), e.Line.ColorNo, e.Line.Text,
                      width);
      }
    }
    // Below the last full row nothing is drawn by the rows: keep it black.
    paintedBottom = view_.LinesPerPage() * rowHeight_;
    if (paintedBottom < textArea_->height())
      canvas.fillRect(0, paintedBottom, width, textArea_->height() - paintedBottom,
                      ToQColor(kDefaultBackColor));
  } catch (const std::exception& e) {
    // A failing paint shows the exception in large red text and in status panel 6, instead of
    // leaving the area blank.
    QFont f = canvas.font();
    f.setPointSize(50);
    canvas.setFont(f);
    canvas.setPen(QColor(255, 0, 0));
    canvas.drawText(QPoint(10, 100),
                    QString::fromStdString(ExceptionClassName(e) + ": " + e.what()));
    ShowErrorInStatus(e, std::string("Paint:") + e.what());
  }
}

// ---- mouse ----

int TMainForm::LineIndexAt(QPoint p) const {
  // -1 left or right of the area, above it, or before any row height is known.
  if (p.x() < 0 || p.x() > textArea_->width() || p.y() < 0 || rowHeight_ < 1) return -1;
  // Rows count from 1: with 16 px rows, y = 40 gives row 3.
  const int row = p.y() / rowHeight_ + 1;
  return row >= 1 && row <= view_.LinesPerPage() ? row : -1;
}

// Counts the characters whose prefix fits within x; the column is that count plus 1, and a
// position past the line's end gives 0. With 8 px characters, x = 20 fits two, giving column 3.
int TMainForm::CharIndexAt(const std::string& text, int x) const {
  if (text.empty()) return 0;
  const QFontMetricsF fm(textArea_->font());
  const QString shown = LineToQString(text);
  int fits = 0;
  while (fits < shown.size() && fm.horizontalAdvance(shown.left(fits + 1)) <= x) ++fits;
  const int column = fits + 1;
  return column > static_cast<int>(text.size()) ? 0 : column;
}

void TMainForm::TextMouseMove(QPoint p) {
  if (closing_) return;
  mouseColumn_ = 0;
  const int row = LineIndexAt(p);
  QString info;
  if (const TQuorRec* e = row > 0 ? view_.RecordAtRow(row) : nullptr) {
    const int column = CharIndexAt(e->Line.Text, p.x());
    if (column > 0) {
      // The byte under the mouse is shown in decimal, hex and as itself: 65 gives "65d/41h 'A'".
      const unsigned char c = static_cast<unsigned char>(e->Line.Text[column - 1]);
      info = QStringLiteral("%1d/").arg(c) + StatusColorHex(c) + QStringLiteral("h '") +
             LineToQString(std::string(1, static_cast<char>(c))) + QStringLiteral("'");
      mouseColumn_ = column;
    }
  }
  SetStatus(4, info);
  mouse_ = p;
  mouseLine_ = row;
  std::string wordInfo;
  if (WordInfoUnderMouse(wordInfo)) {
    textArea_->setCursor(Qt::WhatsThisCursor);
    const QString hint = QString::fromStdString(Cp1252ToUtf8(wordInfo));
    // The tool tip is set and shown only when its text changes, so moving within one word does not
    // show it again and again.
    if (textArea_->toolTip() != hint) {
      textArea_->setToolTip(hint);
      QToolTip::showText(textArea_->mapToGlobal(p), hint, textArea_);
    }
  } else if (!textArea_->toolTip().isEmpty()) {
    textArea_->setToolTip(QString());
    textArea_->unsetCursor();
    QToolTip::hideText();
  }
  ShowLineColumn();
  // During a drag the selection follows the pointer.
  if (selecting_) textArea_->update();
}

void TMainForm::TextMousePress(QPoint p) {
  mouse_ = p;
  // The press starts a selection at this row position; selectionActive_ keeps the highlight after
  // release.
  selStartY_ = p.y();
  selecting_ = true;
  selectionActive_ = true;
}

void TMainForm::TextMouseRelease(QPoint p) {
  selecting_ = false;
  selEndY_ = p.y();
  textArea_->update();
}

void TMainForm::TextWheel(int steps) {
  // Each notch moves five lines, away from the user upward: two notches toward the user make ten
  // LineDown moves.
  for (int i = 0; i < 5 * std::abs(steps); ++i)
    Move(steps > 0 ? &TReaderView::LineUp : &TReaderView::LineDown);
}

// ---- keyboard ----

void TMainForm::keyPressEvent(QKeyEvent* event) {
  const auto mods = event->modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  const bool alt = mods & Qt::AltModifier;
  const int key = event->key();
  switch (key) {
    case Qt::Key_Backspace:
      // Ctrl+Backspace hides the groups, plain Backspace shows them all; both redraw the panels
      // and the view.
      if (ctrl)
        view_.HidePanelGroups();
      else
        view_.ShowAllPanelGroups();
      PaintColorPanels();
      RefreshView();
      return;
    case Qt::Key_PageUp:
      return Move(ctrl ? &TReaderView::PageUpFive : &TReaderView::PageUp);
    case Qt::Key_PageDown:
      return Move(ctrl ? &TReaderView::PageDownFive : &TReaderView::PageDown);
    case Qt::Key_Home:
    case Qt::Key_H:
      return Home();
    case Qt::Key_Up:
      return Move(&TReaderView::LineUp);
    case Qt::Key_Down:
      return Move(&TReaderView::LineDown);
    case Qt::Key_Backslash:
      // Backslash picks group 0, the 0 key group 10.
      return ColorPanelClicked(0, Qt::LeftButton);
    case Qt::Key_0:
      return ColorPanelClicked(10, Qt::LeftButton);
    case Qt::Key_M:
      // With Alt the key does nothing here and is not passed on.
      if (!alt) SetManualMode();
      return;
    case Qt::Key_T:
      if (!alt) SetTrueMode();
      return;
    default:
      break;
  }
  // Keys 1 to 9 show only groups 1 to 9.
  if (key >= Qt::Key_1 && key <= Qt::Key_9)
    return ColorPanelClicked(key - Qt::Key_0, Qt::LeftButton);
  // F or S without modifiers opens the search window, like the Find button.
  if ((key == Qt::Key_F || key == Qt::Key_S) && !alt && !ctrl) return Find();
  QMainWindow::keyPressEvent(event);
}

// ---- printing and word information ----

std::vector<std::string> TMainForm::PageTextLines() const {
  std::vector<std::string> lines;
  const int lpp = view_.LinesPerPage();
  if (view_.ManualMode()) {
    // Manual mode prints the used rows of the visible page.
    for (int r = 1; r <= lpp; ++r)
      if (view_.PageLines[r].Used) lines.push_back(view_.PageLines[r].Line.Text);
  } else {
    // The newest records received, oldest first, hidden groups included.
    for (int i = std::min(lpp, kLineBufferSize); i >= 1; --i)
      if (view_.LiveLines[i].Used && !view_.LiveLines[i].Line.Text.empty())
        lines.push_back(view_.LiveLines[i].Line.Text);
  }
  return lines;
}

// The page is printed as shown; a printing error is shown and the result is false.
bool TMainForm::PrintPage() {
  TPagedPrint job;
  job.Title = "Quorin page copy";
  job.HeaderLeft = "Quorin page copy";
  job.HeaderCentre2 = "Generated at:" + DateTimeText(NowDateTime(services_.Time));
  job.Lines = PageTextLines();
  std::string errorText;
  if (PrintStringsPaged(*printer_, job, errorText)) return true;
  ShowError(errorText);
  return false;
}

bool TMainForm::WordInfoUnderMouse(std::string& information) const {
  // Information exists only when the file was loaded, the pointer is on a row, a word lies under
  // the column, and the word's entry is not empty.
  if (!wordInfo_.Loaded() || mouseLine_ < 1) return false;
  const TQuorRec* e = view_.RecordAtRow(mouseLine_);
  if (!e || e->Line.Text.empty()) return false;
  const std::string word = WordAtColumn(e->Line.Text, mouseColumn_);
  return !word.empty() && wordInfo_.Lookup(word, information) && !information.empty();
}

void TMainForm::ShowWordInfo() {
  std::string information;
  if (WordInfoUnderMouse(information))
    services_.Messages.Show(TMsgKind::Information, "Quorin reader", information, MsgOk);
}

void TMainForm::TextDoubleClick() {
  // A stored line: the photo snapshot taken closest to its time.
  if (parts_.ShowPhotoClosest && mouseLine_ >= 1) {
    const TQuorRec* e = view_.RecordAtRow(mouseLine_);
    if (e && e->Used) parts_.ShowPhotoClosest(e->Line.DateTime);
  }
  // A double click also shows the word information, after the photo.
  ShowWordInfo();
}

// ---- search ----

void TMainForm::Find() {
  // Without an open channel there is nothing to search.
  if (!store_.IsOpen()) return;
  searchForm_->show();
  searchForm_->raise();
}

bool TMainForm::IsOnPage(int64_t recNo) const {
  // A linear scan of the visible page's records.
  for (int r = 1; r <= view_.LinesPerPage(); ++r)
    if (view_.PageLines[r].Used && view_.PageLines[r].RecNo == recNo) return true;
  return false;
}

void TMainForm::ShowHit(int64_t recNo) {
  view_.SetHighlight(recNo);
  if (!IsOnPage(recNo)) {
    // The hit in the middle of the page.
    SetManualMode();
    // With 40 lines per page, hit 1000 leads to record 1020, wrapped by WrapRecordIndex when past
    // the store's end.
    view_.GoToRecord(readerStore_.WrapRecordIndex(recNo + view_.LinesPerPage() / 2));
    UpdateScrollBar();
    ShowStatus();
  }
  textArea_->update();
}

void TMainForm::GoToLastSearch() {
  // A right click on Find acts only in manual mode with an open channel.
  if (!view_.ManualMode() || !store_.IsOpen()) return;
  const int64_t last = searchForm_->LastPos();
  // No earlier search (negative) or a hit already on the page leaves the view where it is.
  if (last < 0 || IsOnPage(last)) return;
  view_.GoToRecord(readerStore_.WrapRecordIndex(last));
  UpdateScrollBar();
  RefreshView();
}

// ---- colour groups ----

QString TMainForm::PanelCaption(int group) const {
  // The caption depends on whether the group is visible.
  return QString::fromStdString(TReaderView::PanelCaption(group, view_.GroupVisible(group)));
}

void TMainForm::PaintColorPanels() {
  for (int g = 0; g < kPanelGroupCount; ++g) {
    QLabel* panel = colPanels_[g];
    QPalette pal = panel->palette();
    // Each panel shows its group's text and background colours.
    pal.setColor(QPalette::WindowText, ToQColor(colors_.FontColors[g]));
    pal.setColor(QPalette::Window, ToQColor(colors_.BackColors[g]));
    panel->setPalette(pal);
    panel->setText(PanelCaption(g));
  }
}

void TMainForm::ColorPanelClicked(int group, Qt::MouseButton button) {
  // The right button toggles one group, the left shows only that group; any other button changes
  // nothing.
  if (button == Qt::RightButton)
    view_.ToggleGroup(group);
  else if (button == Qt::LeftButton)
    view_.ShowOnlyGroup(group);
  else
    return;
  PaintColorPanels();
  // The page is cleared so that RefreshView fills it again from the now visible groups.
  view_.ClearPage();
  RefreshView();
}

// ---- clipboard ----

void TMainForm::CopySelection() {
  // With nothing selected the whole page is copied.
  if (selectionLines_.empty()) return CopyWholePage();
  std::string text;
  for (const std::string& line : selectionLines_) text += line + kCrLf;
  // The old contents are dropped before the new text is set.
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(Q(text));
}

void TMainForm::CopyWholePage() {
  const std::string text = view_.ManualMode() ? view_.ManualPageText() : view_.LivePageText();
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(Q(text));
}

// ---- settings and font ----

TReaderSettings TMainForm::CurrentSettings() const {
  TReaderSettings s;
  const QFont f = textArea_->font();
  s.FontName = f.family().toStdString();
  // A font sized in pixels reports point size -1; 12 is stored instead.
  s.FontSize = f.pointSize() > 0 ? f.pointSize() : 12;
  s.FontColor = fontColor_;
  s.CharSet = charSet_;
  // Style bits: 1 bold, 2 italic, 4 underline, 8 strikeout; bold italic gives 3. ApplySettingsFont
  // decodes the same bits.
  s.FontStyle =
      (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) | (f.strikeOut() ? 8 : 0);
  s.HighlightColor = highlightColor_;
  const QRect g = geometry();
  s.WindowTop = g.top();
  s.WindowLeft = g.left();
  s.WindowWidth = g.width();
  s.WindowHeight = g.height();
  s.UpDownTimerInterval = upDownTimerInterval_;
  s.StayOnTop = stayOnTop_->isChecked();
  if (parts_.AnalyzeDefText) s.AnalyzeDef = parts_.AnalyzeDefText();
  return s;
}

void TMainForm::ApplyFont(const QFont& font, TColor fontColor) {
  textArea_->setFont(font);
  fontColor_ = fontColor;
  // The font colour is also group 0's text colour, and the row height depends on the font, so
  // lines per page and panels are recomputed.
  colors_.FontColors[0] = fontColor;
  CalcLinesPerPage();
  RefreshView();
  PaintColorPanels();
}

void TMainForm::ApplySettingsFont(const TReaderSettings& s) {
  QFont f(QString::fromStdString(s.FontName));
  // The TypeWriter hint lets a missing family fall back to a fixed-pitch font.
  f.setStyleHint(QFont::TypeWriter);
  f.setPointSize(s.FontSize);
  f.setBold(s.FontStyle & 1);
  f.setItalic(s.FontStyle & 2);
  f.setUnderline(s.FontStyle & 4);
  f.setStrikeOut(s.FontStyle & 8);
  charSet_ = s.CharSet;
  highlightColor_ = s.HighlightColor;
  ApplyFont(f, s.FontColor);
}

void TMainForm::SetDefaultReaderFont() {
  ApplySettingsFont(TReaderSettings{});
}

void TMainForm::MenuFontClick() {
  TFontColorDialog dialog(this);
  dialog.SetCurrent(textArea_->font(), fontColor_, fixedPitchOnly_->isChecked());
  // Cancel leaves the font unchanged.
  if (RunFontDialog(dialog) != QDialog::Accepted) return;
  // The font's colour is also colour group 0's text colour.
  ApplyFont(dialog.SelectedFont(), dialog.SelectedColor());
  std::string errorText;
  // An accepted font is saved at once for the open channel, whether or not Save settings on exit
  // is checked.
  if (store_.IsOpen() && !services_.Settings.SaveReaderSettings(store_.ChannelName(), dataDir_,
                                                                CurrentSettings(), errorText))
    ShowError(errorText);
}
bool TMainForm::SaveSettingsOnExit() const {
  return saveOnExit_->isChecked();
}

void TMainForm::SetSaveSettingsOnExit(bool on) {
  saveOnExit_->setChecked(on);
}

void TMainForm::ApplyStayOnTop() {
  const bool on = stayOnTop_->isChecked();
  // No change, no work: changing the flag recreates the native window.
  if (on == bool(windowFlags() & Qt::WindowStaysOnTopHint)) return;
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  // Changing window flags hides a visible window, so it is shown again; ShowAppTitle then restores
  // the title on the new native window.
  if (visible) show();
  ShowAppTitle();
}

}  // namespace quorin
