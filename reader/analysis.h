// Counting which lines repeat: a key cut out of each line by up to three
// column ranges (or the word at a column), counted over a stretch of the
// store that a worker thread walks backwards, and over the lines the reader
// receives meanwhile. The result is the keys by descending count, each with
// the times of its occurrences.
//
// Threads: TTTList may be used from any thread; its data is guarded by one
// lock. Its scan thread (TTTListThread) reads the store by its own
// descriptor, the records near the writer's front under their lock, and
// never counts a record the writer wrote after the scan began (those are
// the live count's), nor a torn one. The records the writer wrote over
// before the scan got to them are counted as left out.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/basethread.h"
#include "common/datetime.h"
#include "common/line.h"
#include "common/thread_annotations.h"

namespace quorin {

inline constexpr int kKeyParts = 3;
inline constexpr int kMaxKeys = 99999;
inline constexpr int kMaxOccurrences = 99999;
inline constexpr int kMaxResultRows = 201;
inline constexpr char kKeySeparator = '\xA4';  // the character with code 164
inline constexpr int kGraphColumns = 5000;     // a graph has columns 0..5000

// Key parts: 1-based positions; a part whose position is below 1 is not
// used; a length below 1 takes the word at the position.
struct TKeyDef {
  std::array<int32_t, kKeyParts> KeyPos{};
  std::array<int32_t, kKeyParts> KeyLen{};
  bool operator==(const TKeyDef&) const = default;
};

// "p1;l1;p2;l2;p3;l3;" and back; a field that is no whole number is 0.
std::string AnalyzeDefText(const TKeyDef& def);
TKeyDef ParseAnalyzeDef(std::string_view text);

// The key parts of a line; false (no key) when parts 1 and 2 are both empty.
bool BuildKey(const TKeyDef& def, std::string_view text, std::array<std::string, kKeyParts>& parts,
              std::string& key);

// Scopes of the analysis window: index 0..11 to hours.
inline constexpr std::array<int, 12> kScopeHours = {1,   2,   6,    12,   24,   168,
                                                    336, 672, 1344, 2016, 4032, 8064};
inline constexpr std::array<const char*, 12> kScopeNames = {
    "1 hour",  "2 hours", "6 hours",  "12 hours", "1 day",    "1 week",
    "2 weeks", "1 month", "2 months", "3 months", "6 months", "1 year"};

struct TOccurrence {
  int32_t RecNo = 0;
  TDateTime DateTime = 0;
};

struct TTTTagDetails {
  std::array<std::string, kKeyParts> Part;  // as first seen
  std::vector<TOccurrence> Occurrences;
  bool Overflow = false;

  void AddOccurrence(int32_t recNo, TDateTime dateTime);
  std::string PartsText(std::string_view separator) const;
  // Newest first.
  void SortByTime();
};

// One row of the result: the used parts, the count text.
struct TResultRow {
  std::string Key;  // to find the details again
  std::vector<std::string> Parts;
  std::string CountText;  // the number, or ">99999"
};

// What a scan walks: the store's data and pointer files and its figures at
// the start.
struct TScanRequest {
  std::string DatFileName;
  std::string PekFileName;
  int RecordSize = 0;
  int64_t RecordCount = 0;
  int64_t StartRecNo = 0;  // the newest record the reader has received
  TDateTime FromTime = 0;
  TDateTime ToTime = 0;
};

class TTTList;

class TTTListThread : public TBaseThread {
 public:
  explicit TTTListThread(TTTList& owner);
  ~TTTListThread() override;
  std::atomic<bool> Running{false};
  std::atomic<bool> StopRequested{false};
  std::atomic<int64_t> Added{0};
  // Records of the scan's stretch the writer wrote over before they were read.
  std::atomic<int64_t> LeftOut{0};

 protected:
  void DoWork() override;

 private:
  friend class TTTList;
  void ScanStore(const TScanRequest& request);
  void CountRange(const TScanRequest& request, int64_t first, int64_t count);
  void Throttle();

  TTTList& owner_;
  TMutex mutex_;
  TScanRequest request_ GUARDED_BY(mutex_);
  bool scanPending_ GUARDED_BY(mutex_) = false;
  // Records the reader passed over unread while following: counted here.
  std::deque<std::pair<TScanRequest, std::pair<int64_t, int64_t>>> ranges_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point workingSince_;
};

class TTTList {
 public:
  TTTList();
  ~TTTList();
  TTTList(const TTTList&) = delete;
  TTTList& operator=(const TTTList&) = delete;

