/*
 * Moves whole blocks at a given file offset without touching the file position. ReadBlockAt,
 * ReadUpToAt and WriteBlockAt all go through TransferAt, which can lock the range, then loops
 * pread or pwrite until all bytes are moved, then unlocks the range again. Lock attempts go
 * through TryLockRange, which LockWithRetry repeats while another handle holds the range.
 */
#include "store/blockio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace quorin {
namespace {

bool IsLockConflict(int err) {
  return err == EAGAIN || err == EACCES;
}

// A lock held elsewhere is retried up to kLockTries attempts, with kLockRetryMillis of sleep
// between them and none after the last; any other error gives up at once.
bool LockWithRetry(FileSystem& fs, int handle, short type, int64_t offset, int64_t length) {
  for (int attempt = 1;; ++attempt) {
    const int err = TryLockRange(fs, handle, type, offset, length);
    if (err == 0) return true;
    if (!IsLockConflict(err) || attempt >= kLockTries) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMillis));
  }
}

// The bytes moved, or -1 on failure; with endOk a transfer that meets the
// file's end stops there, otherwise that too is a failure.
template <typename Transfer>
int64_t TransferAt(FileSystem& fs, int handle, int count, bool useLock, int64_t offset,
                   short lockType, bool endOk, Transfer transfer) {
  // Bad arguments fail before any lock is taken.
  if (handle < 0 || count < 0 || offset < 0) return -1;
  // A count of 0 takes no lock, moves nothing and returns 0.
  if (useLock && count > 0 && !LockWithRetry(fs, handle, lockType, offset, count)) return -1;
  std::size_t done = 0;
  bool good = true;
  while (done < static_cast<std::size_t>(count)) {
    const ssize_t n = transfer(done);
    // An interrupted call retries the same remaining bytes.
    if (n < 0 && errno == EINTR) continue;
    // A read that returns 0 has met the end of the file. With endOk, the bytes read so far are the
    // result; for writes, which pass endOk false, it is a failure.
    if (n == 0 && endOk) break;
    if (n <= 0) {
      good = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The range is unlocked even after a failed transfer; a failed unlock fails the whole call.
  if (useLock && count > 0 && TryLockRange(fs, handle, F_UNLCK, offset, count) != 0) good = false;
  return good ? static_cast<int64_t>(done) : -1;
}

int64_t ReadRange(FileSystem& fs, int handle, int count, void* buffer, bool useLock, int64_t offset,
                  bool endOk) {
  char* p = static_cast<char*>(buffer);
  return TransferAt(fs, handle, count, useLock, offset, F_RDLCK, endOk, [&](std::size_t done) {
    return fs.Pread(handle, p + done, static_cast<std::size_t>(count) - done,
                    offset + static_cast<int64_t>(done));
  });
}

}  // namespace

int TryLockRange(FileSystem& fs, int handle, short type, int64_t offset, int64_t length) {
  for (;;) {
    if (fs.LockRange(handle, type, offset, length) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool ReadBlockAt(FileSystem& fs, int handle, int count, void* buffer, bool useLock,
                 int64_t offset) {
  return ReadRange(fs, handle, count, buffer, useLock, offset, false) >= 0;
}

int ReadUpToAt(FileSystem& fs, int handle, int count, void* buffer, int64_t offset) {
  // The result fits in int because done never exceeds count.
  return static_cast<int>(ReadRange(fs, handle, count, buffer, true, offset, true));
}

bool WriteBlockAt(FileSystem& fs, int handle, int count, const void* buffer, bool useLock,
                  int64_t offset) {
  const char* p = static_cast<const char*>(buffer);
  return TransferAt(fs, handle, count, useLock, offset, F_WRLCK, false, [&](std::size_t done) {
           return fs.Pwrite(handle, p + done, static_cast<std::size_t>(count) - done,
                            offset + static_cast<int64_t>(done));
         }) >= 0;
}

int64_t SeekHandle64(int handle, int64_t offset, SeekMethod method) {
  const int whence = method == SeekMethod::FromStart     ? SEEK_SET
                     : method == SeekMethod::FromCurrent ? SEEK_CUR
                                                         : SEEK_END;
  return ::lseek(handle, offset, whence);
}

int64_t FileSizeOfHandle(FileSystem& fs, int handle) {
  return fs.FileSize(handle);
}

}  // namespace quorin
