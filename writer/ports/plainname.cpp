#include "writer/ports/plainname.h"

#include <sys/stat.h>

#include <algorithm>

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

namespace {

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The end at or before cut that leaves no UTF-8 character of text in two:
// cut itself unless a lead byte up to three bytes before it starts a
// character that runs past it. Stray continuation bytes are no character.
std::size_t WholeCharacterEnd(const std::string& text, std::size_t cut) {
  if (cut >= text.size() || !IsContinuation(text[cut])) return std::min(cut, text.size());
  for (std::size_t p = cut; p > 0 && cut - p < 3;) {
    --p;
    if (IsContinuation(text[p])) continue;
    const auto lead = static_cast<unsigned char>(text[p]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return p + length > cut ? p : cut;
  }
  return cut;
}

}  // namespace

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
    // A UTF-8 character is cut off whole, never in its middle.
    std::size_t cut = WholeCharacterEnd(stem, maxLength - ext.size());
    // No room for a character of the stem beside the extension: the
    // extension goes, rather than leaving a hidden name.
    if (cut == 0) {
      ext.clear();
      cut = WholeCharacterEnd(stem, maxLength);
    }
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
