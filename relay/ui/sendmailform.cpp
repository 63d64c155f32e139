/*
 * The relay's main window shows the core's message log, its debug log and its dial-up entries on
 * three tabs, with a tray icon and menu. Lines the core adds reach the form through the logs'
 * OnAdded callbacks. They queue in a TPendingLines per memo and are drawn in batches, either by a
 * single-shot timer while visible or when the window is shown. CheckTimer ticks the core once a
 * second and refreshes the status bar. Closing or minimizing only hides the window, and the menu's
 * Terminate calls OnTerminate. The destructor unhooks every callback it set on the core.
 */
#include "relay/ui/sendmailform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/mailspool.h"
#include "common/text.h"
#include "platform/messagebox.h"
#include "relay/relaycore.h"

namespace quorin {

namespace {

// The memo keeps at most kMaxLines blocks and drops the oldest beyond that, matching the pending
// queue's cap.
QPlainTextEdit* NewMemo() {
  auto* memo = new QPlainTextEdit;
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setMaximumBlockCount(static_cast<int>(TRelayLog::kMaxLines));
  return memo;
}

// Log text is held as CP1252 and converted to UTF-8 for Qt.
QString FromCp(const std::string& text) {
  return QString::fromStdString(Cp1252ToUtf8(text));
}

}  // namespace

TSendMailForm::TSendMailForm(TRelayCore& core, TMessageBoxService& messages, QWidget* parent)
    : QMainWindow(parent), core_(core), messages_(messages) {
  // The caption is passed with its explicit length, so no terminating zero is needed.
  setWindowTitle(QString::fromUtf8(mailspool::kRelayCaption.data(),
                                   static_cast<int>(mailspool::kRelayCaption.size())));
  resize(683, 613);
  PageControl1 = new QTabWidget;
  setCentralWidget(PageControl1);

  auto* logPage = new QWidget;
  auto* logLayout = new QVBoxLayout(logPage);
  LogMemo = NewMemo();
  SaveLogButton = new QPushButton("Save log to file");
  logLayout->addWidget(LogMemo);
  logLayout->addWidget(SaveLogButton, 0, Qt::AlignRight);
  PageControl1->addTab(logPage, "Message log");

  auto* debugPage = new QWidget;
  auto* debugLayout = new QVBoxLayout(debugPage);
  DebugMemo = NewMemo();
  SaveDebugButton = new QPushButton("Save debug to file");
  DialButton = new QPushButton("Dial internet");
  HangupButton = new QPushButton("Hangup");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(DialButton);
  buttons->addWidget(HangupButton);
  buttons->addStretch();
  buttons->addWidget(SaveDebugButton);
  debugLayout->addWidget(DebugMemo);
  debugLayout->addLayout(buttons);
  PageControl1->addTab(debugPage, "Debug information");

  // There is always at least one row, so an empty grid still shows a blank line. The narrow,
  // unlabelled column 0 and the other columns are sized here.
  RASGrid = new QTableWidget(1, 6);
  RASGrid->setHorizontalHeaderLabels(
      {"", "Phonebook entry", "Device Name", "Device Type", "Status", "Handle"});
  RASGrid->horizontalHeader()->setDefaultSectionSize(110);
  RASGrid->setColumnWidth(0, 50);
  RASGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  PageControl1->addTab(RASGrid, "Dialup connections (RAS)");
  PageControl1->setCurrentIndex(0);

  // Lines already in the core's logs are queued first and the callbacks are set afterwards, so no
  // line is queued twice.
  logLines_.Memo = LogMemo;
  debugLines_.Memo = DebugMemo;
  for (const std::string& l : core_.MessageLog.Lines()) AddLine(logLines_, l);
  for (const std::string& l : core_.DebugLog.Lines()) AddLine(debugLines_, l);
  core_.MessageLog.OnAdded = [this](const std::string& l) { AddLine(logLines_, l); };
  core_.DebugLog.OnAdded = [this](const std::string& l) { AddLine(debugLines_, l); };
  core_.OnDialStateChanged = [this] { UpdateRasView(); };

  // Each button proposes its own file name. The shared save dialog appends .TXT to a name typed
  // without an extension.
  connect(SaveLogButton, &QPushButton::clicked, this, [this] { SaveLog(LogMemo, "SMTPLOG.TXT"); });
  connect(SaveDebugButton, &QPushButton::clicked, this,
          [this] { SaveLog(DebugMemo, "SMTPDEBG.TXT"); });
  connect(DialButton, &QPushButton::clicked, this, [this] { core_.DialInternet(); });
  connect(HangupButton, &QPushButton::clicked, this, [this] { core_.HangupNow(); });

  // The disabled title entry is the menu's default action. Terminate does nothing while
  // OnTerminate is unset.
  PopupMenu1 = new QMenu(this);
  QAction* title = PopupMenu1->addAction("Quorin mail");
  title->setEnabled(false);
  PopupMenu1->setDefaultAction(title);
  PopupMenu1->addSeparator();
  connect(PopupMenu1->addAction("&Restore"), &QAction::triggered, this, [this] { ShowFromTray(); });
  connect(PopupMenu1->addAction("&Terminate QuorMail"), &QAction::triggered, this, [this] {
    if (OnTerminate) OnTerminate();
  });
  Tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
  Tray->setToolTip("Quorin mail relay program");
  Tray->setContextMenu(PopupMenu1);
  connect(Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) ShowFromTray();
  });

  // Queued lines wait kShowLinesMs before being drawn, so a burst costs one layout instead of one
  // per line.
  showTimer_.setSingleShot(true);
  showTimer_.setInterval(kShowLinesMs);
  connect(&showTimer_, &QTimer::timeout, this, [this] { ShowPendingLines(); });
  CheckTimer.setInterval(1000);
  connect(&CheckTimer, &QTimer::timeout, this, [this] { CheckTimerTimer(); });
  UpdateRasView();
}

