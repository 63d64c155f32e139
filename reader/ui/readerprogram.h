// The reader program's assembly point: the platform services (message
// boxes, title registry, session-end signals), the settings document and
// the main window with the windows it owns, built once, wired here and
// owned here. main() only makes the application object and runs this.
//
// Thread: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sessionend.h"
#include "platform/titleregistry.h"
#include "reader/readersettings.h"

namespace quorin {

class TExpoForm;
class TImgForm;
class TMainForm;
class TTopTenForm;
class TMessageBoxService;
class TQuorinApplication;

struct TReaderProgramOptions {
  std::vector<std::string> Args;  // the command line without the program
  std::string ProgramDir;         // ends in "/"
  std::string SettingsPath = DefaultReaderSettingsPath();
  std::string TitleRegistryDir = DefaultTitleRegistryDirectory();
};

class TReaderProgram {
 public:
  TReaderProgram(TQuorinApplication& app, const TReaderProgramOptions& options);
  ~TReaderProgram();
  TReaderProgram(const TReaderProgram&) = delete;
  TReaderProgram& operator=(const TReaderProgram&) = delete;

  // Start-up, the event loop and the shutdown; the program's exit code.
  int Run();

 private:
  void BuildPartWindows();

  TQuorinApplication& app_;
  std::unique_ptr<TMessageBoxService> messages_;
  std::unique_ptr<TitleRegistry> titles_;
  TReaderSettingsStore settings_;
  std::unique_ptr<TMainForm> form_;
  std::unique_ptr<TExpoForm> export_;
  std::unique_ptr<TTopTenForm> analyze_;
  std::unique_ptr<TImgForm> photos_;
  TSessionEndSignals sessionEnd_;
};

}  // namespace quorin
