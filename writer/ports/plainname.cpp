#include "writer/ports/plainname.h"

#include <sys/stat.h>

#include "common/fileio.h"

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
    std::size_t cut = maxLength - ext.size();
    // A UTF-8 character is cut off whole, never in its middle.
    for (int back = 0; back < 3 && cut > 0 && cut < stem.size() &&
                       (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80;
         ++back)
      --cut;
    out = stem.substr(0, cut) + ext;
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  }
  return out;
}

TNewFileResult WriteNewFile(const std::string& dir, const std::string& name, std::string_view data,
                            bool replace) {
  TNewFileResult r;
  r.Path = dir + name;
  // Only a file of the directory is replaced, by a new one: a link or
  // anything else of that name is passed over like a taken name.
  struct stat st {};
  if (replace && (::lstat(r.Path.c_str(), &st) != 0 || S_ISREG(st.st_mode))) {
    r.Ok = ReplaceFileAtomic(r.Path, data, r.Error, DefaultFileSystem(), kNewFileTempTag);
    return r;
  }
  std::string stem, ext;
  SplitExtension(name, stem, ext);
  for (int n = 1; n < 100000; ++n) {
    bool exists = false;
    r.Error.clear();
    if (WriteNewFileAtomic(r.Path, data, exists, r.Error, DefaultFileSystem(), kNewFileTempTag)) {
      r.Ok = true;
      return r;
    }
    if (!exists) return r;
    r.Path = dir + stem + "_" + std::to_string(n) + ext;
  }
  r.Error = "no free name";
  return r;
}

}  // namespace quorin
