#include "common/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorin {

std::string SystemErrorText(int err) {
  return std::strerror(err);
}

bool ReadWholeFile(const std::string& path, std::string& data, std::string& errorText) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errorText = "Unable to open " + path + ": " + SystemErrorText(errno);
    return false;
  }
  data.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      errorText = "Unable to read " + path + ": " + SystemErrorText(errno);
      ::close(fd);
      return false;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

namespace {

// Writes data to the hidden temporary name beside path and flushes it.
bool WriteTempBeside(const std::string& path, std::string_view data, std::string& temp,
                     std::string& errorText) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  temp = dir + "." + name + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    errorText = "Unable to create " + temp + ": " + SystemErrorText(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errorText = "Unable to write " + temp + ": " + SystemErrorText(err);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    errorText = "Unable to write " + temp + ": " + SystemErrorText(err);
    return false;
  }
  return true;
}

void SyncDirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& errorText) {
  std::string temp;
  if (!WriteTempBeside(path, data, temp, errorText)) return false;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    errorText = "Unable to replace " + path + ": " + SystemErrorText(err);
    return false;
  }
  SyncDirectoryOf(path);
  return true;
}

bool WriteNewFileAtomic(const std::string& path, std::string_view data, bool& exists,
                        std::string& errorText) {
  exists = false;
  std::string temp;
  if (!WriteTempBeside(path, data, temp, errorText)) return false;
  // A link, unlike a rename, fails when the name is taken.
  const bool linked = ::link(temp.c_str(), path.c_str()) == 0;
  const int err = errno;
  ::unlink(temp.c_str());
  if (!linked) {
    exists = err == EEXIST;
    errorText = "Unable to create " + path + ": " + SystemErrorText(err);
    return false;
  }
  SyncDirectoryOf(path);
  return true;
}

}  // namespace quorin
