/*
 * Keeps one desktop-entry file in an autostart directory that starts the program at login.
 * TAutoStart finds its entry by listing the directory, keeping names whose uppercase form contains
 * the prefix, and comparing the program decoded from each entry's Exec value with its own path.
 * Set removes that entry, or writes a new file with the first free numbered name when none exists.
 * DesktopExecOf and ProgramOfDesktopExec encode and decode a path through Exec's quoting and then
 * the string escapes, in opposite orders.
 */
#include "writer/autostart.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>

#include "common/fileio.h"
#include "common/files.h"
#include "common/text.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryPrefix = "QUORIN";
constexpr const char* kEntrySuffix = ".desktop";

// The text must survive a UTF-8 round trip unchanged and must not contain U+FFFD.
bool IsUtf8(const std::string& s) {
  const QString q = QString::fromUtf8(s);
  return q.toUtf8().toStdString() == s && !q.contains(QChar::ReplacementCharacter);
}

// The Exec value of an entry file; "" when it has none.
std::string ExecOfEntry(const std::string& path) {
  std::string data;
  std::string ignored;
  // An unreadable file gives "", which never equals a program path.
  if (!ReadWholeFile(path, data, ignored, 1 << 20)) return {};
  std::istringstream in(data);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      // Only keys inside [Desktop Entry] count. Lines before the first group header are skipped,
      // because inMainGroup starts false.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup || !line.starts_with("Exec")) continue;
    // Spaces may follow the key before '='. "Exec = /a b" gives "/a b", while "ExecX=" and
    // "Exec[de]=" fail the '=' test and are skipped.
    std::size_t p = 4;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p < line.size() && line[p] == '=') return Trim(line.substr(p + 1));
  }
  return {};
}

}  // namespace

std::string DefaultAutostartDir() {
  return UserConfigDir() + "autostart/";
}

bool DesktopExecOf(const std::string& programPath, std::string& exec) {
  if (programPath.empty() || !IsUtf8(programPath)) return false;
  // Control characters are refused, since a path holding them cannot be written here.
  if (std::any_of(programPath.begin(), programPath.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return false;
  // Exec's own rules: reserved characters ask for double quotes, inside
  // which '"', '`', '$' and '\' take a backslash; "%" is always doubled.
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  // For example, "/a$b" is quoted as "/a\$b" and then becomes "/a\\$b" once the string escape
  // doubles the backslash.
  const bool quote = programPath.find_first_of(reserved) != std::string::npos;
  std::string arg;
  if (quote) arg += '"';
  for (char c : programPath) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
    if (c == '%') arg += '%';
  }
  if (quote) arg += '"';
  // Then the string value's escapes: each backslash doubled.
  exec.clear();
  for (char c : arg) {
    exec += c;
    if (c == '\\') exec += '\\';
  }
  return true;
}

// This undoes DesktopExecOf in reverse order. Given "/a\\$b" in quotes, the string pass yields
// "/a\$b" in quotes, the quote pass yields /a$b, and the last loop halves "%%".
std::string ProgramOfDesktopExec(const std::string& exec) {
  // Undo the string value's escapes first.
  std::string value;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '\\' || i + 1 == exec.size()) {
      value += exec[i];
      continue;
    }
    const char c = exec[++i];
    value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  std::string arg;
  std::size_t i = 0;
  if (!value.empty() && value[0] == '"') {
    for (i = 1; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      arg += value[i];
    }
    // An opening quote with no closing one gives "", which matches no program.
    if (i >= value.size()) return {};
  } else {
    // Without a leading quote, the program is everything up to the first space.
    arg = value.substr(0, value.find(' '));
  }
  std::string program;
  for (std::size_t k = 0; k < arg.size(); ++k) {
    program += arg[k];
    if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
  }
  return program;
}

TAutoStart::TAutoStart(std::string dir, std::string programPath)
    : dir_(std::move(dir)), programPath_(std::move(programPath)) {
  // The trailing slash lets file names be joined straight onto dir_.
  if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
}

std::string TAutoStart::EntryName() const {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Sorting makes the choice repeatable: when several entries name the program, the first by name
  // wins.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (UpperCase(name).find(kEntryPrefix) == std::string::npos) continue;
    if (ProgramOfDesktopExec(ExecOfEntry(dir_ + name)) == programPath_) return name;
  }
  return {};
}

bool TAutoStart::Set(bool enable, std::string& errorText) const {
  const std::string entry = EntryName();
  if (!enable) {
    // Disabling when no entry exists counts as success.
    if (entry.empty()) return true;
    std::error_code ec;
    if (fs::remove(dir_ + entry, ec)) return true;
    errorText = "Unable to remove the autostart entry " + dir_ + entry + ": " + ec.message();
    return false;
  }
  // An existing entry is left as it is; it is not rewritten.
  if (!entry.empty()) return true;
  std::string exec;
  if (!DesktopExecOf(programPath_, exec)) {
    errorText = "Unable to write an autostart entry for " + programPath_ +
                ": a desktop entry cannot hold this path";
    return false;
  }
  std::error_code ec;
  fs::create_directories(dir_, ec);
  std::set<std::string> taken;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
    taken.insert(UpperCase(it->path().filename().string()));
  int n = 1;
  while (taken.count(UpperCase(kEntryPrefix + std::to_string(n) + kEntrySuffix))) ++n;
  const std::string path = dir_ + kEntryPrefix + std::to_string(n) + kEntrySuffix;
  const std::string data =
      "[Desktop Entry]\nType=Application\nName=Quorin writer\nExec=" + exec + "\nTerminal=false\n";
  bool exists = false;
  std::string writeError;
  if (WriteNewFileAtomic(path, data, exists, writeError)) return true;
  errorText = "Unable to write the autostart entry " + path + ": " + writeError;
  return false;
}

}  // namespace quorin
