#include "reader/analysis.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

#include "common/convert.h"
#include "common/fileio.h"
#include "common/text.h"
#include "common/utils.h"
#include "reader/export.h"
#include "reader/iterators.h"
#include "store/store_format.h"

namespace quorin {

namespace {

constexpr int64_t kScanBlockBytes = 65536;
// The writer appends runs of at most 1 MiB before it moves its pointer: a
// scan keeps that far, and one block, away from the pointer.
constexpr int64_t kWriterRunBytes = 1 << 20;
// The scan works at most this long before it yields for a fiftieth of it.
constexpr auto kWorkSlice = std::chrono::milliseconds(50);
constexpr auto kYield = std::chrono::milliseconds(1);

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// The blank-delimited word at or after 1-based position p: from inside a
// word the whole word, from a blank the next word.
std::string WordAtPosition(std::string_view s, int64_t p) {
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
  return std::string(s.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(end - p)));
}

std::string TrimBlanksAndControls(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && IsBlankOrControl(s[a])) ++a;
  while (b > a && IsBlankOrControl(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// Whether a writer has the store open: it holds a write lock on a far byte
// of the pointer file while it does.
bool WriterActive(int pek) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kWriterLockOffset;
  probe.l_len = 1;
  return pek >= 0 && ::fcntl(pek, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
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
      part = UpperCase(WordAtPosition(text, pos));
    } else if (static_cast<std::size_t>(pos) <= text.size()) {
      part = TrimBlanksAndControls(
          text.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(def.KeyLen[i])));
    }
  }
  if (parts[0].empty() && parts[1].empty()) {
    key.clear();
    return false;
  }
  key = parts[0];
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

TTTList::TTTList() : thread_(std::make_unique<TTTListThread>(*this)) {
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
  keys_.clear();
  index_.clear();
  // Room for every key a list keeps: the index is never rehashed.
  index_.reserve(kMaxKeys);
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

void TTTList::AddOccurrence(int32_t recNo, const std::array<std::string, kKeyParts>& parts,
                            const std::string& key, TDateTime dateTime) {
  // Keys compare ignoring case; the first spelling is kept.
  std::string& folded = folded_;
  folded.resize(key.size());
  std::transform(key.begin(), key.end(), folded.begin(), UpperChar);
  auto it = index_.find(folded);
  if (it == index_.end()) {
    if (keys_.size() >= static_cast<std::size_t>(kMaxKeys)) return;
    auto details = std::make_unique<TTTTagDetails>();
    details->Part = parts;
    details->Occurrences.reserve(4);
    it = index_.emplace(folded, details.get()).first;
    keys_.emplace_back(key, std::move(details));
  }
  it->second->AddOccurrence(recNo, dateTime);
}

std::vector<TResultRow> TTTList::Result(int minCount, int maxKeys) {
  TMutexLock lock(lock_);
  // Sorted through a table of counts, so the comparisons touch no detail.
  struct Entry {
    std::size_t Count;
    std::size_t Index;
    const std::string* Key;
  };
  std::vector<Entry> order(keys_.size());
  for (std::size_t i = 0; i < keys_.size(); ++i)
    order[i] = {keys_[i].second->Occurrences.size(), i, &keys_[i].first};
  const auto before = [](const Entry& a, const Entry& b) {
    if (a.Count != b.Count) return a.Count > b.Count;
    return *a.Key < *b.Key;
  };
  const std::size_t shown = std::min(order.size(), static_cast<std::size_t>(std::max(maxKeys, 0)));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    before);
  std::vector<TResultRow> rows;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& [key, details] = keys_[order[i].Index];
    const TTTTagDetails& d = *details;
    if (static_cast<int64_t>(d.Occurrences.size()) < minCount) continue;
    TResultRow row;
    row.Key = key;
    for (int p = 0; p < kKeyParts; ++p)
      if (def_.KeyPos[p] > 0) row.Parts.push_back(d.Part[p]);
    row.CountText = std::to_string(d.Overflow ? kMaxOccurrences : d.Occurrences.size());
    if (d.Overflow) row.CountText.insert(0, 1, '>');
    rows.push_back(std::move(row));
  }
  return rows;
}

bool TTTList::DetailsOf(const std::string& key, TTTTagDetails& details) const {
  {
    TMutexLock lock(lock_);
    const auto it = index_.find(UpperCase(key));
    if (it == index_.end()) return false;
    details = *it->second;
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

void TTTListThread::ScanStore(const TScanRequest& r) {
  Added.store(0);
  if (r.RecordSize < kMinRecordSize || r.RecordCount < 1 || r.StartRecNo < 0 ||
      r.StartRecNo >= r.RecordCount)
    return;
  const int dat = ::open(r.DatFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (dat < 0) return;
  const int pek = ::open(r.PekFileName.c_str(), O_RDONLY | O_CLOEXEC);
  // How many records the walk may examine: the ring less what the writer
  // wrote since the scan began, less a writer's run and a block of margin
  // while a writer runs (it may be writing there before its pointer moves).
  const int64_t runMargin = (kWriterRunBytes + kScanBlockBytes) / r.RecordSize + 1;
  const auto allowed = [&]() -> int64_t {
    const int64_t margin = WriterActive(pek) ? runMargin : 0;
    char bytes[kPekSize] = {};
    const ssize_t n = pek >= 0 ? ::pread(pek, bytes, sizeof bytes, 0) : -1;
    if (n < kPekMinSize) return 0;  // the pointer cannot be read: nothing is safe
    const int64_t current = PointerFromBytes(bytes, static_cast<int>(n)) % r.RecordCount;
    const int64_t written = (current - r.StartRecNo + r.RecordCount) % r.RecordCount;
    return std::max<int64_t>(r.RecordCount - written - margin, 0);
  };
  int64_t limit = allowed();
  const int64_t perBlock = std::max<int64_t>(kScanBlockBytes / r.RecordSize, 1);
  int64_t examined = 0;
  // Records go to the list a block at a time, under one lock each.
  std::vector<TQuorRec> batch(static_cast<std::size_t>(perBlock));
  std::size_t batched = 0;
  const auto flush = [&] {
    owner_.AddLines(batch.data(), batched);
    Added.fetch_add(static_cast<int64_t>(batched), std::memory_order_relaxed);
    batched = 0;
  };
  workingSince_ = std::chrono::steady_clock::now();
  const auto callback = [&](const char* record, int32_t, int64_t recNo) -> int32_t {
    if (StopRequested.load(std::memory_order_relaxed)) return 1;
    // After each block is read, the writer's pointer says what it reached.
    if (examined % perBlock == 0) {
      if (batched > 0) flush();
      Throttle();
      limit = std::min(limit, allowed());
    }
    if (examined >= limit) return 1;
    ++examined;
    const TDateTime t = RecordDateTime(record);
    if (t > r.ToTime) return 0;
    if (t < r.FromTime) return 1;
    const std::string_view text = RecordText(record, r.RecordSize);
    if (text.substr(0, 15) == kEmptyLinePrefix) return 1;
    TQuorRec& rec = batch[batched++];
    rec.RecNo = recNo;
    rec.Line.DateTime = t;
    rec.Line.Text.assign(text);
    return 0;
  };
  IterateRecordsBackward(dat, false, kScanBlockBytes, r.RecordSize, r.RecordCount, r.StartRecNo,
                         std::min(limit, r.RecordCount), callback, 0);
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
