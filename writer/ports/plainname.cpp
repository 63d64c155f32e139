#include "writer/ports/plainname.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorin {

void SplitExtension(std::string_view name, std::string& stem, std::string& ext) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    stem = std::string(name);
    ext.clear();
    return;
  }
  stem = std::string(name.substr(0, dot));
  ext = std::string(name.substr(dot));
}

std::string PlainFileName(std::string_view name, std::size_t maxLength) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    out += (c == '/' || c == '\\' || c == ':') ? '_' : c;
  }
  std::size_t b = 0;
  while (b < out.size() && (out[b] == '.' || out[b] == ' ')) ++b;
  std::size_t e = out.size();
  while (e > b && (out[e - 1] == '.' || out[e - 1] == ' ')) --e;
  out = out.substr(b, e - b);
  if (maxLength == 0) return {};
  if (out.size() > maxLength) {
    std::string stem, ext;
    SplitExtension(out, stem, ext);
    // A long "extension" is no extension worth keeping.
    if (ext.size() > 16 || ext.size() >= maxLength) ext.clear();
    out = stem.substr(0, maxLength - ext.size()) + ext;
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  }
  return out;
}

namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Gives tmp the name path unless a file has it: true when done; exists
// set when the name was taken.
bool LinkNoReplace(const std::string& tmp, const std::string& path, bool& exists, int& err) {
  exists = false;
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  err = errno;
  if (err == EEXIST) {
    exists = true;
    return false;
  }
  if (err != EINVAL && err != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link refuses to replace.
  if (::link(tmp.c_str(), path.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return true;
  }
  err = errno;
  exists = err == EEXIST;
  return false;
}

}  // namespace

TNewFileResult WriteNewFile(const std::string& dir, const std::string& name, std::string_view data,
                            bool replace) {
  TNewFileResult r;
  r.Path = dir + name;
  std::string tmp = dir + ".quorin-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    r.Error = std::strerror(errno);
    return r;
  }
  ::fchmod(fd, 0644);
  const bool written = WriteAll(fd, data);
  const int writeErr = errno;
  if (::close(fd) != 0 || !written) {
    r.Error = std::strerror(written ? errno : writeErr);
    ::unlink(tmp.c_str());
    return r;
  }
  if (replace) {
    if (::rename(tmp.c_str(), r.Path.c_str()) != 0) {
      r.Error = std::strerror(errno);
      ::unlink(tmp.c_str());
      return r;
    }
    r.Ok = true;
    return r;
  }
  std::string stem, ext;
  SplitExtension(name, stem, ext);
  for (int n = 1; n < 100000; ++n) {
    bool exists = false;
    int err = 0;
    if (LinkNoReplace(tmp, r.Path, exists, err)) {
      r.Ok = true;
      return r;
    }
    if (!exists) {
      r.Error = std::strerror(err);
      break;
    }
    r.Path = dir + stem + "_" + std::to_string(n) + ext;
  }
  if (r.Error.empty()) r.Error = "no free name";
  ::unlink(tmp.c_str());
  return r;
}

}  // namespace quorin
