#include "reader/analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <thread>

#include "common/convert.h"
#include "common/fileio.h"
#include "common/text.h"
#include "common/utils.h"
#include "reader/export.h"
#include "reader/iterators.h"
#include "store/blockio.h"
#include "store/quorin.h"
#include "store/store_format.h"

namespace quorin {

namespace {

constexpr int64_t kScanBlockBytes = 65536;
// The scan works at most this long before it yields for a fiftieth of it.
constexpr auto kWorkSlice = std::chrono::milliseconds(50);
constexpr auto kYield = std::chrono::milliseconds(1);

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// The blank-delimited word at or after 1-based position p: from inside a
// word the whole word, from a blank the next word.
std::string_view WordAtPosition(std::string_view s, int64_t p) {
  const auto len = static_cast<int64_t>(s.size());
  p = std::max<int64_t>(p, 1);
  if (p > len) return {};
  const auto blank = [&s](int64_t i) { return s[static_cast<std::size_t>(i - 1)] == ' '; };
  if (!blank(p)) {
    while (p > 1 && !blank(p - 1)) --p;
  } else {
    while (p < len && blank(p)) ++p;
    if (blank(p)) return {};
  }
  int64_t end = p;
  while (end <= len && !blank(end)) ++end;
  return s.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(end - p));
}

std::string_view TrimBlanksAndControls(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && IsBlankOrControl(s[a])) ++a;
  while (b > a && IsBlankOrControl(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// The code page's upper-case mapping as a table, so keys fold byte by byte
// into a reused buffer.
const std::array<char, 256>& UpperTable() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (std::size_t b = 0; b < t.size(); ++b) t[b] = UpperChar(static_cast<char>(b));
    return t;
  }();
  return table;
}

void FoldInto(std::string_view text, std::string& folded) {
  const std::array<char, 256>& upper = UpperTable();
  folded.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    folded[i] = upper[static_cast<unsigned char>(text[i])];
}

// The parts of a key as spelt, cut by the first two parts' lengths.
std::array<std::string_view, kKeyParts> PartsOf(std::string_view key,
                                                const std::array<uint32_t, 2>& lengths) {
  const std::size_t second = lengths[0] + 1;
  const std::size_t third = second + lengths[1] + 1;
  return {key.substr(0, lengths[0]), key.substr(second, lengths[1]), key.substr(third)};
}

uint64_t HashKey(std::string_view folded) {
  return std::hash<std::string_view>{}(folded);
}

}  // namespace

std::string AnalyzeDefText(const TKeyDef& def) {
  std::string text;
  for (int i = 0; i < kKeyParts; ++i)
    text += std::to_string(def.KeyPos[i]) + ";" + std::to_string(def.KeyLen[i]) + ";";
  return text;
}

TKeyDef ParseAnalyzeDef(std::string_view text) {
  TKeyDef def;
  for (int i = 0; i < kKeyParts; ++i) {
    int32_t v = 0;
    def.KeyPos[i] = ParseInt32(NthField(text, 2 * i + 1, ';'), v) ? v : 0;
    def.KeyLen[i] = ParseInt32(NthField(text, 2 * i + 2, ';'), v) ? v : 0;
  }
  return def;
}

bool BuildKey(const TKeyDef& def, std::string_view text, std::array<std::string, kKeyParts>& parts,
              std::string& key) {
  for (int i = 0; i < kKeyParts; ++i) {
    std::string& part = parts[i];
    part.clear();
    const int32_t pos = def.KeyPos[i];
    if (pos < 1) continue;
    if (def.KeyLen[i] < 1) {
      // Into the part's own buffer: a key costs no allocation once the
      // buffers have grown.
      part.assign(WordAtPosition(text, pos));
      FoldInto(part, part);
    } else if (static_cast<std::size_t>(pos) <= text.size()) {
      part.assign(TrimBlanksAndControls(
          text.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(def.KeyLen[i]))));
    }
  }
  if (parts[0].empty() && parts[1].empty()) {
    key.clear();
    return false;
  }
  key.assign(parts[0]);
  key += kKeySeparator;
  key += parts[1];
  key += kKeySeparator;
  key += parts[2];
  return true;
}

