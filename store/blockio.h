// Positioned block transfers on an open file, optionally under a byte-range
// lock. Locks are open-file-description locks (F_OFD_SETLK): a read takes a
// shared lock, a write an exclusive one, held for the one transfer only. A
// refused lock is retried 1 ms apart, at most 101 tries in all; any other
// failure ends at once. Nothing throws: every failure is a false result.
//
// Linux locks are advisory, so an unlocked transfer never fails because
// another handle holds a lock on the range.
//
// Thread-safe as far as the handle is: transfers do not use the file position.
#pragma once

#include <cstdint>

#include "common/filesystem.h"

namespace quorin {

enum class SeekMethod { FromStart, FromCurrent, FromEnd };

inline constexpr int kLockTries = 101;
inline constexpr int kLockRetryMillis = 1;

// True only when Count bytes were read at Offset and, with UseLock, the range
// was locked and unlocked again.
bool ReadBlockAt(FileSystem& fs, int handle, int count, void* buffer, bool useLock, int64_t offset);
// True only when Count bytes were written at Offset and, with UseLock, the
// range was locked and unlocked again.
bool WriteBlockAt(FileSystem& fs, int handle, int count, const void* buffer, bool useLock,
                  int64_t offset);

// Reads up to count bytes at offset under a read lock of that range, fewer
// where the file ends first; the number read, or -1 on failure.
int ReadUpToAt(FileSystem& fs, int handle, int count, void* buffer, int64_t offset);

// The new position as the system reports it, -1 on failure.
int64_t SeekHandle64(int handle, int64_t offset, SeekMethod method);
// The same on the real files, for callers that hold only a handle.
inline bool ReadBlockAt(int handle, int count, void* buffer, bool useLock, int64_t offset) {
  return ReadBlockAt(DefaultFileSystem(), handle, count, buffer, useLock, offset);
}
inline bool WriteBlockAt(int handle, int count, const void* buffer, bool useLock, int64_t offset) {
  return WriteBlockAt(DefaultFileSystem(), handle, count, buffer, useLock, offset);
}
// Size of the open file, -1 when the system cannot tell.
int64_t FileSizeOfHandle(FileSystem& fs, int handle);

// One non-blocking attempt at an OFD lock of the range: F_RDLCK, F_WRLCK or
// F_UNLCK. Returns 0 or the errno; EAGAIN/EACCES mean another handle holds it.
int TryLockRange(FileSystem& fs, int handle, short type, int64_t offset, int64_t length);
inline int TryLockRange(int handle, short type, int64_t offset, int64_t length) {
  return TryLockRange(DefaultFileSystem(), handle, type, offset, length);
}

}  // namespace quorin
