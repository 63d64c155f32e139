// A file layer over the real files whose calls a test can make fail: by
// operation and a piece of the path, after a number of calls that pass.
// Crashes are simulated through BeforeCall, which sees every call first.
//
// Threads: any (a store's fill thread uses it beside the test's thread).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/filesystem.h"

namespace quorin::testing {

class FaultyFileSystem : public PosixFileSystem {
 public:
  enum class Op {
    Open,
    Close,
    Pread,
    Pwrite,
    Fsync,
    StartWriteback,
    LockRange,
    Flock,
    FileSize,
    Allocate,
    Truncate,
    Rename,
    Unlink,
    MakeDir,
    RemoveDir,
    Stat
  };

  // Calls of op on a path containing pathPart (for a rename either name; for
  // calls on a descriptor the path it was opened with) fail with err: the
  // first `pass` of them still go through, then `count` fail (-1: all).
  void FailOn(Op op, const std::string& pathPart, int err = EIO, int count = -1, int pass = 0);
  void ClearFaults();
  // Calls of op on a path containing pathPart so far, failed ones included.
  int Calls(Op op, const std::string& pathPart) const;
  // Descriptors opened through this layer and not closed yet.
  std::vector<std::string> OpenFiles() const;
  // Sees every call, with its path, before it is made or failed.
  std::function<void(Op op, const std::string& path)> BeforeCall;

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

 private:
  struct Fault {
    Op op;
    std::string pathPart;
    int err;
    int count;
    int pass;
  };
  // 0 when the call goes through, else the errno it fails with.
  int Check(Op op, const std::string& path);
  std::string PathOf(int fd) const;

  mutable std::mutex mutex_;
  std::vector<Fault> faults_;                      // guarded by mutex_
  std::vector<std::pair<Op, std::string>> calls_;  // guarded by mutex_
  std::map<int, std::string> open_;                // guarded by mutex_
};

}  // namespace quorin::testing