void TTTTagDetails::AddOccurrence(int32_t recNo, TDateTime dateTime) {
  if (Occurrences.size() >= static_cast<std::size_t>(kMaxOccurrences)) {
    Overflow = true;
    return;
  }
  Occurrences.push_back({recNo, dateTime});
}

std::string TTTTagDetails::PartsText(std::string_view separator) const {
  std::string text = Part[0];
  text += separator;
  text += Part[1];
  text += separator;
  text += Part[2];
  return text;
}

void TTTTagDetails::SortByTime() {
  std::stable_sort(
      Occurrences.begin(), Occurrences.end(),
      [](const TOccurrence& a, const TOccurrence& b) { return a.DateTime > b.DateTime; });
}

// ---- list ----

TTTList::TTTList() : index_(kIndexSlots), thread_(std::make_unique<TTTListThread>(*this)) {
  thread_->Start();
}

TTTList::~TTTList() {
  thread_->StopRequested.store(true);
  thread_->TerminateAndWake();
  thread_->WaitFor();
}

void TTTList::SetKeyDef(const TKeyDef& def) {
  TMutexLock lock(lock_);
  def_ = def;
}

TKeyDef TTTList::KeyDef() const {
  TMutexLock lock(lock_);
  return def_;
}

void TTTList::Clear() {
  TMutexLock lock(lock_);
  // What the keys held goes back, so a cleared list is small.
  keys_.clear();
  keys_.shrink_to_fit();
  keyText_.clear();
  keyText_.shrink_to_fit();
  pool_.clear();
  pool_.shrink_to_fit();
  pooled_ = 0;
  // The index keeps its room for every key a list holds: it never grows.
  std::fill(index_.begin(), index_.end(), TSlot{});
}

int TTTList::KeyCount() const {
  TMutexLock lock(lock_);
  return static_cast<int>(keys_.size());
}

void TTTList::StartScan(const TScanRequest& request) {
  if (thread_->Running.load()) return;
  {
    TMutexLock lock(thread_->mutex_);
    thread_->request_ = request;
    thread_->scanPending_ = true;
  }
  thread_->StopRequested.store(false);
  thread_->Added.store(0);
  thread_->LeftOut.store(0);
  // Running from here, so a Stop right after the start waits for it.
  thread_->Running.store(true);
  thread_->WakeEvent.Set();
}

