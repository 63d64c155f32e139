#include "common/fileio.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace quorin {
namespace {

constexpr int kTempTries = 100;
constexpr std::size_t kRandomPartLength = 12;

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempPrefix(const std::string& path) {
  return DirOf(path) + "." + NameOf(path) + ".tmp";
}

std::string RandomPart() {
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      (static_cast<uint64_t>(::getpid()) << 32)};
  static constexpr char kDigits[] = "0123456789abcdef";
  uint64_t value = random();
  std::string part(kRandomPartLength, '0');
  for (char& c : part) {
    c = kDigits[value & 15];
    value >>= 4;
  }
  return part;
}

// The file a save through path really replaces: a symbolic link is followed,
// so the link stays and the file it names gets the new text.
std::string SaveTarget(const std::string& path) {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  if (!stdfs::is_symlink(path, ec)) return path;
  const stdfs::path target = stdfs::weakly_canonical(path, ec);
  return ec ? path : target.string();
}

bool WriteAll(FileSystem& fs, int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        fs.Pwrite(fd, data.data() + done, data.size() - done, static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string SystemErrorText(int err) {
  return std::strerror(err);
}

bool ReadWholeFile(const std::string& path, std::string& data, std::string& errorText,
                   std::size_t maxBytes) {
  std::string whyNot;
  const int fd = OpenRegularFile(DefaultFileSystem(), path, O_RDONLY, whyNot);
  if (fd < 0) {
    errorText = "Unable to open " + path + ": " + whyNot;
    return false;
  }
  data.clear();
  struct stat st {};
  bool over = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > maxBytes;
  char buf[65536];
  for (;;) {
    if (over) {
      ::close(fd);
      errorText = path + " is too large: more than " + std::to_string(maxBytes) + " bytes";
      return false;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      errorText = "Unable to read " + path + ": " + SystemErrorText(errno);
      ::close(fd);
      return false;
    }
    data.append(buf, static_cast<std::size_t>(n));
    over = data.size() > maxBytes;
    // Asked for more than the file's size and got exactly that size: the
    // file ended (files of size 0, like those of /proc, read on to the end).
    if (!over && st.st_size > 0 && static_cast<uint64_t>(st.st_size) < sizeof buf &&
        data.size() == static_cast<uint64_t>(st.st_size))
      break;
  }
  ::close(fd);
  return true;
}

namespace {

int CreateTempWithPrefix(const std::string& prefix, int mode, std::string& tempPath,
                         FileSystem& fs) {
  for (int attempt = 0; attempt < kTempTries; ++attempt) {
    tempPath = prefix + RandomPart();
    const int fd = fs.Open(tempPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

int CreateTempBeside(const std::string& path, int mode, std::string& tempPath, FileSystem& fs) {
  return CreateTempWithPrefix(TempPrefix(path), mode, tempPath, fs);
}

int CreateTaggedTemp(const std::string& dir, std::string_view tag, int mode, std::string& tempPath,
                     FileSystem& fs) {
  return CreateTempWithPrefix(dir + "." + std::string(tag), mode, tempPath, fs);
}

void RemoveStaleTaggedTemps(const std::string& dir, std::string_view tag,
                            std::chrono::seconds minAge) {
  namespace stdfs = std::filesystem;
  const std::string prefix = "." + std::string(tag);
  const std::size_t length = prefix.size() + kRandomPartLength;
  const auto now = stdfs::file_time_type::clock::now();
  std::error_code ec;
  for (stdfs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != length || !name.starts_with(prefix)) continue;
    const bool random =
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    std::error_code statError;
    // Not followed: a link of that name is no file of ours.
    if (!random || !it->is_regular_file(statError) || it->is_symlink(statError)) continue;
    const auto changed = it->last_write_time(statError);
    if (statError || now - changed < minAge) continue;
    ::unlink(it->path().c_str());
  }
}

std::vector<std::string> TempsBeside(const std::string& path) {
  namespace stdfs = std::filesystem;
  const std::string dir = DirOf(path);
  const std::string prefix = NameOf(TempPrefix(path));
  std::vector<std::string> temps;
  std::error_code ec;
  for (stdfs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() && name.starts_with(prefix)) temps.push_back(dir + name);
  }
  return temps;
}

void RemoveStaleTemps(const std::string& path, FileSystem& fs) {
  for (const std::string& temp : TempsBeside(path)) fs.Unlink(temp);
}

namespace {

// The mode of a new file that others may read.
constexpr int kSharedFileMode = 0644;

std::string GroupName(gid_t gid) {
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->gr_name;
  return std::to_string(gid);
}

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Gives the temporary file fd the owner, group and mode of old. The owner is
// kept where we may set it (a plain user simply owns the new file), the
// group where the user is in it. A private file whose group cannot be kept
// keeps no group or other bits: its mode was chosen for that group, not for
// the user's own; groupNote then says which file and why.
void TakeOwnerAndMode(int fd, const std::string& target, const struct stat& old, bool privateFile,
                      std::string* groupNote) {
  int err = 0;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
    err = errno;
  mode_t mode = old.st_mode & 07777;
  struct stat now {};
  const bool groupKept = ::fstat(fd, &now) == 0 && now.st_gid == old.st_gid;
  if (privateFile && !groupKept && (mode & 077) != 0) {
    const mode_t kept = mode & 0700;
    if (groupNote)
      *groupNote = "Unable to keep group " + GroupName(old.st_gid) + " of " + target +
                   (err ? " (" + SystemErrorText(err) + ")" : std::string()) +
                   "; it is now readable by its owner only (mode " + OctalMode(kept) + ", was " +
                   OctalMode(mode) + ")";
    mode = kept;
  }
  ::fchmod(fd, mode);
}

// Writes data to a new temporary file beside target and flushes it; the
// file takes the mode and owner of old when given (as TakeOwnerAndMode
// gives them), else newMode. The descriptor is closed and the file removed
// whatever fails.
bool WriteTempBeside(const std::string& target, std::string_view data, const struct stat* old,
                     int newMode, std::string_view tag, std::string& temp, std::string& errorText,
                     FileSystem& fs, std::string* groupNote = nullptr) {
  // Where the old file's mode is to be copied, the temporary is private
  // until that is done, so no other user can open it in between and read
  // what comes later through that descriptor.
  const int mode = old ? kPrivateFileMode : newMode;
  const int fd = tag.empty() ? CreateTempBeside(target, mode, temp, fs)
                             : CreateTaggedTemp(DirOf(target), tag, mode, temp, fs);
  if (fd < 0) {
    errorText =
        "Unable to create a temporary file beside " + target + ": " + SystemErrorText(errno);
    return false;
  }
  if (old) TakeOwnerAndMode(fd, target, *old, newMode == kPrivateFileMode, groupNote);
  bool good = WriteAll(fs, fd, data) && fs.Fsync(fd) == 0;
  int err = good ? 0 : errno;
  if (fs.Close(fd) != 0 && good) {
    good = false;
    err = errno;
  }
  if (!good) {
    fs.Unlink(temp);
    errorText = "Unable to write " + temp + ": " + SystemErrorText(err);
  }
  return good;
}

void SyncDirectoryOf(const std::string& path, FileSystem& fs) {
  const std::string dir = DirOf(path);
  const int dfd = fs.Open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd >= 0) {
    fs.Fsync(dfd);
    fs.Close(dfd);
  }
}

bool WriteFileAtomicWithMode(const std::string& path, std::string_view data, int newMode,
                             std::string& errorText, FileSystem& fs, std::string_view tag,
                             std::string* groupNote = nullptr) {
  const std::string target = SaveTarget(path);
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  std::string temp;
  if (!WriteTempBeside(target, data, existed ? &old : nullptr, newMode, tag, temp, errorText, fs,
                       groupNote))
    return false;
  if (fs.Rename(temp, target) != 0) {
    const int err = errno;
    fs.Unlink(temp);
    errorText = "Unable to replace " + target + ": " + SystemErrorText(err);
    return false;
  }
  SyncDirectoryOf(target, fs);
  return true;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& errorText,
                     FileSystem& fs, std::string_view tag) {
  return WriteFileAtomicWithMode(path, data, kSharedFileMode, errorText, fs, tag);
}

bool WritePrivateFileAtomic(const std::string& path, std::string_view data, std::string& errorText,
                            FileSystem& fs, std::string* groupNote) {
  if (groupNote) groupNote->clear();
  return WriteFileAtomicWithMode(path, data, kPrivateFileMode, errorText, fs, {}, groupNote);
}

bool ReplaceFileAtomic(const std::string& path, std::string_view data, std::string& errorText,
                       FileSystem& fs, std::string_view tag) {
  std::string temp;
  if (!WriteTempBeside(path, data, nullptr, kSharedFileMode, tag, temp, errorText, fs))
    return false;
  if (fs.Rename(temp, path) != 0) {
    const int err = errno;
    fs.Unlink(temp);
    errorText = "Unable to replace " + path + ": " + SystemErrorText(err);
    return false;
  }
  SyncDirectoryOf(path, fs);
  return true;
}

bool WriteNewFileAtomic(const std::string& path, std::string_view data, bool& exists,
                        std::string& errorText, FileSystem& fs, std::string_view tag) {
  exists = false;
  std::string temp;
  if (!WriteTempBeside(path, data, nullptr, kSharedFileMode, tag, temp, errorText, fs))
    return false;
  // A link, unlike a rename, fails when the name is taken. File systems
  // without hard links (FAT on a memory stick) get a rename that refuses
  // a taken name instead.
  bool linked = ::link(temp.c_str(), path.c_str()) == 0;
  int err = errno;
  if (!linked && (err == EPERM || err == EOPNOTSUPP || err == ENOSYS)) {
    linked = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    if (!linked && errno != EINVAL) err = errno;
  }
  fs.Unlink(temp);
  if (!linked) {
    exists = err == EEXIST;
    errorText = "Unable to create " + path + ": " + SystemErrorText(err);
    return false;
  }
  SyncDirectoryOf(path, fs);
  return true;
}

}  // namespace quorin
