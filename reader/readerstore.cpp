/*
 * Computes ring positions and distances from the store's record count, and reads single records or
 * runs of records for the reader. Each distance first passes both ends through WrapRecordIndex, so
 * any index, negative ones included, is reduced into the ring, and a store without records yields
 * 0. Record reads go through ReadRecordsLocked, which checks the range before reading bytes.
 * FindRecordByTime reads only the time field of each record it probes.
 */
#include "reader/readerstore.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "store/blockio.h"
#include "store/store_format.h"

namespace quorin {

int64_t TReaderStore::WrapRecordIndex(int64_t n) const {
  const int64_t count = store_.RecordCount();
  if (count <= 0) return 0;
  // C++ remainder keeps the dividend's sign, so with 10 records -3 stays -3 and is lifted to 7,
  // while 23 gives 3.
  const int64_t r = n % count;
  return r < 0 ? r + count : r;
}

int64_t TReaderStore::RecordsBehindNewest() const {
  if (store_.RecordCount() <= 0) return 0;
  const int64_t current = WrapRecordIndex(store_.CurrentIndex());
  const int64_t read = WrapRecordIndex(store_.ReadIndex());
  // With 10 records, current 2 and read 8 give 2 - 8 + 10 = 4 (records 9, 0, 1, 2).
  return current >= read ? current - read : current - read + store_.RecordCount();
}

int64_t TReaderStore::RecordsFromNewest() const {
  if (store_.RecordCount() <= 0) return 0;
  const int64_t current = WrapRecordIndex(store_.CurrentIndex());
  const int64_t read = WrapRecordIndex(store_.ReadIndex());
  // Equal positions give RecordCount, not 0; current 2 and read 8 give 6.
  return current < read ? read - current : read - current + store_.RecordCount();
}

int64_t TReaderStore::RecordSpan(int64_t a, int64_t b) const {
  if (store_.RecordCount() <= 0) return 0;
  a = WrapRecordIndex(a);
  b = WrapRecordIndex(b);
  // With 10 records, a 3 and b 8 give 3 - 8 + 1 + 10 = 6 (8, 9, 0, 1, 2, 3); a equal to b gives 1.
  return a >= b ? a - b + 1 : a - b + 1 + store_.RecordCount();
}

bool TReaderStore::RecordToQuorRec(const char* record, TQuorRec& entry) const {
  // Decoded straight into the entry: its text keeps the room it had.
  const int recordSize = store_.RecordSize();
  entry.Line.DateTime = RecordDateTime(record);
  entry.Line.Text.assign(RecordText(record, recordSize));
  entry.Line.ColorNo = RecordColorNo(record, recordSize);
  entry.Line.Blink = RecordBits(record, recordSize) & kBitsBlink;
  entry.Used = 1;
  return entry.Line.Blink != 0;
}

bool TReaderStore::ReadRecordLocked(std::vector<char>& buffer, int64_t n, bool useLock) {
  return ReadRecordsLocked(buffer, n, 1, useLock);
}

bool TReaderStore::ReadRecordsLocked(std::vector<char>& buffer, int64_t n, int64_t count,
                                     bool useLock) {
  const int64_t size = store_.RecordSize();
  // A run must end by RecordCount - 1, so it never wraps, and count * size must fit the int length
  // passed to ReadBlockAt.
  if (!IsOpen() || store_.DatHandle() < 0 || n < 0 || count < 1 ||
      count > store_.RecordCount() - n || count > std::numeric_limits<int>::max() / size)
    return false;
  buffer.resize(static_cast<std::size_t>(count * size));
  return ReadBlockAt(store_.Files(), store_.DatHandle(), static_cast<int>(count * size),
                     buffer.data(), useLock, RecordOffset(n, store_.RecordSize()));
}

bool TReaderStore::ReadQuorRec(TQuorRec& entry, int64_t n, bool useLock) {
  std::vector<char> buffer;
  if (!ReadRecordLocked(buffer, n, useLock)) return false;
  // The entry is touched only after the read succeeded; RecordToQuorRec sets Used, so the caller's
  // value is restored.
  const uint8_t used = entry.Used;
  RecordToQuorRec(buffer.data(), entry);
  entry.Used = used;
  entry.RecNo = n;
  return true;
}

TDateTime TReaderStore::TimeAt(int64_t recNo) {
  double time = 0;
  if (!ReadBlockAt(store_.Files(), store_.DatHandle(), kRecDateTimeSize, &time, false,
                   RecordOffset(recNo, store_.RecordSize()) + kRecDateTimeOffset))
    return 0;
  return time;
}

int64_t TReaderStore::RingMidpoint(int64_t lo, int64_t hi) const {
  if (hi >= lo) return lo + (hi - lo) / 2;
  // Wrapped interval: with 10 records, lo 8 and hi 3 are 5 steps apart, so the midpoint 8 + 2 = 10
  // wraps to 0.
  return WrapRecordIndex(lo + (store_.RecordCount() - lo + hi) / 2);
}

void TReaderStore::FindRecordByTime(TDateTime target, int64_t& recNo, TDateTime& foundTime) {
  recNo = 0;
  foundTime = 0;
  if (!IsOpen()) return;
  int64_t lo = WrapRecordIndex(store_.CurrentIndex() + 1);
  int64_t hi = WrapRecordIndex(store_.CurrentIndex());
  // Each step halves the ring distance from lo to hi; the loop is the
  // recursion of the bisection unrolled.
  while (lo != hi) {
    int64_t mid = RingMidpoint(lo, hi);
    if (target < TimeAt(mid)) {
      hi = mid;
    } else {
      // When lo and hi are adjacent the midpoint equals lo, so lo = mid would never advance;
      // stepping to hi ends the loop.
      if (WrapRecordIndex(hi - 1) == mid) mid = hi;
      lo = mid;
    }
  }
  recNo = lo;
  foundTime = TimeAt(recNo);
}

bool TReaderStore::ReadOldestRecord(int64_t& recNo, TDateTime& time) {
  recNo = WrapRecordIndex(store_.CurrentIndex() + 1);
  time = 0;
  std::vector<char> buffer;
  if (!ReadRecordLocked(buffer, recNo)) return false;
  time = RecordDateTime(buffer.data());
  return true;
}

void TReaderStore::ConvertRecord(int sourceSize, int targetSize, const char* source, char* target) {
  const int n = std::min(sourceSize, targetSize);
  if (n <= 0) return;
  std::memcpy(target, source, static_cast<std::size_t>(n));
  // With source 64 and target 48, 48 bytes are copied and bytes 46 and 47 cleared; target bytes
  // past the copied count stay as they were.
  for (int i = std::max(0, n - 2); i < n; ++i) target[i] = 0;
}

}  // namespace quorin