// The core outlives the form, so its callbacks are cleared here; otherwise a later log line would
// call into a destroyed form.
TSendMailForm::~TSendMailForm() {
  core_.MessageLog.OnAdded = nullptr;
  core_.DebugLog.OnAdded = nullptr;
  core_.OnDialStateChanged = nullptr;
}

// The timer runs whether or not the window is ever shown.
void TSendMailForm::StartHidden() {
  CheckTimer.start();
  // Without a notification area the window is the only way to the relay.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    Tray->show();
  } else {
    show();
  }
}

void TSendMailForm::ShowFromTray() {
  showNormal();
  raise();
  activateWindow();
}

// The close button only hides the window; the program keeps running.
void TSendMailForm::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

// A minimized window is hidden only when a tray exists to restore it from; otherwise it stays
// minimized.
void TSendMailForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() &&
      QSystemTrayIcon::isSystemTrayAvailable())
    hide();
}

void TSendMailForm::CheckTimerTimer() {
  core_.Tick();
  statusBar()->showMessage(QString::fromStdString(core_.StatusText()));
}

void TSendMailForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  ShowPendingLines();
}

// The queue holds at most kMaxLines. Once a line is dropped from its front, Replace is set, so the
// memo's text is replaced rather than appended. For example, 250 lines added while hidden leave
// the last 200 queued with Replace set. While the form is hidden, no timer starts and showEvent
// draws the queue.
void TSendMailForm::AddLine(TPendingLines& pending, const std::string& line) {
  pending.Lines.push_back(line);
  if (pending.Lines.size() > TRelayLog::kMaxLines) {
    pending.Lines.pop_front();
    pending.Replace = true;
  }
  // A burst of mail writes thousands of lines a second: they are laid out
  // and drawn a few times a second, not one by one.
  if (isVisible() && !showTimer_.isActive()) showTimer_.start();
}

// Queued lines are joined with LF and added in one call per memo, and each queue is emptied
// afterwards. With Replace set, setPlainText discards everything in the memo, operator edits
// included. In the append case the new text goes after those edits.
void TSendMailForm::ShowPendingLines() {
  showTimer_.stop();
  for (TPendingLines* p : {&logLines_, &debugLines_}) {
    if (p->Lines.empty()) continue;
    std::string text;
    for (size_t i = 0; i < p->Lines.size(); ++i) {
      if (i > 0) text += '\n';
      text += p->Lines[i];
    }
    // Lines the memo would push out at once are not laid out at all.
    if (p->Replace) {
      p->Memo->setPlainText(FromCp(text));
    } else {
      p->Memo->appendPlainText(FromCp(text));
    }
    p->Lines.clear();
    p->Replace = false;
  }
}

// The dialog is created on first use and reused after that. Queued lines are drawn first, so the
// saved file matches what is on screen. Each memo line is converted back to CP1252 and ended with
// CR LF, the last one included. A failed open, a short write or a failed close gives an error box
// naming the path and the errno text.
void TSendMailForm::SaveLog(const QPlainTextEdit* memo, const QString& proposedName) {
  if (!SaveDialog) {
    SaveDialog = new QFileDialog(this);
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    SaveDialog->setDefaultSuffix("TXT");
    SaveDialog->setNameFilters({"All files (*)", "Text files (*.txt)"});
  }
  ShowPendingLines();
  SaveDialog->selectFile(proposedName);
  if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty()) return;
  const std::string path = SaveDialog->selectedFiles().first().toStdString();
  std::string text;
  for (const QString& line : memo->toPlainText().split('\n'))
    text += Utf8ToCp1252(line.toStdString()) + "\r\n";
  FILE* f = std::fopen(path.c_str(), "wbe");
  bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok)
    messages_.Show(TMsgKind::Error, "Quorin mail",
                   "The log could not be saved to " + path + ": " + std::strerror(errno), MsgOk);
}

// clearContents drops the old items but keeps the headers. Each entry fills columns 1 to 4, and
// column 0 stays empty.
void TSendMailForm::UpdateRasView() {
  const auto& rows = core_.RasRows;
  RASGrid->setRowCount(std::max<int>(1, static_cast<int>(rows.size())));
  RASGrid->clearContents();
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const TDialEntry& e = rows[static_cast<size_t>(r)];
    const std::string cells[] = {e.Name, e.DeviceName, e.DeviceType, e.Status};
    for (int c = 0; c < 4; ++c)
      RASGrid->setItem(r, c + 1, new QTableWidgetItem(QString::fromStdString(cells[c])));
  }
  statusBar()->showMessage(QString::fromStdString(core_.StatusText()));
}

}  // namespace quorin
