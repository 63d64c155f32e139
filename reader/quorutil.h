// Small path routines of the reader. Any thread; none throws.
#pragma once

#include <string>

namespace quorin {

// Appends "/" unless the text already ends with one; "" becomes "/".
void AddTrailingSlash(std::string& path);

// Replaces the extension of the file name: everything after the last "." of
// the name's last component. A name without a dot gets "." and the
// extension. Dots in directory names are left alone.
void ReplaceExtension(std::string& name, const std::string& extension);

// True when the path names a directory (symlinks followed).
bool IsDirectory(const std::string& path);

// The directory part of a path with a trailing "/"; "" when the path has no
// directory part.
std::string DirectoryOf(const std::string& path);

}  // namespace quorin
