// The writer's program-wide objects and the parts of its start and shutdown
// that need no window: paths, settings document, store, screen ring, intake,
// test lines, and the seams to ports, filters, jobs and printer. The main
// window drives these steps in order; tests and the benchmark drive them
// without a window. User-interface thread only, except where the intake
// says otherwise.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/colors.h"
#include "common/datetime.h"
#include "common/settings.h"
#include "common/settingsnames.h"
#include "store/quorin.h"
#include "writer/intake.h"
#include "writer/lpdcheck.h"
#include "writer/screenring.h"
#include "writer/seams.h"
#include "writer/testlines.h"

namespace quorin {

class ProgramStarter;
class TMessageBoxService;
class TitleRegistry;

inline constexpr const char* kWriterVersion = "6.99";
inline constexpr int kStatusPanelCount = 8;

class TWriterCore {
 public:
  // dataDir: the channel directory with a trailing "/". programs starts the
  // outside print server; none: the system's starter.
  TWriterCore(std::string dataDir, TMessageBoxService& messages, const Clock& clock = SystemClock(),
              ProgramStarter* programs = nullptr);
  ~TWriterCore();
  TWriterCore(const TWriterCore&) = delete;
  TWriterCore& operator=(const TWriterCore&) = delete;

  // Seams; replace before CreateGlobals.
  std::unique_ptr<TWriterPorts> Ports;
  std::unique_ptr<TWriterFilters> Filters;
  std::unique_ptr<TWriterJobs> Jobs;
  std::unique_ptr<THardCopyPrinter> HardCopy;
  // Empty: a new store gets the default size and the name "Quorin".
  TNewStoreDialog NewStoreDialog;
  // Where the windows of other programs are found (the print server's);
  // none: only a server this writer started counts as running.
  TitleRegistry* Titles = nullptr;
  // A line entered the screen ring (the main window repaints).
  std::function<void(const TQuorLine& line)> OnLineShown;
  // Runs when the writer ends, with the pump stopped and before anything is
  // saved: a window still open gives up the changes it was not told to keep.
  std::function<void()> OnEnding;

  // Start-up steps, each in the order the main window calls them.
  void CreateGlobals();
  void ResetColorTable() { Colors.Reset(); }
  // Opens the store, or creates it when the directory holds no QUORIN.XML.
  // False: a message was shown (unless cancelled) and the writer must end
  // without saving anything.
  bool OpenStore();
  void PrepareFilterGroups();
  void LoadTestLines();
  // Lines of every port to the intake; ports numbered; then the pump, so the
  // first lines already carry the right port number.
  void ConnectAndStartPorts();
  bool PortsStarted() const { return portsStarted_; }
  void OpenHardcopyPrinter();
  // Writes QUORIN.XML; shows the failure.
  bool SaveConfig();

  // Shutdown: the pump first (all ports closed), then FinishShutDown.
  void StopDataIO();
  // Stores the lines still queued (drops them once an exit was
  // confirmed), saves the settings (only for a store this run opened),
  // closes printer and store, stops the HTTP poster. Runs once.
  // False when the settings could not be saved.
  bool FinishShutDown();
  bool ShutDownDone() const { return shutDownDone_; }

  // Exit password: true when none is set or the typed one matches (letter
  // case ignored); asks through the message-box service. QUORIN.XML keeps
  // only its hash (writer/exitpassword.h).
  bool CheckExitPassword();
  bool ExitPasswordMatches(const std::string& typed) const;

  // "Generate test lines" switched on: says why the file can't serve.
  void TestLinesSwitchedOn();
  // One test line into the intake.
  void GenerateTestLine();
  // The print-server check of the main timer.
  void CheckLpdServer() { lpdCheck_->Check(); }
  // One-second step of the SMS countdowns.
  void CountDownSms();

  // The application's exception handler: one line in WRIERROR.TXT.
  void LogException(const std::exception& e);
  // A problem the user must hear of: message box and error log.
  void ReportProblem(const std::string& caption, const std::string& where, const std::string& text);
  // While the writer starts, problems are logged at once and their boxes
  // wait until the ports are open, so no line is lost behind a box.
  void HoldBoxes() { holdBoxes_ = true; }
  void ShowHeldBoxes();
  // A shutdown by signal: nobody is there to answer a box, so problems go
  // to the error log and stderr only.
  void EndWithoutBoxes() { noBoxes_ = true; }

  // While the store cannot be written: why, and the lines lost meanwhile
  // (panel 1 of the status bar says it too); empty while it can.
  std::string StoreProblemText() const;

  // Status bar texts; panels 2 and 3 from the mouse.
  std::array<std::string, kStatusPanelCount> StatusTexts(int mouseLine, int mouseCol,
                                                         const std::string& charText) const;
  std::string Caption() const;
  std::string ApplicationTitle() const;
  std::string ChannelName() const;

  const std::string DataDir;
  const std::string ErrorLogFile;
  const std::string TestLineFile;
  std::string PhotoDirectory;

  TColorTables Colors;
  std::unique_ptr<TSettingsDocument> Config;
  std::unique_ptr<TQuorin> Store;
  TScreenRing ScreenRing;
  std::unique_ptr<TIOForm> IO;
  std::unique_ptr<TTestLines> TestLines;

  bool SmsEnabled = true;
  int64_t SmsOnCountdown = 0;
  int64_t SmsOffCountdown = 0;

  TMessageBoxService& Messages() { return messages_; }
  const Clock& TimeSource() const { return clock_; }
  // Starts the programs the writer runs (print server, mail relay).
  ProgramStarter& Programs() const { return programs_; }
  bool StoreOpened() const { return storeOpened_; }

 private:
  bool OpenExistingStore(std::string& errorText);
  bool CreateNewStore(std::string& errorText);
  bool CreateStoreFromSettings(std::string& errorText);
  // Logs a save's note that the settings document lost its group.
  void LogGroupNote(const std::string& note, const char* where);
  // QUORIN.XML read into Config; false (after its message) when it cannot be.
  bool LoadSettings();
  // Settings that follow a store's open: its name, the photo directory, the
  // colours' check.
  void TakeOpenedStore();
  // After the store was written to: a failing write begins a spell, said
  // once in the error log with its reason; a write that goes through ends it.
  void NoteStoreWrites();
  bool StartLpdServer();
  bool LpdServerRunning() const;

  TMessageBoxService& messages_;
  const Clock& clock_;
  ProgramStarter& programs_;
  std::unique_ptr<TLpdServerCheck> lpdCheck_;
  int64_t lpdPid_ = 0;
  bool storeOpened_ = false;
  bool portsStarted_ = false;
  bool shutDownDone_ = false;
  bool holdBoxes_ = false;
  bool noBoxes_ = false;
  std::vector<std::pair<std::string, std::string>> heldBoxes_;
  std::string storeFailure_;    // why the store cannot be written; empty while it can
  int64_t storeLostLines_ = 0;  // lines the store refused in this spell
};

}  // namespace quorin
