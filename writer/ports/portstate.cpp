#include "writer/ports/portstate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "common/errorlog.h"
#include "common/fileio.h"
#include "common/filesystem.h"
#include "common/text.h"
#include "writer/ports/plainname.h"

namespace quorin {

namespace {

constexpr std::string_view kPrefix = "PORT-";
constexpr std::string_view kSuffix = ".STATE";
constexpr std::string_view kFormatLine = "quorin port state 1";
constexpr std::string_view kTypeKey = "Type";
// Ends the name of a state set aside: no name PortStateFileName makes ends so.
constexpr std::string_view kSetAsideSuffix = ".DAMAGED";
// A state is a handful of values; a mailbox's pending ids stay far below.
constexpr std::size_t kMaxStateBytes = 16u << 20;

std::uint32_t Fnv1a(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the file without ever blocking on something that is no regular file
// (a FIFO put in its place) and without following a link.
bool ReadStateFile(const std::string& path, std::string& data, bool& missing,
                   std::string& errorText) {
  missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return true;
    }
    errorText = "Unable to read " + Utf8ToCp1252(path) + ": " + SystemErrorText(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errorText = "Unable to read " + Utf8ToCp1252(path) + ": not a regular file";
    return false;
  }
  data.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      errorText = "Unable to read " + Utf8ToCp1252(path) + ": " + SystemErrorText(err);
      return false;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMaxStateBytes) break;
  }
  ::close(fd);
  return true;
}

enum class TStateRead { Ok, Missing, Unreadable, Damaged };

// The values of the state file at path for a port of type. Unreadable: the
// file is there but could not be read (it stays); Damaged: it was read and
// is no state of such a port.
TStateRead ReadState(const std::string& path, const std::string& type, const std::string& what,
                     TPortStateValues& values, std::string& errorText) {
  values.clear();
  // Only the one writer of this channel uses the name, so a temporary file
  // beside it is a kill's leftover.
  RemoveStaleTemps(path, DefaultFileSystem());
  std::string data;
  bool missing = false;
  if (!ReadStateFile(path, data, missing, errorText)) return TStateRead::Unreadable;
  if (missing) return TStateRead::Missing;
  const std::string where = what + " " + Utf8ToCp1252(path);
  if (data.size() > kMaxStateBytes) {
    errorText = where + " is too large to be a state";
    return TStateRead::Damaged;
  }
  if (data.empty()) {
    errorText = where + " is empty";
    return TStateRead::Damaged;
  }
  // Every line ends with a line end: a file without one at its end was cut
  // inside a line, and its last value would be taken as whole.
  if (data.back() != '\n') {
    errorText = where + " is cut short";
    return TStateRead::Damaged;
  }
  std::size_t pos = 0;
  bool first = true;
  TPortStateValues read;
  while (pos < data.size()) {
    const std::size_t end = data.find('\n', pos);
    std::string_view line(data.data() + pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kFormatLine) {
        errorText = where + " is not in a known format";
        return TStateRead::Damaged;
      }
      first = false;
      continue;
    }
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    std::string key, value;
    if (eq == std::string_view::npos || !DecodePortStateValue(line.substr(0, eq), key) ||
        !DecodePortStateValue(line.substr(eq + 1), value)) {
      errorText = where + " holds a damaged line";
      return TStateRead::Damaged;
    }
    read[key] = value;
  }
  const auto kind = read.find(std::string(kTypeKey));
  if (kind == read.end() || kind->second != type) {
    errorText = where + " belongs to a port of another type";
    return TStateRead::Damaged;
  }
  read.erase(kind);
  values = std::move(read);
  return TStateRead::Ok;
}

}  // namespace

std::string EncodePortStateValue(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || c == '%' || c == '=') {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool DecodePortStateValue(std::string_view text, std::string& value) {
  value.clear();
  value.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      value += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    value += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string PortStateFileName(std::string_view portName) {
  std::string plain = PlainFileName(portName, 60);
  std::string name = std::string(kPrefix) + Cp1252ToUtf8(plain);
  if (plain != portName) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "-%08X", static_cast<unsigned>(Fnv1a(portName)));
    name += hash;
  }
  return name + std::string(kSuffix);
}