void TTTList::StopScan() {
  if (!thread_->Running.load()) return;
  thread_->StopRequested.store(true);
  thread_->WakeEvent.Set();
  while (thread_->Running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TTTList::CountPassedOver(const TScanRequest& store, int64_t first, int64_t count) {
  if (count <= 0) return;
  {
    TMutexLock lock(thread_->mutex_);
    thread_->ranges_.push_back({store, {first, count}});
  }
  thread_->WakeEvent.Set();
}

void TTTList::AddLine(const TQuorRec& rec) {
  AddLines(&rec, 1);
}

void TTTList::AddLines(const TQuorRec* recs, std::size_t count) {
  TMutexLock lock(lock_);
  for (std::size_t i = 0; i < count; ++i) {
    const TQuorRec& rec = recs[i];
    if (BuildKey(def_, rec.Line.Text, part_, key_))
      AddOccurrence(static_cast<int32_t>(rec.RecNo), part_, key_, rec.Line.DateTime);
  }
}

int64_t TTTList::FindKey(std::string_view folded, uint64_t hash, std::size_t& slot) const {
  const std::size_t mask = index_.size() - 1;
  const auto tag = static_cast<uint32_t>(hash >> 32);
  const std::string_view texts(keyText_);
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const TSlot& t = index_[s];
    if (t.Key == 0) {
      slot = s;
      return -1;
    }
    if (t.Tag != tag) continue;
    const TKeyEntry& e = keys_[t.Key - 1];
    if (e.Length == folded.size() && texts.substr(e.Text, e.Length) == folded) {
      slot = s;
      return t.Key - 1;
    }
  }
}

std::string_view TTTList::SpeltKey(const TKeyEntry& e) const {
  return std::string_view(keyText_).substr(e.Text + e.Length, e.Length);
}

void TTTList::AddOccurrence(int32_t recNo, const std::array<std::string, kKeyParts>& parts,
                            const std::string& key, TDateTime dateTime) {
  // Keys compare ignoring case; the first spelling is kept.
  FoldInto(key, folded_);
  const uint64_t hash = HashKey(folded_);
  std::size_t slot = 0;
  int64_t k = FindKey(folded_, hash, slot);
  if (k < 0) {
    if (keys_.size() >= static_cast<std::size_t>(kMaxKeys)) return;
    TKeyEntry e;
    e.Text = keyText_.size();
    e.Length = static_cast<uint32_t>(key.size());
    e.PartLength = {static_cast<uint32_t>(parts[0].size()), static_cast<uint32_t>(parts[1].size())};
    e.Newest = kNoOccurrence;
    keyText_ += folded_;
    keyText_ += key;
    keys_.push_back(e);
    k = static_cast<int64_t>(keys_.size()) - 1;
    index_[slot] = {static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(keys_.size())};
  }
  TKeyEntry& e = keys_[static_cast<std::size_t>(k)];
  // The pool's last index stays unused: it marks "none".
  if (e.Count >= static_cast<uint32_t>(kMaxOccurrences) || pooled_ == kNoOccurrence) {
    e.Overflow = true;
    return;
  }
  if ((pooled_ >> kPoolChunkBits) == pool_.size())
    pool_.push_back(
        std::make_unique_for_overwrite<TOccurrenceLink[]>(std::size_t{1} << kPoolChunkBits));
  Link(pooled_) = {recNo, e.Newest, dateTime};
  e.Newest = pooled_++;
  ++e.Count;
}

std::vector<TResultRow> TTTList::Result(int minCount, int maxKeys) {
  TMutexLock lock(lock_);
  // Sorted through a table of counts, so the comparisons touch no entry.
  struct Entry {
    uint32_t Count;
    uint32_t Index;
    std::string_view Key;
  };
  std::vector<Entry> order(keys_.size());
  for (std::size_t i = 0; i < keys_.size(); ++i)
    order[i] = {keys_[i].Count, static_cast<uint32_t>(i), SpeltKey(keys_[i])};
  const auto before = [](const Entry& a, const Entry& b) {
    if (a.Count != b.Count) return a.Count > b.Count;
    return a.Key < b.Key;
  };
  const std::size_t shown = std::min(order.size(), static_cast<std::size_t>(std::max(maxKeys, 0)));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    before);
  std::vector<TResultRow> rows;
  for (std::size_t i = 0; i < shown; ++i) {
    const TKeyEntry& e = keys_[order[i].Index];
    if (static_cast<int64_t>(e.Count) < minCount) continue;
    TResultRow row;
    row.Key = order[i].Key;
    const std::array<std::string_view, kKeyParts> parts = PartsOf(row.Key, e.PartLength);
    for (int p = 0; p < kKeyParts; ++p)
      if (def_.KeyPos[p] > 0) row.Parts.emplace_back(parts[p]);
    row.CountText = std::to_string(e.Overflow ? static_cast<uint32_t>(kMaxOccurrences) : e.Count);
    if (e.Overflow) row.CountText.insert(0, 1, '>');
    rows.push_back(std::move(row));
  }
  return rows;
}

bool TTTList::DetailsOf(const std::string& key, TTTTagDetails& details) const {
  const std::string folded = UpperCase(key);
  {
    TMutexLock lock(lock_);
    std::size_t slot = 0;
    const int64_t k = FindKey(folded, HashKey(folded), slot);
    if (k < 0) return false;
    const TKeyEntry& e = keys_[static_cast<std::size_t>(k)];
    const std::array<std::string_view, kKeyParts> parts = PartsOf(SpeltKey(e), e.PartLength);
    for (int p = 0; p < kKeyParts; ++p) details.Part[p].assign(parts[p]);
    details.Overflow = e.Overflow;
    // The links run from the newest back: filled from the end, the copy is
    // in the order the occurrences came.
    details.Occurrences.resize(e.Count);
    uint32_t i = e.Newest;
    for (std::size_t n = e.Count; n-- > 0;) {
      const TOccurrenceLink& l = Link(i);
      details.Occurrences[n] = {l.RecNo, l.DateTime};
      i = l.Previous;
    }
  }
  details.SortByTime();
  return true;
}

