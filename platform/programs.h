// Starting other programs, and opening documents with the program the
// desktop associates with them. Never through a shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

// Results of ShellStart below 33; anything above 32 means started.
inline constexpr int kShellStarted = 33;
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellPathNotFound = 3;
inline constexpr int kShellAccessDenied = 5;
inline constexpr int kShellOutOfMemory = 8;
inline constexpr int kShellBadFormat = 11;
inline constexpr int kShellNoAssociation = 31;

// Splits a parameter text into arguments at blanks and tabs; double quotes
// group blanks into an argument and are removed, "" inside quotes is one
// quote character.
std::vector<std::string> SplitParameters(std::string_view parameters);

// Starts fileName with the parameters in directory ("" = ours) and does not
// wait for it. A program is started itself; any other file, a directory or
// an address with "://" or "mailto:" is opened by xdg-open. A bare name is
// looked for in directory, then in the current directory, then in PATH.
// showCommand is accepted for the callers' sake; the desktop places windows.
// Returns kShellStarted or one of the small error numbers above. Any thread.
int ShellStart(const std::string& fileName, std::string_view parameters,
               const std::string& directory, int showCommand);
// The same with the arguments already split: each reaches the program as
// one argument, whatever characters it holds (a document ignores them).
int ShellStartArgs(const std::string& fileName, const std::vector<std::string>& arguments,
                   const std::string& directory, int showCommand);

// Starts the program at path with the arguments (after argv[0]) in
// directory, detached like ShellStart; its process id in pid. False when it
// could not be started. Any thread.
bool StartProgram(const std::string& path, const std::vector<std::string>& args,
                  const std::string& directory, int64_t& pid);

// The same as a service, so users can be given a fake. Every program the
// system starts goes through one of these.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  virtual int ShellStart(const std::string& fileName, std::string_view parameters,
                         const std::string& directory, int showCommand) = 0;
  // A fake that does not start programs refuses.
  virtual bool StartProgram(const std::string& /*path*/, const std::vector<std::string>& /*args*/,
                            const std::string& /*directory*/, int64_t& /*pid*/) {
    return false;
  }
  // ShellStart with the arguments already split; a fake that starts nothing refuses.
  virtual int ShellStartArgs(const std::string& /*fileName*/,
                             const std::vector<std::string>& /*arguments*/,
                             const std::string& /*directory*/, int /*showCommand*/) {
    return kShellFileNotFound;
  }
};

// The real one, over quorin::ShellStart. Any thread.
ProgramStarter& SystemProgramStarter();

}  // namespace quorin
