// Walking a stretch of the ring data file forward or backward in blocks of
// whole records, one positioned read per block (two where it wraps), calling
// a function per record until it asks to stop. Runs on the calling thread;
// the handle must stay open for the walk.
#pragma once

#include <cstdint>
#include <functional>

namespace quorin {

// Called with the record's bytes inside the block buffer (valid only during
// the call), the caller's value and the record number; 0 goes on, any other
// value stops the walk and becomes its result.
using TRecordCallback = std::function<int32_t(const char* record, int32_t userArg, int64_t recNo)>;

inline constexpr int32_t kIterateDone = 0;
// A block could not be read, or the walk's figures cannot describe a ring
// (a block smaller than one record, a start outside the ring, ...): no
// record of the failing block is delivered.
inline constexpr int32_t kIterateFailed = 2;
inline constexpr int64_t kMaxIterateBlockBytes = 10000000;

// Called with each block as it was read: `records` whole records in ring
// order, record j of the block being record (firstRecNo + j) wrapped into the
// ring (valid only during the call); 0 goes on, any other value stops the
// walk and becomes its result.
using TBlockCallback =
    std::function<int32_t(const char* block, int64_t firstRecNo, int64_t records)>;

// The blocks of a walk from Start for Count records, Start's block first:
// going forward (a block's first record comes first) or backward (a block's
// last record is the one to come first). One read per block, two where it
// wraps round the ring's end.
int32_t IterateBlocksForward(int handle, bool useLock, int64_t blockBytes, int64_t recordSize,
                             int64_t recordCount, int64_t start, int64_t count,
                             const TBlockCallback& callback);
int32_t IterateBlocksBackward(int handle, bool useLock, int64_t blockBytes, int64_t recordSize,
                              int64_t recordCount, int64_t start, int64_t count,
                              const TBlockCallback& callback);

// Delivers Start, Start + 1, ... wrapping after RecordCount - 1 to 0.
int32_t IterateRecordsForward(int handle, bool useLock, int64_t blockBytes, int64_t recordSize,
                              int64_t recordCount, int64_t start, int64_t count,
                              const TRecordCallback& callback, int32_t userArg);
// Delivers Start, Start - 1, ... wrapping after 0 to RecordCount - 1.
int32_t IterateRecordsBackward(int handle, bool useLock, int64_t blockBytes, int64_t recordSize,
                               int64_t recordCount, int64_t start, int64_t count,
                               const TRecordCallback& callback, int32_t userArg);

}  // namespace quorin
