// What the reader needs of a channel's store beyond following it: a read
// position of its own, distances in the ring, single records read under the
// lock, finding a record by its time. Works on the store's read-only face.
//
// Ring terms: records 0 .. RecordCount - 1; the newest is CurrentIndex, the
// oldest the one after it. Every count and distance is guarded, so a ring of
// one record, or a store that is not open (RecordCount 0), gives 0 instead of
// dividing by zero.
//
// Threads: the thread that owns the store (the reader's user-interface thread).
#pragma once

#include <cstdint>
#include <vector>

#include "common/line.h"
#include "store/quorin_view.h"

namespace quorin {

class TReaderStore {
 public:
  explicit TReaderStore(TQuorinView& store) : store_(store) {}

  TQuorinView& Store() { return store_; }
  const TQuorinView& Store() const { return store_; }
  bool IsOpen() const { return store_.IsOpen() && store_.RecordCount() > 0; }
  int64_t RecordCount() const { return store_.RecordCount(); }
  int RecordSize() const { return store_.RecordSize(); }
  int64_t CurrentIndex() const { return store_.CurrentIndex(); }
  int64_t ReadIndex() const { return store_.ReadIndex(); }

  // n reduced into 0 .. RecordCount - 1 (negative numbers counted from the
  // end); 0 without records.
  int64_t WrapRecordIndex(int64_t n) const;
  void SetReadPosition(int64_t n) { store_.SetReadIndex(WrapRecordIndex(n)); }
  // Records after the read position up to the newest: 0 .. RecordCount - 1.
  int64_t RecordsBehindNewest() const;
  // Records from the oldest up to and including the read position:
  // 1 .. RecordCount (RecordCount when the read position is the newest).
  int64_t RecordsFromNewest() const;
  // Records from b forward to a, both included.
  int64_t RecordSpan(int64_t a, int64_t b) const;

  // Decodes record bytes into the entry's line, Used := 1; RecNo is kept.
  // Returns the blink flag.
  bool RecordToQuorRec(const char* record, TQuorRec& entry) const;
  // Record n, under the byte-range lock unless told otherwise, into the
  // buffer (sized here to the store's record size); false when closed, n is
  // outside the ring or the read failed.
  bool ReadRecordLocked(std::vector<char>& buffer, int64_t n, bool useLock = true);
  // Records n .. n + count - 1, none past the ring's end, in one read under
  // one lock of their range; false as above, and when they do not fit one
  // read.
  bool ReadRecordsLocked(std::vector<char>& buffer, int64_t n, int64_t count, bool useLock = true);
  // Record n into the entry (RecNo := n); the entry is unchanged on failure.
  // Used is left as it was.
  bool ReadQuorRec(TQuorRec& entry, int64_t n, bool useLock = true);
  // The first record whose time is later than target, searched by bisection
  // from the oldest to the newest record (times rising): the oldest when all
  // are later, the newest when none is. Reads 8 bytes per step, unlocked.
  void FindRecordByTime(TDateTime target, int64_t& recNo, TDateTime& foundTime);
  // The oldest record's number and time; false (time 0) when it cannot be read.
  bool ReadOldestRecord(int64_t& recNo, TDateTime& time);
  // Copies sourceSize bytes and clears the copy's last two bytes (colour
  // group and bits of the source's layout). The target holds targetSize
  // bytes; a smaller target takes what fits and ends in two zero bytes.
  static void ConvertRecord(int sourceSize, int targetSize, const char* source, char* target);

 private:
  TDateTime TimeAt(int64_t recNo);
  int64_t RingMidpoint(int64_t lo, int64_t hi) const;

  TQuorinView& store_;
};

}  // namespace quorin
