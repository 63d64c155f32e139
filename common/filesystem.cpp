/*
 * Implements the POSIX layer as thin calls straight to the system. Each method returns what its
 * system call returns and leaves errno as that call set it, so a wrapped layer in tests can stand
 * in one for one. Only Open retries, looping while a signal interrupts the open; every other call
 * is made once. FileExists and OpenRegularFile work through whatever FileSystem they are given,
 * and DefaultFileSystem hands out one shared PosixFileSystem.
 */
#include "common/filesystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fileio.h"

namespace quorin {

int PosixFileSystem::Open(const std::string& path, int flags, int mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode);
    // EINTR means a signal cut the open short before it took effect, so opening again is the same
    // request; any other failure returns -1 with errno kept for the caller.
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int PosixFileSystem::Close(int fd) {
  return ::close(fd);
}

ssize_t PosixFileSystem::Pread(int fd, void* buffer, std::size_t count, int64_t offset) {
  return ::pread(fd, buffer, count, offset);
}

ssize_t PosixFileSystem::Pwrite(int fd, const void* buffer, std::size_t count, int64_t offset) {
  return ::pwrite(fd, buffer, count, offset);
}

int PosixFileSystem::Fsync(int fd) {
  return ::fsync(fd);
}

int PosixFileSystem::StartWriteback(int fd, int64_t offset, int64_t length) {
  // SYNC_FILE_RANGE_WRITE only queues the dirty pages of the range for writing; a length of 0
  // reaches to the end of the file.
  return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

int PosixFileSystem::LockRange(int fd, short type, int64_t offset, int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  // Open-file-description locks require l_pid to be 0, or fcntl fails with EINVAL; a length of 0
  // covers the range up to the end of the file and beyond.
  lock.l_pid = 0;
  return ::fcntl(fd, F_OFD_SETLK, &lock);
}

int PosixFileSystem::Flock(int fd, int operation) {
  return ::flock(fd, operation);
}

int64_t PosixFileSystem::FileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

int PosixFileSystem::Allocate(int fd, int64_t length) {
  // Starts at offset 0, so length is the whole size the file must reach; posix_fallocate never
  // shrinks a file.
  return ::posix_fallocate(fd, 0, length);
}

int PosixFileSystem::Truncate(int fd, int64_t length) {
  return ::ftruncate(fd, length);
}

int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

int PosixFileSystem::Unlink(const std::string& path) {
  return ::unlink(path.c_str());
}

int PosixFileSystem::MakeDir(const std::string& path, int mode) {
  return ::mkdir(path.c_str(), mode);
}

int PosixFileSystem::RemoveDir(const std::string& path) {
  return ::rmdir(path.c_str());
}

int PosixFileSystem::Stat(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st);
}

bool FileExists(FileSystem& fs, const std::string& path) {
  struct stat st {};
  return fs.Stat(path, &st) == 0;
}

int OpenRegularFile(FileSystem& fs, const std::string& path, int flags, std::string& whyNot) {
  // O_NONBLOCK makes no difference to a regular file; a FIFO without a
  // writer would otherwise hold the open for good.
  const int fd = fs.Open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    // Read at once, before any other call can change errno.
    whyNot = SystemErrorText(errno);
    return -1;
  }
  struct stat st {};
  // Checked on the open descriptor rather than the name, so the type tested is that of what was
  // actually opened, even if the name is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    whyNot = kNotRegularFileText;
    fs.Close(fd);
    return -1;
  }
  return fd;
}

FileSystem& DefaultFileSystem() {
  // A function-local static, built on first use (thread-safe since C++11) and alive until the
  // program exits.
  static PosixFileSystem posix;
  return posix;
}

}  // namespace quorin