  void SetKeyDef(const TKeyDef& def);
  TKeyDef KeyDef() const;
  void Clear();
  // Nothing while a scan runs.
  void StartScan(const TScanRequest& request);
  // Ends a running scan and waits for its end.
  void StopScan();
  // Records the reader passed over while following, counted by the thread.
  void CountPassedOver(const TScanRequest& store, int64_t first, int64_t count);
  bool Running() const { return thread_->Running.load(); }
  int64_t RecordsAdded() const { return thread_->Added.load(); }
  int64_t RecordsLeftOut() const { return thread_->LeftOut.load(); }
  std::string StateText() const { return Running() ? "Running" : "Idle"; }

  // A line of the store (scan) or one the reader received (live).
  void AddLine(const TQuorRec& rec);
  void AddLines(const TQuorRec* recs, std::size_t count);

  // The keys by descending count, then key: those of the first maxKeys
  // with at least minCount occurrences.
  std::vector<TResultRow> Result(int minCount, int maxKeys = kMaxResultRows);
  // A copy of a key's details, occurrences newest first; false when the key
  // is gone (cleared meanwhile).
  bool DetailsOf(const std::string& key, TTTTagDetails& details) const;
  int KeyCount() const;

 private:
  // One distinct key. Its text lies in keyText_: the upper-cased key, then
  // the key as first spelt (parts joined by the separator, cut apart again by
  // the parts' lengths, since a part may hold the separator's character).
  struct TKeyEntry {
    std::size_t Text = 0;
    uint32_t Length = 0;
    std::array<uint32_t, 2> PartLength{};
    uint32_t Count = 0;     // occurrences stored
    uint32_t Newest = 0;    // the last one stored, kNoOccurrence before the first
    bool Overflow = false;  // more came after Count reached the limit
  };
  // An occurrence in the shared pool, linked to its key's one before.
  struct TOccurrenceLink {
    int32_t RecNo;
    uint32_t Previous;
    TDateTime DateTime;
  };
  // A slot of the open-addressing index: the key's hash bits above those
  // that chose the slot, and its index + 1 (0: empty).
  struct TSlot {
    uint32_t Tag = 0;
    uint32_t Key = 0;
  };
  static constexpr uint32_t kNoOccurrence = UINT32_MAX;
  static constexpr int kPoolChunkBits = 16;
  // At most 39% full, so a probe mostly ends at its first slot.
  static constexpr std::size_t kIndexSlots = std::size_t{1} << 18;
  static_assert(kIndexSlots >= 2.5 * kMaxKeys);

  void AddOccurrence(int32_t recNo, const std::array<std::string, kKeyParts>& parts,
                     const std::string& key, TDateTime dateTime) REQUIRES(lock_);
  // The index of the key whose upper-cased text is folded, -1 when there is
  // none; slot is where it is or would go.
  int64_t FindKey(std::string_view folded, uint64_t hash, std::size_t& slot) const REQUIRES(lock_);
  std::string_view SpeltKey(const TKeyEntry& e) const REQUIRES(lock_);
  TOccurrenceLink& Link(uint32_t i) const REQUIRES(lock_) {
    return pool_[i >> kPoolChunkBits][i & ((1u << kPoolChunkBits) - 1)];
  }

  mutable TMutex lock_;
  TKeyDef def_ GUARDED_BY(lock_);
  // The key of the line being counted, its parts and its upper-cased form.
  std::array<std::string, kKeyParts> part_ GUARDED_BY(lock_);
  std::string key_ GUARDED_BY(lock_);
  std::string folded_ GUARDED_BY(lock_);
  // The keys in first-appearance order, their texts, the index over their
  // upper-cased texts, and every key's occurrences in one pool of chunks
  // (never moved as it grows).
  std::vector<TKeyEntry> keys_ GUARDED_BY(lock_);
  std::string keyText_ GUARDED_BY(lock_);
  std::vector<TSlot> index_ GUARDED_BY(lock_);
  std::vector<std::unique_ptr<TOccurrenceLink[]>> pool_ GUARDED_BY(lock_);
  uint32_t pooled_ GUARDED_BY(lock_) = 0;
  std::unique_ptr<TTTListThread> thread_;
};

// The graph's columns 0..W (W the width, at most 5000) scaled to height
// from occurrence times given newest first.
std::vector<int> BuildGraph(const std::vector<TDateTime>& newestFirst, int width, int height);

// The result rows as the window shows them: a text file of ";"-separated
// fields (quoted where they hold ";" or '"'), CR LF lines; or a workbook
// with one sheet "Analyze" of text cells. Written under a temporary name and
// renamed; false with the reason.
std::string ResultCsvText(const std::vector<std::vector<std::string>>& rows);
bool WriteResultCsv(const std::string& path, const std::vector<std::vector<std::string>>& rows,
                    std::string& errorText);
bool WriteResultWorkbook(const std::string& path, const std::vector<std::vector<std::string>>& rows,
                         std::string& errorText);

}  // namespace quorin
