// Whole-file reads and the atomic whole-file write that every file another
// process may read goes through: a hidden temporary name in the same
// directory, flushed, then renamed into place.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/filesystem.h"

namespace quorin {

// A file longer than maxBytes is refused, with its size in the text.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& errorText,
                   std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
// Writes through a symbolic link to the file it names, and keeps the mode
// (and, where allowed, the owner) of a file that is already there.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& errorText,
                     FileSystem& fs = DefaultFileSystem());

// The same for a new file: never replaces one. False with exists set when
// the name is taken.
bool WriteNewFileAtomic(const std::string& path, std::string_view data, bool& exists,
                        std::string& errorText, FileSystem& fs = DefaultFileSystem());

// A new temporary file beside path, "." + its name + ".tmp" + a random part,
// created exclusively with the given mode: a stale file of a crashed process
// never blocks it. The descriptor, or -1 with errno set.
int CreateTempBeside(const std::string& path, int mode, std::string& tempPath, FileSystem& fs);
// The temporary files CreateTempBeside made for path that are still there.
std::vector<std::string> TempsBeside(const std::string& path);
// Removes the temporary files CreateTempBeside left for path (of crashed
// processes: call it only while no other process may be writing path).
void RemoveStaleTemps(const std::string& path, FileSystem& fs);

// "Text of errno" for error messages.
std::string SystemErrorText(int err);

}  // namespace quorin
