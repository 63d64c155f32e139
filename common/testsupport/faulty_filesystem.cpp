/*
 * Wraps each PosixFileSystem call with Check, which logs the operation and path, lets BeforeCall
 * see the call, and returns an errno taken from the first matching fault set by FailOn. Calls on a
 * descriptor are matched by the path it was opened with, kept in open_ from Open until Close. A
 * rename is matched on both names joined by a newline. A single mutex guards the faults, the call
 * log and the descriptor map, so the test thread and a store's fill thread can share one instance.
 */
#include "common/testsupport/faulty_filesystem.h"

#include <cerrno>

namespace quorin::testing {

void FaultyFileSystem::FailOn(Op op, const std::string& pathPart, int err, int count, int pass) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(Fault{op, pathPart, err, count, pass});
}

void FaultyFileSystem::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

// Counts from the log that Check keeps. Check records a call before any fault applies, so failed
// calls count too. pathPart is a substring match.
int FaultyFileSystem::Calls(Op op, const std::string& pathPart) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& [o, path] : calls_)
    if (o == op && path.find(pathPart) != std::string::npos) ++n;
  return n;
}

std::vector<std::string> FaultyFileSystem::OpenFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> files;
  for (const auto& [fd, path] : open_) files.push_back(path);
  return files;
}

std::string FaultyFileSystem::PathOf(int fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = open_.find(fd);
  return it == open_.end() ? std::string() : it->second;
}

// BeforeCall runs before the lock is taken, so it may itself call FailOn, Calls or ClearFaults
// without deadlock. Faults are tried in the order they were added. A matching fault spends its
// passes first, and each pass hands the call on to the later faults. Example: FailOn(Pwrite,
// "log", EIO, 1, 2) lets the first two writes through, fails the third with EIO, then stays silent
// because its count reached 0. A count of -1 is never decremented, so every later match fails.
int FaultyFileSystem::Check(Op op, const std::string& path) {
  if (BeforeCall) BeforeCall(op, path);
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.emplace_back(op, path);
  for (Fault& f : faults_) {
    if (f.op != op || path.find(f.pathPart) == std::string::npos) continue;
    if (f.pass > 0) {
      --f.pass;
      continue;
    }
    if (f.count == 0) continue;
    if (f.count > 0) --f.count;
    return f.err;
  }
  return 0;
}

// Each call fails like the system call would: -1 (or the error number where
// the call returns it) with errno set.
#define QUORIN_FAIL_IF(op, path)         \
  if (const int err = Check(op, path)) { \
    errno = err;                         \
    return -1;                           \
  }

int FaultyFileSystem::Open(const std::string& path, int flags, int mode) {
  QUORIN_FAIL_IF(Op::Open, path);
  // Only a successful open is entered in open_. An open failed by a fault never reaches the real
  // call.
  const int fd = PosixFileSystem::Open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_[fd] = path;
  }
  return fd;
}

int FaultyFileSystem::Close(int fd) {
  // The path is read, and the descriptor dropped from open_, before the fault check. OpenFiles
  // therefore no longer lists it whether or not the close is made to fail.
  const std::string path = PathOf(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(fd);
  }
  // A failed close still releases the descriptor, as on Linux.
  const int err = Check(Op::Close, path);
  const int result = PosixFileSystem::Close(fd);
  if (err != 0) {
    errno = err;
    return -1;
  }
  return result;
}

ssize_t FaultyFileSystem::Pread(int fd, void* buffer, std::size_t count, int64_t offset) {
  QUORIN_FAIL_IF(Op::Pread, PathOf(fd));
  return PosixFileSystem::Pread(fd, buffer, count, offset);
}

ssize_t FaultyFileSystem::Pwrite(int fd, const void* buffer, std::size_t count, int64_t offset) {
  QUORIN_FAIL_IF(Op::Pwrite, PathOf(fd));
  return PosixFileSystem::Pwrite(fd, buffer, count, offset);
}

int FaultyFileSystem::Fsync(int fd) {
  QUORIN_FAIL_IF(Op::Fsync, PathOf(fd));
  return PosixFileSystem::Fsync(fd);
}

int FaultyFileSystem::StartWriteback(int fd, int64_t offset, int64_t length) {
  QUORIN_FAIL_IF(Op::StartWriteback, PathOf(fd));
  return PosixFileSystem::StartWriteback(fd, offset, length);
}

int FaultyFileSystem::LockRange(int fd, short type, int64_t offset, int64_t length) {
  QUORIN_FAIL_IF(Op::LockRange, PathOf(fd));
  return PosixFileSystem::LockRange(fd, type, offset, length);
}

int FaultyFileSystem::Flock(int fd, int operation) {
  QUORIN_FAIL_IF(Op::Flock, PathOf(fd));
  return PosixFileSystem::Flock(fd, operation);
}

int64_t FaultyFileSystem::FileSize(int fd) {
  QUORIN_FAIL_IF(Op::FileSize, PathOf(fd));
  return PosixFileSystem::FileSize(fd);
}

int FaultyFileSystem::Allocate(int fd, int64_t length) {
  // Here a fault's error number is returned directly as the result, not -1 with errno, so the
  // macro is not used.
  if (const int err = Check(Op::Allocate, PathOf(fd))) return err;
  return PosixFileSystem::Allocate(fd, length);
}

int FaultyFileSystem::Truncate(int fd, int64_t length) {
  QUORIN_FAIL_IF(Op::Truncate, PathOf(fd));
  return PosixFileSystem::Truncate(fd, length);
}

int FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  // Both names go into the matched string, separated by a newline, so a fault's pathPart can pick
  // out either the source or the target.
  QUORIN_FAIL_IF(Op::Rename, from + "\n" + to);
  return PosixFileSystem::Rename(from, to);
}

int FaultyFileSystem::Unlink(const std::string& path) {
  QUORIN_FAIL_IF(Op::Unlink, path);
  return PosixFileSystem::Unlink(path);
}

int FaultyFileSystem::MakeDir(const std::string& path, int mode) {
  QUORIN_FAIL_IF(Op::MakeDir, path);
  return PosixFileSystem::MakeDir(path, mode);
}

int FaultyFileSystem::RemoveDir(const std::string& path) {
  QUORIN_FAIL_IF(Op::RemoveDir, path);
  return PosixFileSystem::RemoveDir(path);
}

int FaultyFileSystem::Stat(const std::string& path, struct stat* st) {
  QUORIN_FAIL_IF(Op::Stat, path);
  return PosixFileSystem::Stat(path, st);
}

#undef QUORIN_FAIL_IF

}  // namespace quorin::testing
