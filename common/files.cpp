#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>

#include "common/filesystem.h"
#include "common/text.h"
#include "common/thread_annotations.h"

namespace quorin {
namespace {

TMutex programPathMutex;
std::string programDirectory GUARDED_BY(programPathMutex);  // "" until set

std::string CurrentDirectory() {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  return ec ? std::string("/") : cwd;
}

// Absolute form without "." segments or doubled slashes. ".." is kept as it
// is: resolving it by text would be wrong behind a directory symlink.
std::string AbsoluteClean(const std::string& path) {
  const std::string full = !path.empty() && path[0] == '/' ? path : CurrentDirectory() + "/" + path;
  std::string out;
  std::size_t i = 0;
  while (i < full.size()) {
    std::size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    const std::string_view seg(full.data() + i, j - i);
    if (!seg.empty() && seg != ".") {
      out += '/';
      out += seg;
    }
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

std::string DirectoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Where the program was started from when main never told us.
std::string FallbackProgramDirectory() {
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  return ec ? CurrentDirectory() + "/" : DirectoryPart(exe);
}

}  // namespace

void SetProgramPath(const char* argv0) {
  std::string started = argv0 ? argv0 : "";
  std::string path;
  if (started.find('/') != std::string::npos) {
    path = AbsoluteClean(started);
  } else if (!started.empty()) {
    const std::string found = FindProgramInPath(started);
    if (!found.empty()) path = AbsoluteClean(found);
  }
  TMutexLock lock(programPathMutex);
  programDirectory = path.empty() ? FallbackProgramDirectory() : DirectoryPart(path);
}

std::string ExeDirectory(bool upper) {
  std::string dir;
  {
    TMutexLock lock(programPathMutex);
    if (programDirectory.empty()) programDirectory = FallbackProgramDirectory();
    dir = programDirectory;
  }
  return upper ? UpperCase(dir) : dir;
}

std::string UserConfigDir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dir;
  if (config && *config == '/') {
    dir = config;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home ? home : "") + "/.config";
  }
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string FindProgramInPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string search = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t i = 0;
  for (;;) {
    std::size_t j = search.find(':', i);
    if (j == std::string::npos) j = search.size();
    std::string dir = j > i ? search.substr(i, j - i) : ".";
    if (dir.back() != '/') dir += '/';
    if (IsExecutableFile(dir + name)) return dir + name;
    if (j >= search.size()) return {};
    i = j + 1;
  }
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSizeOfName(const std::string& fileName) {
  // A FIFO put where a file was expected would hold a plain open for good.
  std::string ignored;
  FileSystem& fs = DefaultFileSystem();
  const int fd = OpenRegularFile(fs, fileName, O_RDONLY, ignored);
  if (fd < 0) return -1;
  const int64_t size = fs.FileSize(fd);
  fs.Close(fd);
  return size;
}

bool CanCreateFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return ::unlink(fileName.c_str()) == 0;
}

bool CanOpenForWrite(const std::string& fileName) {
  if (fileName.empty()) return false;
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Locks are our form of "not shared": a file that another handle holds a
  // lock on (the writer's store, a spool file being written) is in use.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  const bool free = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
  ::close(fd);
  return free;
}

bool ForceFileDirectory(const std::string& fileName) {
  std::string dir = DirectoryPart(fileName);
  if (dir.size() < 2) return true;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

bool FreeSpaceOfPath(const std::string& path, int64_t& freeBytes) {
  if (path.empty()) return false;
  std::string probe = path;
  struct statvfs vfs {};
  // A file or directory that is still to be created lies on its parent's file system.
  while (::statvfs(probe.c_str(), &vfs) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    const std::size_t slash = probe.rfind('/');
    if (slash == std::string::npos)
      probe.assign(1, '.');
    else if (slash == 0)
      probe.assign(1, '/');
    else
      probe.resize(slash);
    if (probe == "." || probe == "/") {
      if (::statvfs(probe.c_str(), &vfs) != 0) return false;
      break;
    }
  }
  const unsigned long long bytes =
      static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
  const auto cap = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
  freeBytes = static_cast<int64_t>(bytes > cap ? cap : bytes);
  return true;
}

bool AppendLineToFile(const std::string& fileName, std::string_view line) {
  // Without O_NONBLOCK a FIFO that nobody reads would hold the open for
  // good; so it fails at once, while a log piped to a reader still works.
  const int fd =
      ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string record(line);
  record += CRLF;
  // One write: concurrent appenders never interleave inside a line.
  ssize_t n;
  do {
    n = ::write(fd, record.data(), record.size());
  } while (n < 0 && errno == EINTR);
  const bool ok = n == static_cast<ssize_t>(record.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace quorin
