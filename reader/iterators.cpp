/*
 * Walks a ring of fixed-size records stored in a file, forward or backward, one block at a time.
 * PrepareWalk checks the figures and sizes a single buffer. ReadRun fills that buffer with up to
 * perBlock consecutive records, using a second read when the run passes the ring's last record.
 * Each filled block goes to the block callback before the next one is read, and the record walkers
 * wrap that callback to hand out the block's records one by one with their numbers. Any nonzero
 * callback result ends the walk at once and is returned.
 */
#include "reader/iterators.h"

#include <algorithm>
#include <memory>

#include "store/blockio.h"
#include "store/store_format.h"

namespace quorin {

namespace {

// Records per block with a buffer for one block; 0 when the figures cannot
// describe a walk.
int64_t PrepareWalk(int64_t blockBytes, int64_t recordSize, int64_t recordCount, int64_t start,
                    int64_t count, std::unique_ptr<char[]>& buffer) {
  // Rejects sizes and counts beyond the store's limits, a start outside 0..recordCount-1 and a
  // count above the ring's size, so a walk covers at most one lap.
  if (recordSize < 1 || recordSize > kMaxRecordSize || recordCount < 1 ||
      recordCount > kMaxRecordCount || start < 0 || start >= recordCount || count < 0 ||
      count > recordCount)
    return 0;
  // The block size is capped at kMaxIterateBlockBytes, and a block smaller than one record gives
  // 0, which fails the walk. Example: blockBytes 4096 and recordSize 100 give 40 records per
  // block; with count 25 the buffer holds 25 records, 2500 bytes.
  const int64_t perBlock = std::min(blockBytes, kMaxIterateBlockBytes) / recordSize;
  // Every byte is read into before it is looked at: no need to clear it.
  if (perBlock >= 1)
    buffer = std::make_unique_for_overwrite<char[]>(
        static_cast<std::size_t>(std::min(perBlock, count) * recordSize));
  return perBlock;
}

bool ReadRecords(int handle, bool useLock, char* into, int64_t records, int64_t recordSize,
                 int64_t firstRecNo) {
  return ReadBlockAt(DefaultFileSystem(), handle, static_cast<int>(records * recordSize), into,
                     useLock, firstRecNo * recordSize);
}

// Reads chunk records from record first on, going on at record 0 past the
// end of the ring.
bool ReadRun(int handle, bool useLock, char* into, int64_t first, int64_t chunk, int64_t recordSize,
             int64_t recordCount) {
  if (first + chunk <= recordCount)
    return ReadRecords(handle, useLock, into, chunk, recordSize, first);
  // Example: recordCount 10, first 8, chunk 4 gives head 2, so records 8 and 9 fill the start of
  // the buffer and records 0 and 1 follow them.
  const int64_t head = recordCount - first;
  return ReadRecords(handle, useLock, into, head, recordSize, first) &&
         ReadRecords(handle, useLock, into + head * recordSize, chunk - head, recordSize, 0);
}

}  // namespace

int32_t IterateBlocksForward(int handle, bool useLock, int64_t blockBytes, int64_t recordSize,
                             int64_t recordCount, int64_t start, int64_t count,
                             const TBlockCallback& callback) {
  // A walk of no records ends before the figures are checked, so it reports done even for a start
  // outside the ring.
  if (count == 0) return kIterateDone;
  std::unique_ptr<char[]> buffer;
  const int64_t perBlock = PrepareWalk(blockBytes, recordSize, recordCount, start, count, buffer);
  if (perBlock < 1) return kIterateFailed;
  int64_t remaining = count;
  int64_t pos = start;
  while (remaining > 0) {
    const int64_t chunk = std::min(remaining, perBlock);
    const int64_t first = pos;
    if (!ReadRun(handle, useLock, buffer.get(), first, chunk, recordSize, recordCount))
      return kIterateFailed;
    // Example: recordCount 10, start 8, count 5, 4 per block: the first block holds 8, 9, 0, 1 and
    // pos becomes 12 % 10 = 2 for the one-record block that follows.
    pos = (pos + chunk) % recordCount;
    remaining -= chunk;
    const int32_t r = callback(buffer.get(), first, chunk);
    if (r != 0) return r;
  }
  return kIterateDone;
}

int32_t IterateBlocksBackward(int handle, bool useLock, int64_t blockBytes, int64_t recordSize,
                              int64_t recordCount, int64_t start, int64_t count,
                              const TBlockCallback& callback) {
  if (count == 0) return kIterateDone;
  std::unique_ptr<char[]> buffer;
  const int64_t perBlock = PrepareWalk(blockBytes, recordSize, recordCount, start, count, buffer);
  if (perBlock < 1) return kIterateFailed;
  int64_t remaining = count;
  int64_t top = start;
  while (remaining > 0) {
    const int64_t chunk = std::min(remaining, perBlock);
    // Example: recordCount 10, start 1, count 5, 4 per block: low is -2, so the block starts at
    // record 8 and holds 8, 9, 0, 1; top becomes 7, and the next block is record 7 alone.
    const int64_t low = top - chunk + 1;
    // The record number of the buffer's first record.
    const int64_t firstRecNo = low >= 0 ? low : recordCount + low;
    if (!ReadRun(handle, useLock, buffer.get(), firstRecNo, chunk, recordSize, recordCount))
      return kIterateFailed;
    top = firstRecNo == 0 ? recordCount - 1 : firstRecNo - 1;
    remaining -= chunk;
    const int32_t r = callback(buffer.get(), firstRecNo, chunk);
    if (r != 0) return r;
  }
  return kIterateDone;
}

int32_t IterateRecordsForward(int handle, bool useLock, int64_t blockBytes, int64_t recordSize,
                              int64_t recordCount, int64_t start, int64_t count,
                              const TRecordCallback& callback, int32_t userArg) {
  return IterateBlocksForward(handle, useLock, blockBytes, recordSize, recordCount, start, count,
                              [&](const char* block, int64_t first, int64_t records) -> int32_t {
                                for (int64_t j = 0; j < records; ++j) {
                                  // Record numbers wrap with %, so a block read across the ring's
                                  // end is numbered 8, 9, 0, 1.
                                  const int32_t r = callback(block + j * recordSize, userArg,
                                                             (first + j) % recordCount);
                                  if (r != 0) return r;
                                }
                                return 0;
                              });
}

int32_t IterateRecordsBackward(int handle, bool useLock, int64_t blockBytes, int64_t recordSize,
                               int64_t recordCount, int64_t start, int64_t count,
                               const TRecordCallback& callback, int32_t userArg) {
  return IterateBlocksBackward(handle, useLock, blockBytes, recordSize, recordCount, start, count,
                               [&](const char* block, int64_t first, int64_t records) -> int32_t {
                                 // Goes from the end of each block, because a block's last record
                                 // is the one nearest the walk's start; the block 8, 9, 0, 1 is
                                 // delivered as 1, 0, 9, 8.
                                 for (int64_t j = records - 1; j >= 0; --j) {
                                   const int32_t r = callback(block + j * recordSize, userArg,
                                                              (first + j) % recordCount);
                                   if (r != 0) return r;
                                 }
                                 return 0;
                               });
}

}  // namespace quorin
