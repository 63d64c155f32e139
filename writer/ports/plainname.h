// Names that come from outside (a mail's attachment names and subject, a
// server's message ids) made safe to use as one file name in a directory the
// user configured, and files written so that no reader sees half of one and
// nothing is replaced unless asked.
//
// Threads: any; no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorin {

inline constexpr std::size_t kMaxPlainNameLength = 120;

// One plain file name: "/", "\" and ":" become "_", NUL and control
// characters go, leading dots and blanks and trailing dots and blanks go (so
// no ".." and no hidden name), at most maxLength bytes with the extension
// kept (unless no character of the stem would fit beside it) and no UTF-8
// character cut in two. Empty when nothing is left.
std::string PlainFileName(std::string_view name, std::size_t maxLength = kMaxPlainNameLength);

// Where a new file was put.
struct TNewFileResult {
  bool Ok = false;
  std::string Path;   // the final path
  std::string Error;  // why it failed
};

// The tag of WriteNewFile's hidden temporary names (CreateTaggedTemp).
inline constexpr std::string_view kNewFileTempTag = "quorin-save-";

// Writes the bytes to a hidden temporary name in dir (which ends in "/")
// and gives the file its name when complete. With replace a regular file of
// that name is replaced by the new one (a symbolic link is never written
// through, and nothing of the old file is kept); otherwise, and for a name
// that is no regular file, an existing name is never replaced and the next
// free of "<stem>_<n><ext>" (n from 1) is taken.
TNewFileResult WriteNewFile(const std::string& dir, const std::string& name, std::string_view data,
                            bool replace);

// Splits "name.ext" into "name" and ".ext" (no extension: "" ; a leading
// dot does not start one).
void SplitExtension(std::string_view name, std::string& stem, std::string& ext);

}  // namespace quorin
