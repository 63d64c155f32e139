// TMainForm: the writer's main window. A terminal-like view of the screen
// ring, the status bar, the menus, the timers that drive the writer's
// periodic work and the tray icon through which it lives while hidden. It
// runs the start sequence and the shutdown over TWriterCore.
// User-interface thread only.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <string>

#include "writer/writercore.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace quorin {

class TAboutForm;
class TMainForm;

// The painted client area: rows of the screen ring, newest at the bottom.
class TScreenView : public QWidget {
 public:
  TScreenView(TMainForm& form, QWidget* parent);

  int RowHeight() const { return rowHeight_; }
  int VisibleRows() const;
  bool MouseInside() const { return mouseInside_; }
  QPoint MousePos() const { return mousePos_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  TMainForm& form_;
  int rowHeight_;
  bool mouseInside_ = false;
  QPoint mousePos_;
};

// The status bar's panels side by side from the left, each as wide as set;
// what does not fit is cut off at the right edge, never drawn over a
// neighbour.
class TStatusPanels : public QWidget {
 public:
  explicit TStatusPanels(QWidget* parent);

  void SetText(int panel, const QString& text);
  void SetWidth(int panel, int width);
  QString Text(int panel) const { return texts_[static_cast<std::size_t>(panel)]; }
  QRect PanelRect(int panel) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::array<QString, kStatusPanelCount> texts_;
  std::array<int, kStatusPanelCount> widths_{};
};

class TMainForm : public QMainWindow {
 public:
  TMainForm(TWriterCore& core, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Runs the start sequence. False when the writer must end (a message was
  // shown where there was something to say); the event loop is told to quit.
  bool Start(bool showWindow);
  // Timers off, pump stopped, tray icon removed, then the core's shutdown.
  // Runs once.
  void ShutDown();
  // The settings could not be saved at the shutdown.
  bool SaveFailed() const { return saveFailed_; }
  // Exit from the File menu (confirm) or the tray menu.
  void RequestExit(bool confirm);
  // The user's session ends (signal): the normal shutdown without any box,
  // then the loop ends (non-zero when the settings could not be saved).
  void EndSession();
  bool SessionEnded() const { return sessionEnded_; }
  // The application's exception handler: logged, and the writer ends
  // without the shutdown sequence.
  void HandleException(const std::exception& e);
  bool ExceptionRaised() const { return exceptionRaised_; }

  void UpdateStatusBar();
  void UpdateCaption();
  void UpdateTrayTip();
  void ShowFromTray();
  // Mouse at (x, y) of the screen view: line, column and character.
  void MouseAt(int x, int y);
  // Ctrl+Shift+digit.
  void SetTestLineSpeed(int digit);
  void BlinkTimerTimer();
  void MainTimerTimer();

  // A menu item of a window that another module builds: enabled once set.
  void SetMenuHandler(QAction* item, std::function<void()> handler);
  // The main timer's refresh of the port overview window.
  std::function<void()> RefreshPortOverview;

  TWriterCore& Core() { return core_; }
  TScreenView* Screen() const { return screen_; }
  bool BlinkPhase() const { return blinkPhase_; }
  bool HasTrayIcon() const { return tray_ != nullptr; }
  const std::string& AppTitle() const;
  // What the desktop shows for the main window (title bar, task bar): the
  // caption, " — " and the application title.
  QString ShownTitle() const;
  std::string StatusText(int panel) const;
  int MouseLine() const { return mouseLine_; }
  TStatusPanels& StatusPanels() const { return *panels_; }
  int MouseCol() const { return mouseCol_; }
  // How often the text under the mouse was measured and the status bar
  // rebuilt: a flood of lines must not drive either.
  int MouseMeasureCount() const { return mouseMeasures_; }
  int StatusBarBuildCount() const { return statusBarBuilds_; }

  QTimer* MainTimer;
  QTimer* BlinkTimer;
  QTimer* ScheduleTimer;
  QTimer* SecondTimer;
  QTimer* DemoLineGenTimer;

  QAction* MenuFileCommSetup;
  QAction* MenuFileOrder;
  QAction* MenuInfoFileInfo;
  QAction* Scheduler1;
  QAction* MenuFileOptions;
  QAction* Debug1;
  QAction* FileBlockInput;
  QAction* MenuSetupExit;
  QAction* Sources1;
  QAction* MenuStatusLX;
  QAction* Httpposterlog1;
  QAction* MenuTestGenerate;
  QAction* About1;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void StartUp(bool showWindow);
  void BuildMenus();
  void BuildStatusBar();
  void BuildTimers();
  void AddTrayIcon();
  void RemoveTrayIcon();
  // At the first showing the default width grows where the status bar's
  // panels would not show whole in it (a larger desktop font).
  void WidenForStatusPanels();
  void FitAllForms();
  void LineShown();
  // After accepted lines, at most with the screen's repaint: the screen,
  // the application title and, when the line under the mouse changed, the
  // mouse panels.
  void RefreshAfterLines();
  void ShowAppTitle();

  TWriterCore& core_;
  TScreenView* screen_ = nullptr;
  TStatusPanels* panels_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  TAboutForm* about_ = nullptr;
  bool blinkPhase_ = false;
  bool started_ = false;
  bool widened_ = false;
  bool shutDownDone_ = false;
  bool exceptionRaised_ = false;
  bool sessionEnded_ = false;
  bool saveFailed_ = false;
  int mouseLine_ = 0;
  int mouseCol_ = 0;
  std::string charText_;
  // Built when asked for after lines came, not for every line.
  mutable std::string appTitle_;
  mutable bool appTitleStale_ = false;
  unsigned linesWhileDue_ = 0;
  QElapsedTimer paintClock_;
  QTimer* lineRefreshTimer_ = nullptr;
  // The text of the line the mouse panels were last measured on.
  std::string mouseText_;
  int mouseMeasures_ = 0;
  int statusBarBuilds_ = 0;
};

}  // namespace quorin
