// The writer's autostart entry: a per-user XDG autostart file
// QUORIN<n>.desktop (in $XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart) whose Exec starts this channel's program. The entry
// of a program is the first file whose name holds "QUORIN" (any case) and
// whose Exec names exactly its path. Any thread; no state.
#pragma once

#include <string>

namespace quorin {

// $XDG_CONFIG_HOME/autostart/ (an absolute one), else $HOME/.config/autostart/.
std::string DefaultAutostartDir();

// The program path as one argument of a desktop entry's Exec key, quoted
// and escaped as the Desktop Entry rules ask ("%" doubled, "\" of the
// string value doubled). False for paths an entry cannot hold (control
// characters, text that is not UTF-8).
bool DesktopExecOf(const std::string& programPath, std::string& exec);
// The program an Exec value starts (its first argument, unquoted); "" when
// it cannot be read.
std::string ProgramOfDesktopExec(const std::string& exec);

class TAutoStart {
 public:
  TAutoStart(std::string dir, std::string programPath);

  // The file name of this program's entry; "" when there is none.
  std::string EntryName() const;
  bool Exists() const { return !EntryName().empty(); }
  // Enable writes an entry when there is none (the first free name
  // QUORIN1.desktop, QUORIN2.desktop, ..., names compared ignoring case);
  // disable removes the program's entry. False with errorText when the
  // entry could not be written or removed.
  bool Set(bool enable, std::string& errorText) const;

 private:
  std::string dir_;
  std::string programPath_;
};

}  // namespace quorin
