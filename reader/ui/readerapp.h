// The reader's assembly point: builds the services (message boxes, title
// registry, settings document), the main window with what it uses, and
// owns them for the program's life. User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/messagebox.h"
#include "platform/titleregistry.h"
#include "reader/readersettings.h"
#include "reader/ui/mainform.h"

namespace quorin {

struct TReaderAppOptions {
  std::vector<std::string> Args;
  std::string ProgramDir;  // ends in "/"
  std::string SettingsPath = DefaultReaderSettingsPath();
  std::string TitleRegistryDir = DefaultTitleRegistryDirectory();
};

class TReaderApp {
 public:
  explicit TReaderApp(const TReaderAppOptions& options);
  ~TReaderApp();

  TMainForm& Form() { return *form_; }
  // Starts the program; the exit code when it ends at once, else -1.
  int Start() { return form_->Start(); }

 private:
  std::unique_ptr<TMessageBoxService> messages_;
  std::unique_ptr<TitleRegistry> titles_;
  std::unique_ptr<TReaderSettingsStore> settings_;
  std::unique_ptr<TMainForm> form_;
};

}  // namespace quorin
