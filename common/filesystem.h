// The file operations of the store and of the atomic whole-file write, behind
// one small interface so that tests can wrap it and make any step fail.
// Each call has the meaning and the result convention of the system call it
// is named after: -1 (or, for Allocate, the error number) on failure with
// errno set, so callers read the same way with the real or a wrapped layer.
//
// Threads: the POSIX layer holds no state and may be used from any thread;
// a wrapper says what it allows.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quorin {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const std::string& path, int flags, int mode) = 0;
  virtual int Close(int fd) = 0;
  virtual ssize_t Pread(int fd, void* buffer, std::size_t count, int64_t offset) = 0;
  virtual ssize_t Pwrite(int fd, const void* buffer, std::size_t count, int64_t offset) = 0;
  virtual int Fsync(int fd) = 0;
  // Starts writing the range back to the disk without waiting, as
  // sync_file_range(SYNC_FILE_RANGE_WRITE): a long write then overlaps its
  // own flush. Promises nothing; Fsync still does.
  virtual int StartWriteback(int fd, int64_t offset, int64_t length) = 0;
  // An open-file-description lock (F_OFD_SETLK) of the range, one attempt.
  virtual int LockRange(int fd, short type, int64_t offset, int64_t length) = 0;
  // An advisory whole-file lock (flock), one attempt.
  virtual int Flock(int fd, int operation) = 0;
  // Size of the open file, -1 when the system cannot tell.
  virtual int64_t FileSize(int fd) = 0;
  // 0 or the error number, as posix_fallocate.
  virtual int Allocate(int fd, int64_t length) = 0;
  virtual int Truncate(int fd, int64_t length) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int MakeDir(const std::string& path, int mode) = 0;
  virtual int RemoveDir(const std::string& path) = 0;
  virtual int Stat(const std::string& path, struct stat* st) = 0;
};

// The real files.
class PosixFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, int flags, int mode) override;
  int Close(int fd) override;
  ssize_t Pread(int fd, void* buffer, std::size_t count, int64_t offset) override;
  ssize_t Pwrite(int fd, const void* buffer, std::size_t count, int64_t offset) override;
  int Fsync(int fd) override;
  int StartWriteback(int fd, int64_t offset, int64_t length) override;
  int LockRange(int fd, short type, int64_t offset, int64_t length) override;
  int Flock(int fd, int operation) override;
  int64_t FileSize(int fd) override;
  int Allocate(int fd, int64_t length) override;
  int Truncate(int fd, int64_t length) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeDir(const std::string& path, int mode) override;
  int RemoveDir(const std::string& path) override;
  int Stat(const std::string& path, struct stat* st) override;
};

// Whether a file or directory of that name exists, asked through fs.
bool FileExists(FileSystem& fs, const std::string& path);

// Opens an existing file that must be a regular one (O_RDONLY or O_RDWR in
// flags) without ever waiting on what is none: a FIFO or a device put in
// its place is opened without blocking and refused. The descriptor, or -1
// with whyNot saying why ("not a regular file", or the system's text).
int OpenRegularFile(FileSystem& fs, const std::string& path, int flags, std::string& whyNot);
inline constexpr const char* kNotRegularFileText = "not a regular file";

// The one stateless POSIX layer, the default of every user.
FileSystem& DefaultFileSystem();

}  // namespace quorin