// ---- scan thread ----

TTTListThread::TTTListThread(TTTList& owner) : TBaseThread("analyze"), owner_(owner) {}

TTTListThread::~TTTListThread() {
  StopRequested.store(true);
  TerminateAndWake();
  WaitFor();
}

void TTTListThread::DoWork() {
  WakeEvent.Wait();
  TScanRequest request;
  bool scan = false;
  {
    TMutexLock lock(mutex_);
    scan = scanPending_;
    scanPending_ = false;
    request = request_;
  }
  if (scan) {
    if (!Terminated() && !StopRequested.load()) ScanStore(request);
    Running.store(false);
  }
  for (;;) {
    std::pair<TScanRequest, std::pair<int64_t, int64_t>> range;
    {
      TMutexLock lock(mutex_);
      if (ranges_.empty()) break;
      range = std::move(ranges_.front());
      ranges_.pop_front();
    }
    if (!Terminated()) CountRange(range.first, range.second.first, range.second.second);
  }
}

void TTTListThread::Throttle() {
  const auto now = std::chrono::steady_clock::now();
  if (now - workingSince_ < kWorkSlice) return;
  std::this_thread::sleep_for(kYield);
  workingSince_ = std::chrono::steady_clock::now();
}

namespace {

// How far the writer has gone past the record a scan starts from: how many
// of the records after it (the scan's oldest ones, in writing order) it has
// written over since, as its pointer tells. Laps are not told apart.
class TWriterFront {
 public:
  TWriterFront(int pek, int64_t start, int64_t records)
      : pek_(pek), last_(start), records_(records) {
    struct stat st {};
    if (pek_ >= 0 && ::fstat(pek_, &st) == 0)
      size_ = static_cast<int>(std::min<off_t>(st.st_size, kPekSize));
  }
  // Reads the pointer under its lock; false when it cannot be read.
  bool Peek() {
    char bytes[kPekSize] = {};
    if (size_ < kPekMinSize || !ReadBlockAt(pek_, size_, bytes, true, 0)) return false;
    const int64_t now = PointerFromBytes(bytes, size_) % records_;
    covered_ = std::min(records_, covered_ + (now - last_ + records_) % records_);
    last_ = now;
    return true;
  }
  int64_t Covered() const { return covered_; }
  // Whether the record `back` records before the start one was written over
  // when the pointer was read with `covered` records covered.
  bool Covers(int64_t back, int64_t covered) const { return back >= records_ - covered; }

 private:
  const int pek_;
  int size_ = 0;
  int64_t last_;
  const int64_t records_;
  int64_t covered_ = 0;
};

// A record read under its lock near the writer's front, counted once it is
// known whether the writer had written it over before it was read.
struct TDoubtfulRecord {
  int64_t Back = 0;  // records before the start one
  int64_t RecNo = 0;
  std::vector<char> Bytes;
};

}  // namespace

