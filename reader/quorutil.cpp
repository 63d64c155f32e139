/*
 * Small string and file-system helpers for paths with "/" separators.
 */
#include "reader/quorutil.h"

#include <sys/stat.h>

namespace quorin {

void AddTrailingSlash(std::string& path) {
  if (path.empty() || path.back() != '/') path += '/';
}

void ReplaceExtension(std::string& name, const std::string& extension) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  // A dot counts only after the last "/": "a.b/c" becomes "a.b/c.txt", while "x.dat" becomes
  // "x.txt".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    name.erase(dot + 1);
  else
    name += '.';
  name += extension;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // Example: "/d/f.x" gives "/d/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace quorin
