// File and directory routines shared by the programs. None throws; each
// may be called from any thread, except SetProgramPath (see there).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorin {

// Records the path the program was started as (argv[0]). Call once from
// main before any other thread starts. A bare name is looked up in PATH;
// a relative path is taken against the current directory of that moment.
void SetProgramPath(const char* argv0);
// The directory of the program as started, with a trailing "/"; the final
// symlink is not followed, so a channel directory that holds a symlink to
// the program is that program's directory. Upper-cased when upper is set.
std::string ExeDirectory(bool upper);

// The user's configuration directory with a trailing "/": $XDG_CONFIG_HOME
// when it is absolute, else $HOME/.config.
std::string UserConfigDir();

// The executable file of that bare name in PATH, as PATH spells it (an
// empty entry meaning the current directory); "" when there is none.
std::string FindProgramInPath(const std::string& name);

// Whether anything exists under that path (a symlink counts by its target).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Size of the file in bytes; -1 when it cannot be opened or is no regular
// file (a FIFO is refused without waiting for a writer).
int64_t FileSizeOfName(const std::string& fileName);
// Whether a file of that name could be created: creates it only when it
// does not exist yet, then removes it again.
bool CanCreateFile(const std::string& fileName);
// Whether the file can be opened for writing with nobody else holding a
// lock on it; creates the file when missing and leaves it in place.
bool CanOpenForWrite(const std::string& fileName);
// Creates the directory part of fileName with all missing parents; true when
// it exists afterwards. A directory part shorter than 2 characters counts as
// present.
bool ForceFileDirectory(const std::string& fileName);
// Bytes available to this user on the file system that holds path (or its
// nearest existing parent); false only when that cannot be told.
bool FreeSpaceOfPath(const std::string& path, int64_t& freeBytes);
// Appends line + CRLF with one write at the end of the file, creating it
// when missing; true when the whole line was written. A FIFO that nobody
// reads fails at once.
bool AppendLineToFile(const std::string& fileName, std::string_view line);

}  // namespace quorin
