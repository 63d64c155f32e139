// The reader's main window: one channel at a time, live or paged, with the
// colour-group panels, mouse information, selection and copy, the font and
// the Channels menu. The view logic lives in TReaderView; this class owns
// the widgets, timers and the channel's files while it is open.
//
// User-interface thread only.
#pragma once

#include <QMainWindow>
#include <QWidget>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/colors.h"
#include "common/datetime.h"
#include "platform/titleregistry.h"
#include "reader/launcher.h"
#include "reader/readersettings.h"
#include "reader/readerstore.h"
#include "reader/readerview.h"
#include "reader/wordinfo.h"
#include "store/quorin_view.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPrinter;
class QScrollBar;
class QTimer;
class QToolButton;

namespace quorin {

class TAboutForm;
class TFontColorDialog;
class TMainForm;
class TMessageBoxService;
class TSearchForm;
class TUpDownOptForm;

// What the main window uses from outside, handed in by the assembly point.
struct TReaderServices {
  TMessageBoxService& Messages;
  TitleRegistry& Titles;
  TReaderSettingsStore& Settings;
  const Clock& Time;
};

// The windows the assembly point adds beside the main window; the main
// window only opens them and tells them of channel changes. Unset entries
// do nothing.
struct TPartWindows {
  std::function<void()> ShowExport;  // a channel is open
  // Before the channel closes or the program ends: running work stops.
  std::function<void()> StopWork;
  // After another channel has been opened.
  std::function<void()> ChannelOpened;
  std::function<void()> ShowAnalyze;
  std::function<void()> ShowPhotos;
  // The analysis key definition the settings keep ("AnalyzeDef").
  std::function<std::string()> AnalyzeDefText;
  std::function<void(const std::string& text)> SetAnalyzeDefText;
  // A double click on a stored line: true when a picture was shown.
  std::function<bool(TDateTime lineTime)> ShowPhotoClosest;
};

// How the program was started.
struct TReaderStartup {
  std::vector<std::string> Args;  // command-line parameters without the program
  std::string ProgramDir;         // ends in "/"
  std::string ProgramName = "quorread";
};

// The text area between tool bar and status bar.
class TTextArea : public QWidget {
 public:
  TTextArea(TMainForm& form, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  TMainForm& form_;
};

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kStatusPanels = 7;

  TMainForm(TReaderServices services, TReaderStartup startup);
  ~TMainForm() override;

  // The program's start: -1 to run the event loop, else the exit code to end
  // with at once (0 after handing over to a running instance).
  int Start();
  // Orderly end; once.
  void ShutDown();
  // Every exception that reaches the event loop: logged in READERR.TXT,
  // shown, and the program ends.
  void AppEventsException(const std::exception& e);

  // Channels.
  bool OpenChannel();
  void CloseChannel();
  bool SwitchChannel(const std::string& xmlPath);
  bool ChannelOpen() const { return store_.IsOpen(); }
  const std::string& XmlPath() const { return xmlPath_; }
  const std::string& DataDir() const { return dataDir_; }
  std::string ErrorLogPath() const { return dataDir_ + "READERR.TXT"; }
  const std::string& PhotoDirectory() const { return photoDirectory_; }
  // Channel name, " R:" and the newest live line: shown after the caption in
  // the main window's title bar and task bar entry (not in other windows).
  const std::string& AppTitle() const { return appTitle_; }
  // The main window's title as the window system shows it.
  QString ShownTitle() const;
  std::vector<std::string> ChannelMenuItems() const;

  // Following and moving.
  void MainTimerTick();
  void BlinkTimerTick();
  // Starts the blink cycle anew in the given phase (true: blinking lines shown).
  void SetBlinkPhase(bool shown);
  void SetTrueMode();
  void SetManualMode();
  void Move(bool (TReaderView::*movement)());
  // Manual mode only: the page ending at the newest record.
  void Home();
  void ScrollToPosition(int64_t position);
  void RefreshView();

  // Search.
  void Find();
  // Manual mode: the view goes to the last search hit when it is not on the page.
  void GoToLastSearch();
  bool IsOnPage(int64_t recNo) const;
  void ShowHit(int64_t recNo);
  TSearchForm& SearchForm() { return *searchForm_; }
  // Menu items of windows that are not there stay disabled.
  void SetPartWindows(TPartWindows parts);

  // Printing and word information.
  QPrinter& Printer() { return *printer_; }
  // The shown page on the current printer; false with a message shown.
  bool PrintPage();
  std::vector<std::string> PageTextLines() const;
  bool WordInfoUnderMouse(std::string& information) const;
  void ShowWordInfo();
  const TWordInfo& WordInfo() const { return wordInfo_; }

  // Colour groups, selection, clipboard.
  void ColorPanelClicked(int group, Qt::MouseButton button);
  QString PanelCaption(int group) const;
  void CopySelection();
  void CopyWholePage();
  std::vector<std::string> SelectionLines() const { return selectionLines_; }

