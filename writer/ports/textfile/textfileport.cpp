#include "writer/ports/textfile/textfileport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/convert.h"
#include "common/errorlog.h"
#include "common/fileio.h"
#include "common/settingsnames.h"
#include "common/text.h"
#include "store/store_format.h"
#include "writer/ports/linesstored.h"
#include "writer/ports/portstate.h"

namespace quorin {

namespace {

char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int64_t ModifiedNsOf(const struct stat& st) {
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

TFoundFile FoundFileOf(std::string path, const struct stat& st) {
  return {std::move(path), st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
          ModifiedNsOf(st)};
}

// The files the writer itself keeps in its channel directory: never input,
// and never deleted by a drop directory that lies there.
bool IsWritersOwnFile(const std::string& name) {
  for (const char* own : {kSettingsFileName, kDatFileName, kPekFileName, kErrorLogFileName})
    if (MatchesFilePattern(name, own)) return true;
  return IsPortStateFileName(name);
}

struct TSearch {
  const std::string& Pattern;
  bool SubDirs;
  std::vector<TFoundFile>& Files;
  std::string& Error;
  std::pair<dev_t, ino_t> OwnDir;
  std::set<std::pair<dev_t, ino_t>> Entered;

  void Walk(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      Error = "Cannot search " + Utf8ToCp1252(dir) + ": " + SystemErrorText(errno);
      return;
    }
    struct stat self {};
    if (::fstat(::dirfd(d), &self) != 0 || !Entered.insert({self.st_dev, self.st_ino}).second) {
      ::closedir(d);
      return;
    }
    const bool ownDir = std::pair{self.st_dev, self.st_ino} == OwnDir;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (!name.empty() && name[0] != '.' && MatchesFilePattern(name, Pattern) &&
          !(ownDir && IsWritersOwnFile(name)))
        names.push_back(name);
    }
    // Linux lists a directory in no particular order.
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string, struct stat>> entries;
    for (const std::string& name : names) {
      struct stat st {};
      if (::fstatat(::dirfd(d), name.c_str(), &st, 0) == 0) entries.emplace_back(name, st);
    }
    ::closedir(d);
    for (const auto& [name, st] : entries) {
      if (S_ISREG(st.st_mode))
        Files.push_back(FoundFileOf(dir + name, st));
      else if (S_ISDIR(st.st_mode) && SubDirs)
        Walk(dir + name + "/");
    }
  }
};

std::string PercentText(int64_t part, int64_t whole) {
  char text[48];
  std::snprintf(text, sizeof text, " (%.3f%%)",
                whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) * 100.0 : 0.0);
  return text;
}

}  // namespace

bool MatchesFilePattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") return true;
  // Greedy match with one step back to the last "*".
  std::size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    // A "*" of the pattern is a wildcard even against a "*" of the name.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++n;
      ++p;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

TFileSpec SplitFileSpec(std::string spec, const std::string& baseDir) {
  std::replace(spec.begin(), spec.end(), '\\', '/');
  if (spec.empty() || spec[0] != '/') spec = baseDir + spec;
  const std::size_t slash = spec.rfind('/');
  TFileSpec split{spec.substr(0, slash + 1), spec.substr(slash + 1)};
  if (split.Pattern.empty()) split.Pattern = "*.*";
  return split;
}

std::vector<TFoundFile> FindTextFiles(const TFileSpec& spec, bool subDirs, std::string& error,
                                      const std::string& channelDir) {
  std::vector<TFoundFile> files;
  struct stat own {};
  std::pair<dev_t, ino_t> ownDir{0, 0};
  if (!channelDir.empty() && ::stat(channelDir.c_str(), &own) == 0)
    ownDir = {own.st_dev, own.st_ino};
  TSearch search{spec.Pattern, subDirs, files, error, ownDir, {}};
  search.Walk(spec.Dir);
  return files;
}

class TSerITextFile::TWorker : public TBaseThread {
 public:
  explicit TWorker(TSerITextFile& port) : TBaseThread("TextFile"), port_(port) {}
  ~TWorker() override {
    TerminateAndWake();
    WaitFor();
  }

 protected:
  void DoWork() override {
    const TControl control = Control();
    port_.RunSearch(control);
    control.Pause(std::max(port_.SearchInterval, kMinSearchPauseMs));
  }
  void DoFinish() override { port_.WorkerEnded(); }