void TTTListThread::ScanStore(const TScanRequest& r) {
  Added.store(0);
  LeftOut.store(0);
  if (r.RecordSize < kMinRecordSize || r.RecordCount < 1 || r.StartRecNo < 0 ||
      r.StartRecNo >= r.RecordCount)
    return;
  const int dat = ::open(r.DatFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (dat < 0) return;
  const int pek = ::open(r.PekFileName.c_str(), O_RDONLY | O_CLOEXEC);
  const int64_t records = r.RecordCount;
  const int64_t size = r.RecordSize;
  // The writer may have put a run into the data file before its pointer
  // covers it: records within a run past the pointer may be new or torn.
  const int64_t run = TQuorin::RunCapacityFor(r.RecordSize, records);
  TWriterFront front(pek, r.StartRecNo, records);
  bool havePointer = front.Peek();
  if (!havePointer) {
    // Without the pointer nothing tells the scan's records from new ones.
    if (pek >= 0) ::close(pek);
    ::close(dat);
    return;
  }

  // Records go to the list a block at a time, under one lock each.
  const int64_t perBlock = std::max<int64_t>(kScanBlockBytes / size, 1);
  std::vector<TQuorRec> batch(static_cast<std::size_t>(perBlock));
  std::size_t batched = 0;
  const auto flush = [&] {
    owner_.AddLines(batch.data(), batched);
    Added.fetch_add(static_cast<int64_t>(batched), std::memory_order_relaxed);
    batched = 0;
  };
  // 0: in the scope, counted; 1: newer than the scope, passed over; 2: the
  // walk ends (older than the scope, or a record the store was filled with).
  const auto classify = [&r, size](const char* record) {
    const TDateTime t = RecordDateTime(record);
    if (t > r.ToTime) return 1;
    if (t < r.FromTime) return 2;
    return RecordText(record, static_cast<int>(size)).substr(0, 15) == kEmptyLinePrefix ? 2 : 0;
  };
  const auto take = [&](const char* record, int64_t recNo) {
    TQuorRec& rec = batch[batched++];
    rec.RecNo = recNo;
    rec.Line.DateTime = RecordDateTime(record);
    rec.Line.Text.assign(RecordText(record, static_cast<int>(size)));
    if (batched == batch.size()) flush();
  };

  std::vector<TDoubtfulRecord> doubtful;
  std::vector<char> locked;
  int64_t back = 0;  // records examined so far: the next one's distance from the start
  const auto leaveOutTheRest = [&] { LeftOut.fetch_add(records - back); };
  workingSince_ = std::chrono::steady_clock::now();
  IterateBlocksBackward(
      dat, false, kScanBlockBytes, size, records, r.StartRecNo, records,
      [&](const char* block, int64_t first, int64_t count) -> int32_t {
        if (batched > 0) flush();
        Throttle();
        // What the writer had written over before the block was read, and
        // how far it may have been writing while it was read.
        const int64_t coveredBefore = front.Covered();
        const bool pointerBefore = havePointer;
        havePointer = front.Peek();
        const int64_t coveredAfter = front.Covered();
        const int64_t reach = pointerBefore && havePointer ? coveredAfter + run : records;
        int64_t lockedLow = 0, lockedHigh = -1;  // block places read again under the lock
        for (int64_t j = count - 1; j >= 0; --j, ++back) {
          if (StopRequested.load(std::memory_order_relaxed)) return 1;
          const int64_t recNo = first + j < records ? first + j : first + j - records;
          // Written over before the block was read: this and every older one
          // are gone.
          if (front.Covers(back, coveredBefore)) {
            leaveOutTheRest();
            return 1;
          }
          const char* record = block + j * size;
          if (front.Covers(back, reach)) {
            // The writer may have been writing it: read again under the lock,
            // with the rest of the block on this side of the ring's end.
            if (j < lockedLow || j > lockedHigh) {
              const int64_t low = first + j >= records ? records - first : 0;
              const int64_t bytes = (j - low + 1) * size;
              locked.resize(static_cast<std::size_t>(bytes));
              lockedLow = low;
              lockedHigh = j;
              if (!ReadBlockAt(dat, static_cast<int>(bytes), locked.data(), true,
                               RecordOffset(recNo - (j - low), static_cast<int>(size))))
                lockedHigh = -1;
            }
            if (lockedHigh < 0) {
              // The lock could not be had: this one is not counted.
              LeftOut.fetch_add(1);
              continue;
            }
            record = locked.data() + (j - lockedLow) * size;
            // Written over before that read: gone, as every older one.
            if (front.Covers(back, coveredAfter)) {
              leaveOutTheRest();
              return 1;
            }
            const int kind = classify(record);
            if (kind == 2) return 1;
            if (kind == 0)
              doubtful.push_back({back, recNo, std::vector<char>(record, record + size)});
            continue;
          }
          const int kind = classify(record);
          if (kind == 2) return 1;
          if (kind == 0) take(record, recNo);
        }
        return 0;
      });

  // A doubtful record the writer has not reached since was read before it
  // came; one it has reached was read before it came when it reads
  // otherwise now.
  const bool pointerAtEnd = front.Peek();
  std::vector<char> now(static_cast<std::size_t>(size));
  for (const TDoubtfulRecord& d : doubtful) {
    if (StopRequested.load(std::memory_order_relaxed)) break;
    const bool reached = !pointerAtEnd || front.Covers(d.Back, front.Covered());
    if (reached && (!ReadBlockAt(dat, static_cast<int>(size), now.data(), true,
                                 RecordOffset(d.RecNo, static_cast<int>(size))) ||
                    now == d.Bytes)) {
      LeftOut.fetch_add(1);
      continue;
    }
    take(d.Bytes.data(), d.RecNo);
  }
  if (batched > 0) flush();
  if (pek >= 0) ::close(pek);
  ::close(dat);
}

void TTTListThread::CountRange(const TScanRequest& r, int64_t first, int64_t count) {
  if (r.RecordSize < kMinRecordSize || r.RecordCount < 1 || first < 0 || first >= r.RecordCount)
    return;
  const int dat = ::open(r.DatFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (dat < 0) return;
  TQuorRec rec;
  IterateRecordsForward(
      dat, false, kScanBlockBytes, r.RecordSize, r.RecordCount, first,
      std::min(count, r.RecordCount),
      [&](const char* record, int32_t, int64_t recNo) -> int32_t {
        if (Terminated()) return 1;
        rec.RecNo = recNo;
        rec.Line.DateTime = RecordDateTime(record);
        rec.Line.Text.assign(RecordText(record, r.RecordSize));
        owner_.AddLine(rec);
        return 0;
      },
      0);
  ::close(dat);
}

// ---- graph ----

std::vector<int> BuildGraph(const std::vector<TDateTime>& newestFirst, int width, int height) {
  const int w = std::min(width, kGraphColumns);
  if (w <= 0) return {};
  std::vector<int> graph(static_cast<std::size_t>(w) + 1, 0);
  if (newestFirst.empty()) return graph;
  const TDateTime oldest = newestFirst.back();
  const TDateTime newest = newestFirst.front();
  const double step = (newest - oldest) / w;
  std::size_t j = newestFirst.size() - 1;
  for (int c = 0; c <= w; ++c) {
    const double boundary = oldest + (c + 1) * step;
    // The walk stops at the newest occurrence, which is counted in every
    // column whose boundary lies beyond it.
    while (newestFirst[j] < boundary) {
      ++graph[static_cast<std::size_t>(c)];
      if (j == 0) break;
      --j;
    }
  }
  const int most = *std::max_element(graph.begin(), graph.end());
  for (int& g : graph)
    g = most > 0 ? static_cast<int>(std::lround(static_cast<double>(g) * height / most)) : 0;
  return graph;
}

// ---- saving ----

std::string ResultCsvText(const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += ';';
      const std::string& f = row[i];
      if (f.find_first_of(";\"\r\n") == std::string::npos) {
        text += f;
        continue;
      }
      text += '"';
      for (const char c : f) {
        if (c == '"') text += '"';
        text += c;
      }
      text += '"';
    }
    text += "\r\n";
  }
  return text;
}