  // Settings and font.
  // The font dialog (font and colour), run modally; tests answer it instead.
  std::function<int(TFontColorDialog&)> RunFontDialog;
  void MenuFontClick();
  TColor FontColor() const { return fontColor_; }
  TReaderSettings CurrentSettings() const;
  void ApplyFont(const QFont& font, TColor fontColor);
  void SetDefaultReaderFont();
  // The font, its colour and the highlight colour of the settings.
  void ApplySettingsFont(const TReaderSettings& s);
  bool SaveSettingsOnExit() const;
  void SetSaveSettingsOnExit(bool on);
  int UpDownTimerInterval() const { return upDownTimerInterval_; }
  void SetUpDownTimerInterval(int ms);

  QString StatusText(int panel) const;
  TReaderView& View() { return view_; }
  TTextArea& TextArea() { return *textArea_; }
  QScrollBar& ScrollBar() { return *scrollBar_; }
  const TColorTables& Colors() const { return colors_; }
  bool BlinkPhase() const { return blinkPhase_; }
  int RowHeight() const { return rowHeight_; }

  // Text-area events.
  void PaintText(QPainter& canvas);
  void TextAreaResized();
  void TextMouseMove(QPoint p);
  void TextMousePress(QPoint p);
  void TextMouseRelease(QPoint p);
  void TextWheel(int steps);
  void TextDoubleClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
  std::string XmlPathFromCommandLine() const;
  bool CheckSingleInstance();
  bool LoadChannelXml(std::string& errorText);
  bool StartChannelView(std::string& errorText);
  void ResetView();
  void ShowChannelCaption();
  void BuildChannelsMenu();
  void PaintColorPanels();
  void ShowStatus();
  void SetStatus(int panel, const QString& text);
  void ShowErrorInStatus(const std::exception& e, const std::string& where);
  void UpdateScrollBar();
  void ShowInitError(const std::string& text);
  void ShowError(const std::string& text);
  void MenuFileOpenClick();
  void MenuExportClick();
  void ShowAppTitle();
  void ApplyStayOnTop();
  void WMRestoreInstance();
  void StartRepeat(int action);
  void StopRepeat();
  void RepeatTick();
  void UpdateModeButtons();
  void CalcLinesPerPage();
  void PaintNoChannel(QPainter& canvas);
  bool IsLineSelected(int rowTop) const;
  int LineIndexAt(QPoint p) const;
  int CharIndexAt(const std::string& text, int x) const;
  void ShowLineColumn();
  QRect InitialGeometry() const;

  TReaderServices services_;
  const TReaderStartup startup_;
  TPartWindows parts_;
  TQuorinView store_;
  TReaderStore readerStore_{store_};
  TReaderView view_{readerStore_};
  TColorTables colors_;
  TWordInfo wordInfo_;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<pugi::xml_document> configXml_;
  std::unique_ptr<TLauncher> launcher_;
  WindowHandle ownWindow_ = 0;
  std::string xmlPath_;
  std::string dataDir_;
  std::string photoDirectory_;
  std::string appTitle_ = "QUORREAD";
  bool closing_ = false;
  bool shutDown_ = false;
  bool starting_ = false;
  int exitCode_ = 0;

  // Painting and input state.
  int rowHeight_ = 1;
  bool blinkPhase_ = true;
  int upDownTimerInterval_ = 20;
  int repeatAction_ = 0;
  TColor highlightColor_ = 0x0000FF00;
  TColor fontColor_ = kDefaultFontColor;
  int charSet_ = 1;
  QPoint mouse_{-1, -1};
  int mouseLine_ = -1;
  int mouseColumn_ = 0;
  bool selecting_ = false;
  bool selectionActive_ = false;
  int selStartY_ = 0;
  int selEndY_ = 0;
  std::vector<std::string> selectionLines_;

  // Widgets.
  TTextArea* textArea_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  QLineEdit* scrollEdit_ = nullptr;
  std::array<QLabel*, kStatusPanels> status_{};
  std::array<QLabel*, kPanelGroupCount> colPanels_{};
  QToolButton* trueButton_ = nullptr;
  QToolButton* manButton_ = nullptr;
  QAction* saveOnExit_ = nullptr;
  QAction* stayOnTop_ = nullptr;
  QAction* fixedPitchOnly_ = nullptr;
  QAction* exportAction_ = nullptr;
  QAction* analyzeAction_ = nullptr;
  QAction* photoAction_ = nullptr;
  QAction* modeTrue_ = nullptr;
  QAction* modeManual_ = nullptr;
  QMenu* channelsMenu_ = nullptr;
  QTimer* mainTimer_ = nullptr;
  QTimer* blinkTimer_ = nullptr;
  QTimer* upDownTimer_ = nullptr;
  TAboutForm* aboutForm_ = nullptr;
  TUpDownOptForm* upDownOptForm_ = nullptr;
  TSearchForm* searchForm_ = nullptr;
};

}  // namespace quorin