 private:
  TControl Control() {
    return {[this] { return Terminated(); },
            [this](int32_t ms) {
              if (ms > 0 && !Terminated()) WakeEvent.Wait(std::chrono::milliseconds(ms));
            }};
  }

  TSerITextFile& port_;
};

namespace {

// The state file's keys.
constexpr const char* kStateFile = "File";
constexpr const char* kStateDevice = "Device";
constexpr const char* kStateInode = "Inode";
constexpr const char* kStateSize = "Size";
constexpr const char* kStateTime = "Time";
constexpr const char* kStateOffset = "Offset";
// The bytes just before the offset; a state without them (kept by an
// earlier version) goes on at the offset of a file that is the same.
constexpr const char* kStateBefore = "Before";

bool SameFile(const TFoundFile& a, const TFoundFile& b) {
  return a.Dev == b.Dev && a.Ino == b.Ino && a.Size == b.Size && a.ModifiedNs == b.ModifiedNs;
}

// Deletes the file when its path still names what was read, unchanged;
// true when it is gone. Someone put another file there, or wrote on: it is
// read next time, this one from where reading stopped.
bool DeleteIfUnchanged(const TFoundFile& read, std::string& error) {
  struct stat st {};
  if (::lstat(read.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      FoundFileOf(read.Path, st) != read)
    return false;
  if (::unlink(read.Path.c_str()) != 0) {
    error = "Cannot delete " + Utf8ToCp1252(read.Path) + ": " + SystemErrorText(errno);
    return false;
  }
  return true;
}

// True when the file holds before, the bytes handed on up to offset, just
// before it.
bool HoldsBefore(int fd, int64_t offset, std::string_view before) {
  const std::size_t n = before.size();
  if (n == 0) return true;
  if (n > kResumeCheckBytes || static_cast<int64_t>(n) > offset) return false;
  char bytes[kResumeCheckBytes];
  ssize_t got;
  do {
    got = ::pread(fd, bytes, n, offset - static_cast<int64_t>(n));
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(n) && std::memcmp(bytes, before.data(), n) == 0;
}

// Keeps of kept and then the n bytes at bytes the last kResumeCheckBytes.
void KeepLastBytes(std::string& kept, const char* bytes, std::size_t n) {
  if (n >= kResumeCheckBytes) {
    kept.assign(bytes + (n - kResumeCheckBytes), kResumeCheckBytes);
    return;
  }
  const std::size_t keep = std::min(kept.size(), kResumeCheckBytes - n);
  kept.erase(0, kept.size() - keep);
  kept.append(bytes, n);
}

}  // namespace

// The pieces whose lines the store has, as the receipts' answers name them
// (on the thread that answers, also after the worker ended or the port
// went). While a worker reads, it takes them and writes the state down when
// due; otherwise an answer moves the state on itself.
class TSerITextFile::TProgress {
 public:
  using TFileId = std::pair<dev_t, ino_t>;
  // What taking the pieces did besides: the files it deleted, and the last
  // thing that went wrong.
  struct TTaken {
    std::vector<TFileId> Gone;
    std::string Error;
  };

  // state: none for a port without a name; monotonic: the port's clock;
  // errorLogFile: where a state that cannot be kept is said.
  TProgress(std::optional<TPortState> state, std::function<MonotonicTime()> monotonic,
            std::string errorLogFile)
      : state_(std::move(state)),
        monotonic_(std::move(monotonic)),
        errorLogFile_(std::move(errorLogFile)) {}

  // The state of an earlier port: the piece the store had, if any. A
  // damaged state is set aside and note says so.
  std::optional<TPiece> Load(std::string& note) {
    TMutexLock lock(mutex_);
    TPortStateValues values;
    TPiece kept;
    if (!state_) return std::nullopt;
    state_->Take(
        values, [&kept](const TPortStateValues& v) { return PieceOf(v, kept); }, errorLogFile_,
        "TSerITextFile.LoadState", note);
    if (values.empty()) return std::nullopt;
    kept_ = kept;
    return kept;
  }

  // Why the state cannot be written down, for as long as that lasts; empty
  // while it can.
  std::string SaveError() const {
    TMutexLock lock(mutex_);
    return saveError_;
  }

  // An answer: the store has the piece's lines.
  void Stored(TPiece piece) {
    TMutexLock lock(mutex_);
    if (reading_) {
      stored_.push_back(std::move(piece));
      return;
    }
    Apply(piece);
    Save();
  }

  // The worker reads: it takes the pieces stored since it last did (the
  // answers now leave them to it); the state is written down when due, or
  // with now at once.
  TTaken Take(bool now) {
    TMutexLock lock(mutex_);
    reading_ = true;
    ApplyStored();
    if (!saved_ && (now || monotonic_() >= nextSave_)) Save();
    return {std::exchange(gone_, {}), std::exchange(error_, {})};
  }

  // The worker ended: what is stored is written down, and the answers that
  // come later move the state on themselves.
  TTaken Release() {
    TMutexLock lock(mutex_);
    reading_ = false;
    ApplyStored();
    if (!saved_) Save();
    return {std::exchange(gone_, {}), std::exchange(error_, {})};
  }

 private:
  // The piece a state keeps; false for values that are none (a number that
  // is not one, or out of its range).
  static bool PieceOf(const TPortStateValues& values, TPiece& kept) {
    const auto value = [&values](const char* key) {
      const auto it = values.find(key);
      return it == values.end() ? std::string_view() : std::string_view(it->second);
    };
    uint64_t dev = 0, ino = 0;
    kept.File.Path = value(kStateFile);
    if (kept.File.Path.empty() || !StateNumber(value(kStateDevice), dev) ||
        !StateNumber(value(kStateInode), ino) || !StateNumber(value(kStateSize), kept.File.Size) ||
        !StateNumber(value(kStateTime), kept.File.ModifiedNs) ||
        !StateNumber(value(kStateOffset), kept.At.Offset) || kept.File.Size < 0 ||
        kept.At.Offset < 0)
      return false;
    kept.At.Before = value(kStateBefore);
    if (kept.At.Before.size() > kResumeCheckBytes ||
        static_cast<int64_t>(kept.At.Before.size()) > kept.At.Offset)
      return false;
    kept.File.Dev = static_cast<dev_t>(dev);
    kept.File.Ino = static_cast<ino_t>(ino);
    return true;
  }
  void ApplyStored() REQUIRES(mutex_) {
    for (const TPiece& piece : stored_) Apply(piece);
    stored_.clear();
  }
  void Apply(const TPiece& piece) REQUIRES(mutex_) {
    if (piece.Delete && DeleteIfUnchanged(piece.File, error_))
      gone_.push_back({piece.File.Dev, piece.File.Ino});
    kept_ = piece;
    saved_ = false;
  }
  // While reading, the next save waits as many times as long as this one
  // took, so saving costs at most a small share of the reading.
  void Save() REQUIRES(mutex_) {
    saved_ = true;
    if (!state_ || !kept_) return;
    const TFoundFile& f = kept_->File;
    const TPortStateValues values = {{kStateFile, f.Path},
                                     {kStateDevice, std::to_string(static_cast<uint64_t>(f.Dev))},
                                     {kStateInode, std::to_string(static_cast<uint64_t>(f.Ino))},
                                     {kStateSize, std::to_string(f.Size)},
                                     {kStateTime, std::to_string(f.ModifiedNs)},
                                     {kStateOffset, std::to_string(kept_->At.Offset)},
                                     {kStateBefore, kept_->At.Before}};
    const MonotonicTime start = monotonic_();
    std::string error;
    if (state_->Save(values, error)) {
      saveError_.clear();
    } else {
      // Said once in the error log while it lasts; the status shows it all along.
      if (saveError_.empty() && !errorLogFile_.empty()) {
        std::string ignored;
        AppendLogLine(errorLogFile_, error, "TSerITextFile.SaveState",
                      "a restart reads its file again from where the state last was", ignored);
      }
      saveError_ = error;
    }
    const MonotonicTime end = monotonic_();
    nextSave_ =
        end + std::min<MonotonicTime::duration>((end - start) * kStateSaveCostShare,
                                                std::chrono::milliseconds(kMaxStateSaveGapMs));
  }

  mutable TMutex mutex_;
  const std::optional<TPortState> state_;  // written under mutex_
  const std::function<MonotonicTime()> monotonic_;
  const std::string errorLogFile_;
  bool reading_ GUARDED_BY(mutex_) = false;
  // Stored, not taken by the worker yet, oldest first.
  std::vector<TPiece> stored_ GUARDED_BY(mutex_);
  // The newest piece the store has: what the state file holds.
  std::optional<TPiece> kept_ GUARDED_BY(mutex_);
  bool saved_ GUARDED_BY(mutex_) = true;
  MonotonicTime nextSave_ GUARDED_BY(mutex_){};
  std::vector<TFileId> gone_ GUARDED_BY(mutex_);
  std::string error_ GUARDED_BY(mutex_);
  std::string saveError_ GUARDED_BY(mutex_);
};

TSerITextFile::TSerITextFile(const TPortContext& context)
    : TSerIThreaded(context), portNo_(NextPseudoPort()) {}

TSerITextFile::~TSerITextFile() {
  StopWorker();
  // A port read by tests without a worker ends here.
  WorkerEnded();
}

int32_t TSerITextFile::EffectiveBlockSize() const {
  if (BlockSize < 1) return kDefaultTextBlockSize;
  return std::min(BlockSize, kMaxTextBlockSize);
}

std::unique_ptr<TBaseThread> TSerITextFile::MakeWorker() {
  if (FileSpec.find_first_not_of(' ') == std::string::npos) {
    SetStatus("Won't open: no file specification");
    return nullptr;
  }
  return std::make_unique<TWorker>(*this);
}

namespace {

// The answer to a receipt, waited for in the port's own pauses (which Close
// ends at once); pending when the thread is to stop first.
TLinesStoredReceipt::TAnswer AnswerOf(TLinesStoredReceipt& receipt,
                                      const TSerITextFile::TControl& control) {
  for (;;) {
    // A stopping that holds at once: the answer as it stands.
    const auto answer = receipt.Wait([] { return true; });
    if (answer != TLinesStoredReceipt::TAnswer::Pending || control.Stop()) return answer;
    control.Pause(kKeptPollMs);
  }
}

}  // namespace

bool TSerITextFile::LoadState(const TControl& control) {
  // A port of this name made anew (new settings) goes on where the one
  // before it got: the lines that one handed on are counted first, its
  // answers moving the state on.
  const auto before = TLinesStoredReceipt::Ask(Context());
  if (AnswerOf(*before, control) == TLinesStoredReceipt::TAnswer::Pending) return false;
  std::optional<TPortState> state;
  if (!SerIName().empty())
    state.emplace(Context().DataDir, SerIName(), std::string(TextFilePortType().Keyword));
  progress_ = std::make_shared<TProgress>(std::move(state), Context().Clocks.Monotonic,
                                          Context().ErrorLogFile);
  restored_ = progress_->Load(note_);
  return true;
}

void TSerITextFile::HandedOn(const TFoundFile& file, const TResumePoint& at, bool ended) {
  lastReceipt_ = TLinesStoredReceipt::Ask(
      Context(), [progress = progress_, piece = TPiece{file, at, ended && DeleteAfterRead}] {
        progress->Stored(piece);
      });
  TakeKept();
}

void TSerITextFile::Say(const std::string& status) {
  const std::string saveError = progress_ ? progress_->SaveError() : std::string();
  SetStatus(saveError.empty() ? status : status + "; " + saveError);
}

void TSerITextFile::TakeKept(bool now) {
  TProgress::TTaken taken = progress_->Take(now);
  for (const auto& id : taken.Gone) resume_.erase(id);
  if (!taken.Error.empty()) {
    note_ = std::move(taken.Error);
    Say(note_);
  }
}

void TSerITextFile::WaitKept(const TControl& control) {
  if (lastReceipt_ && AnswerOf(*lastReceipt_, control) != TLinesStoredReceipt::TAnswer::Pending)
    lastReceipt_.reset();
  TakeKept(true);
}

void TSerITextFile::WorkerEnded() {
  if (!progress_) return;
  TProgress::TTaken taken = progress_->Release();
  for (const auto& id : taken.Gone) resume_.erase(id);
  if (!taken.Error.empty()) note_ = std::move(taken.Error);
}

void TSerITextFile::RunSearch(const TControl& control) {
  Say("Reading...");
  note_.clear();
  if (!progress_ && !LoadState(control)) return;
  TakeKept();
  // The specification is text in the code page; the names on disk are UTF-8.
  const std::vector<TFoundFile> found = FindTextFiles(
      SplitFileSpec(Cp1252ToUtf8(FileSpec), Context().DataDir), SubDirs, note_, Context().DataDir);
  std::map<std::string, TFoundFile> seen;
  std::set<std::pair<dev_t, ino_t>> present;
  for (const TFoundFile& f : found) {
    seen.emplace(f.Path, f);
    present.insert({f.Dev, f.Ino});
  }
  // A position belongs to a file that is still there; a new file may get
  // the inode of one that went.
  std::erase_if(resume_, [&present](const auto& r) { return !present.contains(r.first); });
  if (restored_) {
    // Where an earlier port got to, in a file that is still the same: read
    // on from there now.
    for (const TFoundFile& f : found) {
      if (!SameFile(f, restored_->File)) continue;
      resume_[{f.Dev, f.Ino}] = restored_->At;
      previousSearch_[f.Path] = f;
    }
    restored_.reset();
  }
  for (const TFoundFile& f : found) {
    if (control.Stop()) break;
    // A file that is new or changed since the previous search may still be
    // being written: it waits for the next one.
    const auto before = previousSearch_.find(f.Path);
    if (before == previousSearch_.end() || !(before->second == f)) continue;
    ReadFoundFile(f, control);
  }
  previousSearch_ = std::move(seen);
  // What was read goes (with D) and the state moves on before the pause.
  WaitKept(control);
  Say(note_.empty() ? "Waiting for next search..." : note_ + "; waiting for next search...");
}

bool TSerITextFile::ReadFileNow(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const TControl control{[] { return false; }, [](int32_t) {}};
  if (!progress_ && !LoadState(control)) return false;
  return ReadFoundFile(FoundFileOf(path, st), control);
}

bool TSerITextFile::ReadFoundFile(const TFoundFile& found, const TControl& control) {
  const std::string& path = found.Path;
  const std::string shown = Utf8ToCp1252(path);
  Say("Reading " + shown);
  // Non-blocking, so a FIFO put in the file's place cannot hold the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  bool toEnd = false;
  TResumePoint position, lineStart;
  if (fd < 0) {
    // Kept for the next search, and said in this one's closing status.
    note_ = "Cannot open " + shown + ": " + SystemErrorText(errno);
  } else {
    struct stat st {};
    const bool same =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FoundFileOf(path, st) == found;
    if (!same) {
      // Replaced or changed since the search: the next search looks again.
      ::close(fd);
      return false;
    }
    if (found.Size == 0) {
      toEnd = true;
    } else {
      toEnd = ReadBlocks(fd, found, control, position, lineStart);
      // Read to its end only when nothing was added or changed meanwhile.
      struct stat now {};
      if (toEnd && (::fstat(fd, &now) != 0 || FoundFileOf(path, now) != found ||
                    position.Offset < found.Size))
        toEnd = false;
      // A start offset beyond the end: the file is read up to its end.
      if (toEnd && position.Offset != found.Size) position = {found.Size, {}};
    }
    ::close(fd);
    // Reading that stopped inside the file goes on there next time: its
    // unfinished line is taken again then, whole, not ended here and split
    // in two (unless pieces of it went on already, being longer than a line).
    if (!toEnd && lineStart.Offset < position.Offset &&
        position.Offset - lineStart.Offset <= kLineCapacity && !DebugEnabled.load()) {
      DropUnfinishedLine();
      position = lineStart;
    }
  }
  if (AddCrLf && !control.Stop()) DataReceived(this, PortNo(), true, "\r\n", 2);
  // The file's last line ends with the file, never joining the next file's.
  FlushLine(PortNo(), true);
  if (fd < 0) return false;
  const std::pair<dev_t, ino_t> id{found.Dev, found.Ino};
  if (toEnd && !DeleteAfterRead) {
    // Replayed: the next search reads it from its start.
    resume_.erase(id);
  } else {
    // Read on from here, so no line comes twice; with D a file read to its
    // end stays read until it goes.
    resume_[id] = position;
  }
  HandedOn(found, position, toEnd);
  return toEnd;
}

bool TSerITextFile::ReadBlocks(int fd, const TFoundFile& found, const TControl& control,
                               TResumePoint& position, TResumePoint& lineStart) {
  const std::string path = Utf8ToCp1252(found.Path);  // as the status shows it
  const int32_t blockSize = EffectiveBlockSize();
  int64_t remaining = StartOffset;
  position = {std::max<int64_t>(StartOffset, 0), {}};
  const auto r = resume_.find({found.Dev, found.Ino});
  if (r != resume_.end() && r->second.Offset >= 0 && r->second.Offset <= found.Size &&
      HoldsBefore(fd, r->second.Offset, r->second.Before)) {
    position = r->second;
    remaining = 0;
  }
  const int64_t offset = position.Offset;
  if (buffer_.size() != static_cast<std::size_t>(blockSize))
    buffer_.assign(static_cast<std::size_t>(blockSize), 0);
  int64_t bytesRead = 0;
  lineStart = position;
  const auto isLineEnd = [cr = static_cast<char>(CRChar), lf = static_cast<char>(LFChar)](char c) {
    return c == cr || c == lf;
  };
  const std::size_t storedWhole = Context().LinesStoredWhole;
  unsigned char prev = 0;  // the byte before the next piece
  bool eof = false;
  bool failed = false;
  while (!eof && !control.Stop()) {
    if (remaining < 0) {
      remaining += blockSize;
      Say(remaining < 0 ? "Countdown:" + path + " @" + std::to_string(remaining)
                        : "Starting to read: " + path);
    } else {
      ssize_t got;
      do {
        got = ::pread(fd, buffer_.data(), buffer_.size(), offset + bytesRead);
      } while (got < 0 && errno == EINTR);
      if (got > 0) {
        // In pieces whose lines are stored all or none, so the store has
        // each piece's lines once its receipt says so.
        const int64_t blockStart = offset + bytesRead;
        const auto size = static_cast<std::size_t>(got);
        for (std::size_t from = 0; from < size;) {
          const std::size_t to =
              StoredWholePieceEnd(buffer_.data(), from, size, storedWhole, CRChar, LFChar, prev);
          const char* piece = buffer_.data() + from;
          DataReceived(this, PortNo(), true, piece, static_cast<int32_t>(to - from));
          prev = static_cast<unsigned char>(buffer_[to - 1]);
          const auto lastEnd = std::find_if(
              std::make_reverse_iterator(buffer_.begin() + static_cast<std::ptrdiff_t>(to)),
              std::make_reverse_iterator(buffer_.begin() + static_cast<std::ptrdiff_t>(from)),
              isLineEnd);
          if (lastEnd.base() != buffer_.begin() + static_cast<std::ptrdiff_t>(from)) {
            const auto ended = static_cast<std::size_t>(lastEnd.base() - buffer_.begin());
            lineStart.Offset = blockStart + static_cast<int64_t>(ended);
            lineStart.Before = position.Before;
            KeepLastBytes(lineStart.Before, piece, ended - from);
          }
          position.Offset = blockStart + static_cast<int64_t>(to);
          KeepLastBytes(position.Before, piece, to - from);
          // A restart takes the unfinished line again whole, unless pieces
          // of it went on already.
          const bool wholeLine =
              position.Offset - lineStart.Offset <= kLineCapacity && !DebugEnabled.load();
          HandedOn(found, wholeLine ? lineStart : position, false);
          from = to;
        }
        bytesRead += got;
        Say("Reading " + path + " " + std::to_string(bytesRead) + " of " +
            std::to_string(found.Size) + PercentText(bytesRead, found.Size));
      }
      if (got < 0) {
        Say("Stopped with error reading " + path + ": " + SystemErrorText(errno));
        eof = failed = true;
      } else if (got < blockSize) {
        Say("Finished reading " + path);
        eof = true;
      }
    }
    control.Pause(BlockDelay);
    TakeKept();
  }
  // A start offset beyond the end reads nothing and still ends the file.
  if (eof && !failed && position.Offset < found.Size) position = {found.Size, {}};
  return eof && !failed;
}

namespace {

std::unique_ptr<TSerI> CreateTextFile(const TConfigList& config, const TPortContext& context,
                                      std::string& errorText) {
  auto port = std::make_unique<TSerITextFile>(context);
  port->FileSpec = ConfigLine(config, 6);
  int32_t blockSize = 0;
  if (StrToIntMsg(ConfigLine(config, 7), blockSize, "Block size", errorText) && blockSize < 1)
    errorText = "Block size must be larger than 0 bytes";
  port->BlockSize = blockSize;
  int32_t delay = 0;
  StrToIntMsg(ConfigLine(config, 8), delay, "Block delay", errorText);
  port->BlockDelay = std::max(delay, 0);
  int32_t interval = 0;
  StrToIntMsg(ConfigLine(config, 9), interval, "Search interval", errorText);
  port->SearchInterval = std::max(interval, 0);
  const std::string& options = ConfigLine(config, 10);
  port->DeleteAfterRead = options.find('D') != std::string::npos;
  port->AddCrLf = options.find('C') != std::string::npos;
  port->SubDirs = options.find('S') != std::string::npos;
  int64_t offset = 0;
  StrToInt64Msg(ConfigLine(config, 11), offset, "Start offset", errorText);
  port->StartOffset = offset;
  return port;
}

}  // namespace

TPortType TextFilePortType() {
  return {"TEXTFILE", &CreateTextFile};
}

}  // namespace quorin
