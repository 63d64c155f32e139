// Handing a start over to a running reader ("/L"): the running instance
// keeps its main window's registry handle in the hand-over file QUORREAD.UPI
// next to the program; a new start that finds a live window under that
// handle sends it the restore message and ends. The window's registration
// in the title registry is the proof of life: it vanishes with the process,
// so a stale file after a crash is simply overwritten.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/titleregistry.h"

namespace quorin {

inline constexpr uint32_t kWmRestoreInstance = 8513;

class TLauncher {
 public:
  // exeDir ends in "/"; exeName is the program's name, upper-cased here.
  TLauncher(TitleRegistry& titles, std::string exeDir, const std::string& exeName);

  const std::string& ExeDir() const { return exeDir_; }
  const std::string& ExeName() const { return exeName_; }
  std::string HandleFileName() const { return exeDir_ + exeName_ + ".UPI"; }
  WindowHandle OtherWindow() const { return otherWindow_; }

  // True when a running instance took the restore message.
  bool FindRunningInstance();
  // The handle in the hand-over file; 0 when it is missing, unreadable,
  // empty, or holds anything but a decimal number that fits.
  WindowHandle ReadHandleFile() const;
  // Writes the own window's handle into the hand-over file.
  bool RegisterInstance(WindowHandle ownWindow, std::string& errorText);
  // Removes the hand-over file when it still names this instance.
  void UnregisterInstance();

 private:
  TitleRegistry& titles_;
  const std::string exeDir_;
  const std::string exeName_;
  WindowHandle otherWindow_ = 0;
  WindowHandle ownWindow_ = 0;
};

}  // namespace quorin