bool IsPortStateFileName(std::string_view name) {
  if (name.ends_with(kSetAsideSuffix)) name.remove_suffix(kSetAsideSuffix.size());
  // "PORT-.STATE" is the state of a port without a name.
  return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

TPortState::TPortState(std::string dataDir, std::string_view portName, std::string portType)
    : path_(std::move(dataDir) + PortStateFileName(portName)), type_(std::move(portType)) {}

TPortState TPortState::InFile(std::string path, std::string type, std::string what,
                              std::string goesOn) {
  TPortState state;
  state.path_ = std::move(path);
  state.type_ = std::move(type);
  state.what_ = std::move(what);
  state.goesOn_ = std::move(goesOn);
  return state;
}

bool TPortState::Load(TPortStateValues& values, std::string& errorText) const {
  const TStateRead read = ReadState(path_, type_, what_, values, errorText);
  return read == TStateRead::Ok || read == TStateRead::Missing;
}

std::string TPortState::SetAsidePath() const {
  return path_ + std::string(kSetAsideSuffix);
}

void TPortState::Take(TPortStateValues& values, const TPortStateCheck& check,
                      const std::string& errorLogFile, std::string_view where,
                      std::string& note) const {
  note.clear();
  std::string why;
  TStateRead read = ReadState(path_, type_, what_, values, why);
  // A file without values is asked about too: a port that keeps nothing
  // removes its file, so such a file was cut short after its type.
  if (read == TStateRead::Ok && check && !check(values)) {
    why = what_ + " " + Utf8ToCp1252(path_) + " holds damaged values";
    read = TStateRead::Damaged;
  }
  if (read == TStateRead::Ok || read == TStateRead::Missing) return;
  values.clear();
  note = why;
  if (read == TStateRead::Damaged) {
    // Out of the way, kept to be looked at: the port starts afresh and never
    // reads it again.
    const std::string aside = SetAsidePath();
    if (::rename(path_.c_str(), aside.c_str()) == 0)
      note += "; set aside as " + Utf8ToCp1252(aside);
    else
      note += "; it could not be set aside: " + SystemErrorText(errno);
  }
  if (!errorLogFile.empty()) {
    std::string ignored;
    AppendLogLine(errorLogFile, note, where, goesOn_, ignored);
  }
}

bool TPortState::Save(const TPortStateValues& values, std::string& errorText, bool durable) const {
  std::string text(kFormatLine);
  text += '\n';
  text += std::string(kTypeKey) + "=" + EncodePortStateValue(type_) + "\n";
  for (const auto& [key, value] : values) {
    if (key == kTypeKey) continue;
    text += EncodePortStateValue(key);
    text += '=';
    text += EncodePortStateValue(value);
    text += '\n';
  }
  FileSystem& fs = DefaultFileSystem();
  if (durable) return ReplaceFileAtomic(path_, text, errorText, fs);
  // A kill only needs the rename: the page cache keeps what was written.
  std::string temp;
  const int fd = CreateTempBeside(path_, 0644, temp, fs);
  if (fd < 0) {
    errorText = "Unable to create a temporary file beside " + Utf8ToCp1252(path_) + ": " +
                SystemErrorText(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      fs.Close(fd);
      fs.Unlink(temp);
      errorText = "Unable to write " + Utf8ToCp1252(temp) + ": " + SystemErrorText(err);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (fs.Close(fd) != 0 || fs.Rename(temp, path_) != 0) {
    const int err = errno;
    fs.Unlink(temp);
    errorText = "Unable to replace " + Utf8ToCp1252(path_) + ": " + SystemErrorText(err);
    return false;
  }
  return true;
}

bool TPortState::Clear(std::string& errorText) const {
  if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return true;
  errorText = "Unable to remove " + Utf8ToCp1252(path_) + ": " + SystemErrorText(errno);
  return false;
}

}  // namespace quorin
