// Whole-file reads and the atomic whole-file write that every file another
// process may read goes through: a hidden temporary name in the same
// directory, flushed, then renamed into place.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/filesystem.h"

namespace quorin {

// A file longer than maxBytes is refused, with its size in the text; so is
// anything but a regular file, without waiting on it (a FIFO).
bool ReadWholeFile(const std::string& path, std::string& data, std::string& errorText,
                   std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
// Writes through a symbolic link to the file it names, and keeps the mode
// (and, where allowed, the owner) of a file that is already there.
// With a tag the temporary file is named as CreateTaggedTemp names it.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& errorText,
                     FileSystem& fs = DefaultFileSystem(), std::string_view tag = {});

// The mode of a new file that holds a password which must be sent as it is
// (so it cannot be hashed): its owner's alone.
inline constexpr int kPrivateFileMode = 0600;
// WriteFileAtomic for such a file: one that is not there yet is created
// kPrivateFileMode, and its temporary file has that mode from the start.
// A file already there keeps its mode and owner, so a site that let a
// group read it keeps that. Its group is kept only where the saving user is
// in it: where it cannot be kept, the new file keeps no group or other bits
// (0640 becomes 0600), so it is never handed to the user's own group, and
// groupNote (when given; emptied otherwise) says which file and why.
bool WritePrivateFileAtomic(const std::string& path, std::string_view data, std::string& errorText,
                            FileSystem& fs = DefaultFileSystem(), std::string* groupNote = nullptr);

// Replaces the name itself with a new file (mode 0644, the caller's owner)
// through a temporary one: a symbolic link of that name is replaced, never
// written through, and nothing of the old file is kept. For files whose
// name and content come from outside.
bool ReplaceFileAtomic(const std::string& path, std::string_view data, std::string& errorText,
                       FileSystem& fs = DefaultFileSystem(), std::string_view tag = {});

// The same for a new file: never replaces one. False with exists set when
// the name is taken.
bool WriteNewFileAtomic(const std::string& path, std::string_view data, bool& exists,
                        std::string& errorText, FileSystem& fs = DefaultFileSystem(),
                        std::string_view tag = {});

// A new temporary file beside path, "." + its name + ".tmp" + a random part,
// created exclusively with the given mode: a stale file of a crashed process
// never blocks it. The descriptor, or -1 with errno set.
int CreateTempBeside(const std::string& path, int mode, std::string& tempPath, FileSystem& fs);
// The temporary files CreateTempBeside made for path that are still there.
std::vector<std::string> TempsBeside(const std::string& path);
// Removes the temporary files CreateTempBeside left for path (of crashed
// processes: call it only while no other process may be writing path).
void RemoveStaleTemps(const std::string& path, FileSystem& fs);

// A new hidden temporary file in dir (ending in "/"), "." + tag + twelve
// lower-case hex digits, created exclusively with the given mode: the name
// family of one writer (a port), which RemoveStaleTaggedTemps cleans up. The
// descriptor, or -1 with errno set.
int CreateTaggedTemp(const std::string& dir, std::string_view tag, int mode, std::string& tempPath,
                     FileSystem& fs = DefaultFileSystem());
// Removes the regular files of dir named exactly as CreateTaggedTemp names
// them for tag whose last change is older than minAge: left by a crashed
// process, since a write in progress keeps changing its file. Nothing else
// is touched.
void RemoveStaleTaggedTemps(const std::string& dir, std::string_view tag,
                            std::chrono::seconds minAge);
// The age after which a port takes a temporary file of its own tag for a
// crash's leftover: a transfer that stalls ends long before.
inline constexpr std::chrono::minutes kStaleTempAge{10};

// "Text of errno" for error messages.
std::string SystemErrorText(int err);

}  // namespace quorin