bool WriteResultCsv(const std::string& path, const std::vector<std::vector<std::string>>& rows,
                    std::string& errorText) {
  return WriteFileAtomic(path, ResultCsvText(rows), errorText);
}

bool WriteResultWorkbook(const std::string& path, const std::vector<std::vector<std::string>>& rows,
                         std::string& errorText) {
  FileSystem& fs = DefaultFileSystem();
  std::string tempPath;
  const int fd = CreateTempBeside(path, 0666, tempPath, fs);
  if (fd < 0) {
    errorText = "Cannot create " + path + ": " + SystemErrorText(errno);
    return false;
  }
  fs.Close(fd);
  lxw_workbook* book = workbook_new(tempPath.c_str());
  lxw_worksheet* sheet = book ? workbook_add_worksheet(book, "Analyze") : nullptr;
  if (!sheet) {
    if (book) workbook_close(book);
    fs.Unlink(tempPath);
    errorText = "Cannot create " + path;
    return false;
  }
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                             SpreadsheetText(rows[r][c]).c_str(), nullptr);
  const lxw_error err = workbook_close(book);
  if (err != LXW_NO_ERROR) {
    fs.Unlink(tempPath);
    errorText = "Error to XLS file " + path + ": " + lxw_strerror(err);
    return false;
  }
  if (fs.Rename(tempPath, path) != 0) {
    errorText = "Error to XLS file " + path + ": " + SystemErrorText(errno);
    fs.Unlink(tempPath);
    return false;
  }
  return true;
}

}  // namespace quorin
