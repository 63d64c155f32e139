#include "writer/ports/follower/followerport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/filesystem.h"
#include "common/text.h"
#include "writer/ports/linesstored.h"

namespace quorin {

namespace {

// Lines handed to the receive path in one block, so a backlog reaches the
// intake in large batches; no more lines than the intake stores all or none
// where it names such a bound.
constexpr std::size_t kBatchBytes = 256 * 1024;
constexpr uint32_t kBatchLines = 4096;
// The pause between looks that find nothing, and the first pause after a
// look that found lines.
constexpr int kIdlePauseMs = 1000;
constexpr int kFirstPauseMs = 10;
// Records read in one piece of a long read of the ring, between two asks
// whether the port is stopping.
constexpr int64_t kRingPiece = 65536;
// The state file is written at most this often while lines pass.
constexpr std::chrono::milliseconds kStateSaveInterval{200};
constexpr const char* kPortKeyword = "QUORIN";

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A record no line was written to yet: the creation's filler, or the zeros
// of a data file the filler has not reached.
bool Unwritten(const TQuorinView& view, int64_t recNo, const std::string& text, TDateTime dateTime,
               uint8_t colorNo, uint8_t bits) {
  if (colorNo != 0 || bits != 0) return false;
  if (text.empty()) return std::bit_cast<uint64_t>(dateTime) == 0;
  const std::string filler = kEmptyLinePrefix + std::to_string(recNo);
  return text == filler.substr(0, static_cast<std::size_t>(std::max(0, view.TextLength())));
}

// The lines a record's text makes in the receive path, at most: it ends a
// line at every cr and lf, passes no empty one and hands a line longer than
// its buffer on in pieces.
uint32_t LinesOf(const std::string& text, char cr, char lf) {
  // Most records hold one line without a break: a pass without branches
  // (which the compiler vectorises) tells so.
  unsigned char breaks = 0;
  for (char c : text) breaks |= static_cast<unsigned char>((c == cr) | (c == lf) | (c == '\0'));
  if (breaks == 0) return static_cast<uint32_t>((text.size() + kLineCapacity - 1) / kLineCapacity);
  uint32_t lines = 0;
  std::size_t run = 0;  // characters of the line so far
  for (char c : text) {
    if (c == cr || c == lf || c == '\0') {
      run = 0;
      continue;
    }
    if (run++ % kLineCapacity == 0) ++lines;
  }
  return lines;
}

// A status is one line: line breaks become blanks.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The configured path in the file system's terms (UTF-8, "/", absolute),
// and whether it names a directory.
std::string ResolvedPath(std::string_view configured, const std::string& baseDir, bool& isDir) {
  // The configuration's code page; the file system's names are UTF-8.
  std::string path = Cp1252ToUtf8(configured);
  std::replace(path.begin(), path.end(), '\\', '/');
  isDir = false;
  if (path.empty()) return path;
  if (path[0] != '/') path = baseDir + path;
  struct stat st {};
  isDir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return path;
}

}  // namespace

std::string FollowedDirectory(std::string_view configured, const std::string& baseDir) {
  bool isDir = false;
  const std::string path = ResolvedPath(configured, baseDir, isDir);
  if (path.empty() || isDir) return path;
  return path.substr(0, path.rfind('/') + 1);
}

std::string FollowedDirectoryAsGiven(std::string_view configured, const std::string& baseDir) {
  bool isDir = false;
  ResolvedPath(configured, baseDir, isDir);
  const std::size_t cut = configured.find_last_of("/\\");
  if (isDir || cut == std::string_view::npos) return std::string(configured);
  return std::string(configured.substr(0, cut + 1));
}

bool TStoreFollow::TFileId::SameAs(const TFileId& o) const {
  if (Dev != o.Dev || Ino != o.Ino) return false;
  return !HasBirth || !o.HasBirth || (BirthSec == o.BirthSec && BirthNsec == o.BirthNsec);
}

TStoreFollow::TStoreFollow(std::string dir, std::string ownDir, std::string shownDir)
    : dir_(std::move(dir)),
      ownDir_(std::move(ownDir)),
      shownDir_(shownDir.empty() ? Utf8ToCp1252(dir_) : std::move(shownDir)) {}

bool TStoreFollow::Open(std::string& errorText) {
  if (dir_.empty()) {
    errorText = "No channel directory to follow";
    return false;
  }
  struct stat followed {
  }, own{};
  if (::stat(dir_.c_str(), &followed) == 0 && ::stat(ownDir_.c_str(), &own) == 0 &&
      SameFile(followed, own)) {
    errorText = "Won't follow its own channel " + Utf8ToCp1252(dir_);
    return false;
  }
  auto view = std::make_unique<TQuorinView>();
  view->Setup(1, dir_);
  view->OnTrueLine = [this](const TQuorinView& sender, int64_t recNo, const std::string& text,
                            TDateTime dateTime, uint8_t colorNo, uint8_t bits) {
    const uint64_t time = std::bit_cast<uint64_t>(dateTime);
    if (target_) {
      if (found_ < 0 && text == target_->Text && time == target_->DateTime &&
          colorNo == target_->ColorNo && bits == target_->Bits)
        found_ = recNo;
      return;
    }
    if (walk_.Active && !probe_) {
      if (Unwritten(sender, recNo, text, dateTime, colorNo, bits)) {
        walk_.SawUnwritten = true;
        walk_.Leading = false;
        return;
      }
      if (walk_.Leading && walk_.LeadLeft > 0 && recNo != walk_.Newest &&
          dateTime >= walk_.NewestTime) {
        --walk_.LeadLeft;
        ++walk_.LeftOut;
        return;
      }
      walk_.Leading = false;
      ++walk_.Reported;
    }
    TRecordMark& seen = probe_ ? *probe_ : last_;
    seen.Valid = true;
    seen.RecNo = recNo;
    seen.Text = text;
    seen.DateTime = time;
    seen.ColorNo = colorNo;
    seen.Bits = bits;
    if (!probe_ && OnRecord) OnRecord(last_);
  };
  if (!view->Open(errorText)) {
    // A missing channel names the directory as the user wrote it, and the
    // files that are not there, on one line.
    std::string missing;
    for (const std::string* path :
         {&view->DatFileName(), &view->PekFileName(), &view->XmlFileName()}) {
      if (FileExists(DefaultFileSystem(), *path)) continue;
      if (!missing.empty()) missing += ", ";
      missing += Utf8ToCp1252(path->substr(path->rfind('/') + 1));
    }
    // The store's texts name paths in the file system's UTF-8.
    errorText = missing.empty()
                    ? OneLine(Utf8ToCp1252(errorText))
                    : "These Quorin files does not exist in " + shownDir_ + ": " + missing;
    return false;
  }
  view_ = std::move(view);
  xmlFileName_ = view_->XmlFileName();
  baseDir_ = view_->BaseDir();
  fileKnown_ = DatIdentity(file_);
  // The newest record now: a writer that goes round the ring before the
  // first look overwrites it.
  ReadMark(view_->ReadIndex(), last_);
  return true;
}

void TStoreFollow::ReadMark(int64_t recNo, TRecordMark& into) {
  into = {};
  probe_ = &into;
  view_->ReadRecordAt(recNo);
  probe_ = nullptr;
}

std::string TStoreFollow::ChangeOf() const {
  struct stat dat {
  }, pek{}, datOpen{}, pekOpen{};
  if (::stat(view_->DatFileName().c_str(), &dat) != 0 ||
      ::stat(view_->PekFileName().c_str(), &pek) != 0 ||
      ::fstat(view_->DatHandle(), &datOpen) != 0 || ::fstat(view_->PekHandle(), &pekOpen) != 0)
    return "is gone";
  if (!SameFile(dat, datOpen) || !SameFile(pek, pekOpen)) return "was recreated";
  if (datOpen.st_size > view_->DatFileSize()) return "was grown";
  if (datOpen.st_size < view_->DatFileSize()) return "was shrunk";
  return {};
}

bool TStoreFollow::Lapped() {
  if (!last_.Valid) return false;
  TRecordMark now;
  ReadMark(last_.RecNo, now);
  if (!now.Valid || now == last_) return false;
  // The record there now is the one the next lap would overwrite.
  last_ = std::move(now);
  return true;
}

bool TStoreFollow::DatIdentity(TFileId& id) const {
  struct statx st {};
  if (!view_ || ::statx(view_->DatHandle(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0)
    return false;
  id.Dev = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  id.Ino = st.stx_ino;
  id.HasBirth = (st.stx_mask & STATX_BTIME) != 0;
  id.BirthSec = st.stx_btime.tv_sec;
  id.BirthNsec = st.stx_btime.tv_nsec;
  return true;
}

void TStoreFollow::ReadRing(int64_t first, int64_t count) {
  const int64_t ring = view_->RecordCount();
  while (count > 0 && ring > 0 && !(target_ && found_ >= 0) && !(Stopping && Stopping())) {
    const int64_t n = std::min(count, kRingPiece);
    view_->ReadRecords(first, n);
    first = (first + n) % ring;
    count -= n;
  }
}

int64_t TStoreFollow::Find(const TRecordMark& mark) {
  const int64_t count = view_->RecordCount();
  if (!mark.Valid || count <= 0) return -1;
  if (mark.RecNo >= 0 && mark.RecNo < count) {
    TRecordMark there;
    ReadMark(mark.RecNo, there);
    if (there.SameContent(mark)) return mark.RecNo;
  }
  // Elsewhere (a grown ring moved it): the oldest place that holds the same
  // record, so that of two alike none after the first is passed over.
  target_ = &mark;
  found_ = -1;
  ReadRing(NextIndexOf(view_->CurrentIndex(), count), count);
  target_ = nullptr;
  return found_;
}

int64_t TStoreFollow::ReportFromOldest(int64_t overwritten) {
  const int64_t newest = view_->CurrentIndex();
  const int64_t count = view_->RecordCount();
  if (newest < 0 || newest >= count) return 0;
  TRecordMark newestMark;
  ReadMark(newest, newestMark);
  walk_ = {};
  walk_.Active = true;
  walk_.Newest = newest;
  walk_.NewestTime = std::bit_cast<TDateTime>(newestMark.DateTime);
  walk_.LeadLeft = newestMark.Valid ? TQuorin::RunCapacityFor(view_->RecordSize(), count) : 0;
  ReadRing(NextIndexOf(newest, count), count);
  walk_.Active = false;
  // A ring with records never written has not gone round since it was made.
  if (!walk_.SawUnwritten) passedOver_ += overwritten + walk_.LeftOut;
  return walk_.Reported;
}

int64_t TStoreFollow::GoOn(const TPlace& place, bool changed) {
  const int64_t at = Find(place.Record);
  if (at >= 0) {
    view_->FollowAfter(at);
    last_ = place.Record;
    last_.RecNo = at;
    if (changed) note_ = change_ + "; going on after the last line passed on";
    return view_->Follow();
  }
  if (Stopping && Stopping()) return 0;
  const bool sameFile = place.FileKnown && fileKnown_ && file_.SameAs(place.File);
  if (sameFile && !place.Record.Valid) {
    // Nothing known to go on after.
    if (changed) note_ = change_ + "; following it again from its newest line";
    return view_->Follow();
  }
  int64_t overwritten = 0;
  if (sameFile) {
    // The writer went round the ring past it: those after it up to the
    // newest were written over.
    view_->FollowAfter(place.Record.RecNo);
    overwritten = view_->Follow(0);
  } else {
    // Another store: its first line went to its first record.
    overwritten = NextIndexOf(view_->CurrentIndex(), view_->RecordCount());
  }
  if (changed)
    note_ = change_ + (sameFile ? "; following it from its oldest line"
                                : "; following the new store from its oldest line");
  return ReportFromOldest(overwritten);
}

int64_t TStoreFollow::Look() {
  if (view_) {
    // A ring the writer grew goes on from the same line.
    const int64_t before = view_->CurrentIndex();
    if (view_->AdoptGrownDatFile()) {
      if (last_.Valid && last_.RecNo == before)
        last_.RecNo = view_->CurrentIndex();
      else
        last_.Valid = false;
      fileKnown_ = DatIdentity(file_);
    }
  }
  if (view_) {
    const std::string why = ChangeOf();
    if (!why.empty()) {
      // Where to go on after, unless a place to go on after is waiting.
      if (!resume_.Record.Valid) resume_ = Place();
      view_.reset();
      change_ = "The followed store in " + shownDir_ + " " + why;
      note_ = change_;
      changed_ = true;
    }
  }
  if (!view_) {
    std::string errorText;
    if (!Open(errorText)) {
      note_ = change_ + ": " + errorText + "; trying again";
      return 0;
    }
  }
  if (resume_.Record.Valid || resume_.FileKnown) {
    const TPlace place = std::exchange(resume_, TPlace{});
    return GoOn(place, std::exchange(changed_, false));
  }
  // The writer went round the ring since the last look: every record in it
  // is new, and those between the last one reported and the newest were
  // written over at least once.
  if (Lapped()) return ReportFromOldest(view_->Follow(0));
  return view_->Follow();
}

TPortStateValues FollowerStateValues(const std::string& dir, const TStoreFollow::TPlace& place) {
  TPortStateValues values;
  values["Directory"] = dir;
  const TStoreFollow::TRecordMark& r = place.Record;
  values["Record"] = std::to_string(r.RecNo);
  char time[24];
  std::snprintf(time, sizeof time, "%016" PRIX64, r.DateTime);
  values["Time"] = time;
  values["Text"] = r.Text;
  values["Colour"] = std::to_string(r.ColorNo);
  values["Bits"] = std::to_string(r.Bits);
  if (place.FileKnown) {
    const TStoreFollow::TFileId& f = place.File;
    values["File"] = std::to_string(f.Dev) + " " + std::to_string(f.Ino);
    if (f.HasBirth)
      values["File"] += " " + std::to_string(f.BirthSec) + " " + std::to_string(f.BirthNsec);
  }
  return values;
}

bool FollowerPlaceOf(const TPortStateValues& values, const std::string& dir,
                     TStoreFollow::TPlace& place) {
  place = {};
  auto value = [&](const char* key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  if (value("Directory") != dir || values.find("Text") == values.end()) return false;
  TStoreFollow::TRecordMark r;
  unsigned colour = 0, bits = 0;
  if (!StateNumber(value("Record"), r.RecNo) || !StateNumber(value("Time"), r.DateTime, 16) ||
      !StateNumber(value("Colour"), colour) || !StateNumber(value("Bits"), bits) || colour > 255 ||
      bits > 255 || r.RecNo < 0)
    return false;
  r.Valid = true;
  r.Text = value("Text");
  r.ColorNo = static_cast<uint8_t>(colour);
  r.Bits = static_cast<uint8_t>(bits);
  place.Record = std::move(r);
  // The data file, when it was known.
  const std::string file = value("File");
  std::vector<std::string> parts;
  for (std::size_t from = 0; from < file.size();) {
    std::size_t end = file.find(' ', from);
    if (end == std::string::npos) end = file.size();
    parts.push_back(file.substr(from, end - from));
    from = end + 1;
  }
  TStoreFollow::TFileId& f = place.File;
  place.FileKnown = (parts.size() == 2 || parts.size() == 4) && StateNumber(parts[0], f.Dev) &&
                    StateNumber(parts[1], f.Ino);
  f.HasBirth = place.FileKnown && parts.size() == 4 && StateNumber(parts[2], f.BirthSec) &&
               StateNumber(parts[3], f.BirthNsec);
  // A file named but not as the port names one is damage, not an unknown file.
  const bool fileWhole =
      values.find("File") == values.end() || (place.FileKnown && (parts.size() == 2 || f.HasBirth));
  if (!fileWhole) place = {};
  return fileWhole;
}

// How far the port got: the last record handed on, the last one whose lines
// are stored (passed on), and the state file that keeps the latter. The
// receipts of the lines handed on share it: the intake may answer after the
// port closed, or after it went.
class TSerIQuorin::TPassedOn : public std::enable_shared_from_this<TPassedOn> {
 public:
  explicit TPassedOn(std::function<MonotonicTime()> now) : now_(std::move(now)) {}

  // At an open: where to go on after in the followed store follow has
  // opened, which starts at its newest record when there is none. The
  // state file is read when the port follows another channel than before
  // in this run (or none yet).
  void Begin(TStoreFollow& follow, const TPortContext& context, std::string_view portName) {
    TMutexLock lock(lock_);
    closed_ = false;
    state_ = std::make_unique<TPortState>(context.DataDir, portName, kPortKeyword);
    if (dir_ != follow.BaseDir()) {
      // Answers still to come for the lines of the other channel count no more.
      ++generation_;
      dir_ = follow.BaseDir();
      handed_ = passed_ = {};
      saved_ = true;
      loadNote_.clear();
      TPortStateValues values;
      // A place of another channel is no damage: it is simply not taken.
      const auto isPlace = [](const TPortStateValues& v) {
        const auto dir = v.find("Directory");
        TStoreFollow::TPlace place;
        return dir != v.end() && FollowerPlaceOf(v, dir->second, place);
      };
      state_->Take(values, isPlace, context.ErrorLogFile, "TSerIQuorin.Open", loadNote_);
      if (!loadNote_.empty())
        loadNote_ += "; followed from its newest line";
      else if (FollowerPlaceOf(values, dir_, handed_))
        passed_ = handed_;
    }
    if (handed_.Record.Valid) {
      follow.GoOnAfter(handed_);
    } else {
      // A follower that never ran starts at the newest record; from now on
      // it has run.
      handed_ = passed_ = follow.Place();
      saved_ = false;
    }
    Save(true);
  }

  // The worker's side: the lines up to place were handed on; place is
  // passed on once the intake has stored them.
  void HandedOn(const TPortContext& context, const TStoreFollow::TPlace& place) {
    uint64_t generation = 0;
    {
      TMutexLock lock(lock_);
      handed_ = place;
      generation = generation_;
    }
    TLinesStoredReceipt::Ask(context, [self = shared_from_this(), generation, place] {
      self->Stored(generation, place);
    });
  }

  // Keeps the last record passed on in the state file: with force at once,
  // else at most every kStateSaveInterval.
  void Settle(bool force) {
    TMutexLock lock(lock_);
    Save(force);
  }

  // The port closed: what is passed on from now is kept at once.
  void Close() {
    TMutexLock lock(lock_);
    closed_ = true;
    Save(true);
  }

  // What the status adds about the state file; empty while all is well.
  std::string Note() const {
    TMutexLock lock(lock_);
    if (loadNote_.empty() || saveNote_.empty()) return loadNote_ + saveNote_;
    return loadNote_ + "; " + saveNote_;
  }

 private:
  // The intake stored the lines up to place (any thread).
  void Stored(uint64_t generation, const TStoreFollow::TPlace& place) {
    TMutexLock lock(lock_);
    if (generation != generation_) return;
    passed_ = place;
    saved_ = false;
    Save(closed_);
  }

  void Save(bool force) REQUIRES(lock_) {
    if (saved_ || !state_ || !passed_.Record.Valid) return;
    const MonotonicTime now = now_();
    if (!force && now - lastSave_ < kStateSaveInterval) return;
    lastSave_ = now;
    std::string error;
    if (state_->Save(FollowerStateValues(dir_, passed_), error)) {
      saved_ = true;
      saveNote_.clear();
    } else {
      saveNote_ = error;
    }
  }

  const std::function<MonotonicTime()> now_;
  mutable TMutex lock_;
  std::unique_ptr<TPortState> state_ GUARDED_BY(lock_);
  std::string dir_ GUARDED_BY(lock_);          // the directory the places below lie in
  uint64_t generation_ GUARDED_BY(lock_) = 0;  // of dir_
  // The last record handed on (before any, where following began).
  TStoreFollow::TPlace handed_ GUARDED_BY(lock_);
  // The last record passed on, and whether the state file holds it.
  TStoreFollow::TPlace passed_ GUARDED_BY(lock_);
  bool saved_ GUARDED_BY(lock_) = true;
  bool closed_ GUARDED_BY(lock_) = false;
  MonotonicTime lastSave_ GUARDED_BY(lock_){};
  // Why the state file could not be read, or written last.
  std::string loadNote_ GUARDED_BY(lock_);
  std::string saveNote_ GUARDED_BY(lock_);
};

class TSerIQuorin::TWorker : public TBaseThread {
 public:
  TWorker(TSerIQuorin& port, std::unique_ptr<TStoreFollow> follow)
      : TBaseThread("Follower"), port_(port), follow_(std::move(follow)) {
    // Lines handed on together are stored all or none (an exit drops whole
    // blocks), so the last record of a block is a place to go on after.
    const std::size_t whole = port_.Context().LinesStoredWhole;
    maxLines_ = whole > 0 && whole < kBatchLines ? static_cast<uint32_t>(whole) : kBatchLines;
    follow_->OnRecord = [this](const TStoreFollow::TRecordMark& record) {
      const uint32_t lines =
          LinesOf(record.Text, static_cast<char>(port_.CRChar), static_cast<char>(port_.LFChar));
      if (lines_ + lines > maxLines_) Flush();
      batch_ += record.Text;
      batch_ += static_cast<char>(port_.LFChar);
      last_ = record;
      lines_ += lines;
      if (batch_.size() >= kBatchBytes || lines_ >= maxLines_) Flush();
    };
    follow_->Stopping = [this] { return Terminated(); };
  }
  ~TWorker() override {
    TerminateAndWake();
    WaitFor();
  }

 protected:
  void DoWork() override {
    const int64_t fresh = follow_->Look();
    Flush();
    port_.passedOn_->Settle(false);
    port_.passedOver_.store(follow_->PassedOver());
    std::string status = follow_->Note().empty() ? "Reading..." : follow_->Note();
    if (follow_->PassedOver() > 0)
      status += "; at least " + std::to_string(follow_->PassedOver()) +
                " records were overwritten before they could be passed on";
    const std::string stateNote = port_.passedOn_->Note();
    if (!stateNote.empty()) status += "; " + stateNote;
    if (status != status_) port_.SetStatus(status_ = status);
    // A look that found lines looks again at once, and the pauses after it
    // grow back to a second only step by step, so a writer that is busy or
    // writes in bursts is kept up with.
    if (fresh > 0) {
      pauseMs_ = kFirstPauseMs;
      return;
    }
    if (!Terminated()) WakeEvent.Wait(std::chrono::milliseconds(pauseMs_));
    pauseMs_ = std::min(pauseMs_ * 2, kIdlePauseMs);
  }

 private:
  void Flush() {
    if (batch_.empty()) return;
    port_.DataReceived(&port_, 0, true, batch_.data(), static_cast<int32_t>(batch_.size()));
    batch_.clear();
    lines_ = 0;
    // The records of a look lie in one data file.
    const TStoreFollow::TPlace at = follow_->Place();
    port_.passedOn_->HandedOn(port_.Context(), {last_, at.FileKnown, at.File});
  }

  TSerIQuorin& port_;
  std::unique_ptr<TStoreFollow> follow_;
  std::string batch_;
  // The lines in batch_, at most maxLines_, and its last record.
  uint32_t lines_ = 0;
  uint32_t maxLines_ = kBatchLines;
  TStoreFollow::TRecordMark last_;
  std::string status_ = "Reading...";
  int pauseMs_ = kIdlePauseMs;
};

TSerIQuorin::TSerIQuorin(const TPortContext& context)
    : TSerIThreaded(context),
      portNo_(NextPseudoPort()),
      passedOn_(std::make_shared<TPassedOn>(context.Clocks.Monotonic)) {}

TSerIQuorin::~TSerIQuorin() {
  StopWorker();
  passedOn_->Close();
}

bool TSerIQuorin::DoOpen(std::string& errorText) {
  openError_.clear();
  TSerIThreaded::DoOpen(errorText);
  if (!IsOpen()) {
    errorText = openError_;
    TMutexLock lock(paramLock_);
    followedXml_.clear();
  }
  return true;
}

void TSerIQuorin::Close() {
  TSerIThreaded::Close();
  passedOn_->Close();
}

std::string TSerIQuorin::ParamText() const {
  if (!IsOpen()) return {};
  TMutexLock lock(paramLock_);
  return followedXml_;
}

std::unique_ptr<TBaseThread> TSerIQuorin::MakeWorker() {
  const std::string& dataDir = Context().DataDir;
  auto follow = std::make_unique<TStoreFollow>(FollowedDirectory(Path, dataDir), dataDir,
                                               FollowedDirectoryAsGiven(Path, dataDir));
  if (!follow->Open(openError_)) {
    SetStatus(openError_);
    return nullptr;
  }
  {
    TMutexLock lock(paramLock_);
    followedXml_ = Utf8ToCp1252(follow->XmlFileName());
  }
  passedOn_->Begin(*follow, Context(), SerIName());
  return std::make_unique<TWorker>(*this, std::move(follow));
}

namespace {

std::unique_ptr<TSerI> CreateFollower(const TConfigList& config, const TPortContext& context,
                                      std::string&) {
  auto port = std::make_unique<TSerIQuorin>(context);
  port->Path = ConfigLine(config, 6);
  return port;
}

}  // namespace

TPortType FollowerPortType() {
  return {"QUORIN", &CreateFollower};
}

}  // namespace quorin
