// The relay's main window: the message log and debug log with their save
// buttons, the dial-up page, the status bar and the tray icon. It shows
// what TRelayCore does and runs its one-second timer; closing the window
// only hides it, and "&Terminate QuorMail" in the tray menu ends the program.
//
// Thread: the user-interface thread.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>

class QFileDialog;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTableWidget;
class QTabWidget;
class QMenu;

namespace quorin {

class TMessageBoxService;
class TRelayCore;

class TSendMailForm : public QMainWindow {
  Q_OBJECT
 public:
  TSendMailForm(TRelayCore& core, TMessageBoxService& messages, QWidget* parent = nullptr);
  ~TSendMailForm() override;

  // Starts the timer and puts the icon into the notification area.
  void StartHidden();
  void ShowFromTray();

  QTimer CheckTimer;
  QTabWidget* PageControl1 = nullptr;
  QPlainTextEdit* LogMemo = nullptr;
  QPlainTextEdit* DebugMemo = nullptr;
  QPushButton* SaveLogButton = nullptr;
  QPushButton* SaveDebugButton = nullptr;
  QPushButton* DialButton = nullptr;
  QPushButton* HangupButton = nullptr;
  QTableWidget* RASGrid = nullptr;
  QSystemTrayIcon* Tray = nullptr;
  QMenu* PopupMenu1 = nullptr;
  // Asks where a log goes: "TXT" is added to a name without an extension,
  // and an existing file is replaced only when the user agrees. Made at the
  // first save.
  QFileDialog* SaveDialog = nullptr;

  // The user chose "&Terminate QuorMail".
  std::function<void()> OnTerminate;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void CheckTimerTimer();
  // Saves the lines of the memo, as the user sees and may have edited them.
  void SaveLog(const QPlainTextEdit* memo, const QString& proposedName);
  // Log lines wait, as many as a memo keeps, while the window is hidden and
  // for up to kShowLinesMs while it is shown, so that a burst of mail lays
  // out and draws little text; they are shown after any edit the user made.
  struct TPendingLines {
    QPlainTextEdit* Memo = nullptr;
    std::deque<std::string> Lines;
    bool Replace = false;  // more came than the memo keeps: its lines all go
  };
  void AddLine(TPendingLines& pending, const std::string& line);
  void ShowPendingLines();
  void UpdateRasView();

  TRelayCore& core_;
  TMessageBoxService& messages_;
  static constexpr int kShowLinesMs = 200;
  TPendingLines logLines_, debugLines_;
  QTimer showTimer_;
};

}  // namespace quorin
