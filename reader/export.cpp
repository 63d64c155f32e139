#include "reader/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/fileio.h"
#include "common/text.h"
#include "common/utils.h"
#include "reader/iterators.h"
#include "store/quorin_view.h"
#include "store/store_format.h"

namespace quorin {

bool ComputeStretch(TReaderStore& store, const TExportScope& scope, const TExportAnchors& anchors,
                    bool openChannel, TStretch& stretch, std::string& errorText) {
  if (!store.IsOpen()) {
    errorText = "The store has no records to export.";
    return false;
  }
  const int64_t newest = store.WrapRecordIndex(store.CurrentIndex());
  // A time on this store: the record found for it.
  const auto byTime = [&store](TDateTime t) {
    int64_t recNo = 0;
    TDateTime found = 0;
    store.FindRecordByTime(t, recNo, found);
    return recNo;
  };
  switch (scope.Kind) {
    case 0: {
      int64_t to = newest;
      if (scope.LinesFrom == 1)
        to = openChannel ? store.WrapRecordIndex(anchors.ManualRecNo) : byTime(anchors.ManualTime);
      else if (scope.LinesFrom == 2 && anchors.LastHitRecNo >= 0)
        to =
            openChannel ? store.WrapRecordIndex(anchors.LastHitRecNo) : byTime(anchors.LastHitTime);
      // More lines than the ring holds: the whole ring, not a wrapped few.
      const int64_t count = std::clamp<int64_t>(scope.LinesBack, 1, store.RecordCount());
      stretch.ToIndex = to;
      stretch.FromIndex = store.WrapRecordIndex(to - count + 1);
      stretch.Count = count;
      return true;
    }
    case 1: {
      if (!scope.TimeBackValid || scope.TimeBack <= 0) {
        errorText = "The time backwards must be a positive whole number.";
        return false;
      }
      const double days = scope.TimeUnit == 1   ? static_cast<double>(scope.TimeBack) / 24.0
                          : scope.TimeUnit == 2 ? static_cast<double>(scope.TimeBack) / 1440.0
                                                : static_cast<double>(scope.TimeBack);
      const TDateTime end = scope.TimeFrom == 1   ? anchors.ManualTime
                            : scope.TimeFrom == 2 ? anchors.HighlightTime
                                                  : anchors.Now;
      stretch.FromIndex = byTime(end - days);
      stretch.ToIndex = byTime(end);
      break;
    }
    default:
      if (scope.PeriodFrom > scope.PeriodTo) {
        errorText = "The period's start is after its end.";
        return false;
      }
      if (!PeriodRecords(store, scope.PeriodFrom, scope.PeriodTo, stretch.FromIndex,
                         stretch.ToIndex)) {
        errorText = "No line lies in the period.";
        return false;
      }
      break;
  }
  stretch.Count = store.RecordSpan(stretch.ToIndex, stretch.FromIndex);
  return true;
}

std::string ExportDateStamp(TDateTime day) {
  const DateTimeParts p = DecodeDateTime(day);
  char text[16];
  std::snprintf(text, sizeof text, "%.2d%.2d%.2d", p.Day % 100, p.Month % 100,
                (p.Year >= 2000 ? p.Year - 2000 : p.Year - 1900) % 100);
  return text;
}

std::string ReplaceDatePlaceholder(const std::string& name, TDateTime day) {
  std::string result = name;
  ReplaceFirstNoCase(result, "%DATE%", ExportDateStamp(day));
  return result;
}

std::string ChangeFileExtension(const std::string& path, const std::string& ext) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string FormatExtension(TExportFormat format) {
  switch (format) {
    case TExportFormat::Records:
      return ".DAT";
    case TExportFormat::Spreadsheet:
      return ".XLSX";
    default:
      return ".TXT";
  }
}

TCellValue ClassifyWord(const std::string& word) {
  TCellValue cell;
  if (word.empty()) return cell;
  cell.Type = TCellValue::Text;
  // A whole number: optional sign, decimal digits, exact as a double.
  std::size_t i = word[0] == '-' || word[0] == '+' ? 1 : 0;
  if (i < word.size() && word.size() - i <= 15 &&
      std::all_of(word.begin() + static_cast<std::ptrdiff_t>(i), word.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    cell.Type = TCellValue::Integer;
    cell.Value = std::strtod(word.c_str(), nullptr);
    return cell;
  }
  std::string number = word;
  if (const std::size_t comma = number.find(','); comma != std::string::npos) number[comma] = '.';
  // Only a plain decimal form: no "inf", "nan" or hexadecimal.
  if (!std::all_of(number.begin(), number.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
      }))
    return cell;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(value)) return cell;
  cell.Type = TCellValue::Number;
  cell.Value = value;
  return cell;
}

namespace {

bool LooksLikeEscape(std::string_view s) {
  if (s.size() < 7 || s[0] != '_' || (s[1] != 'x' && s[1] != 'X') || s[6] != '_') return false;
  return std::all_of(s.begin() + 2, s.begin() + 6,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string SpreadsheetText(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escape[16];
      std::snprintf(escape, sizeof escape, "_x%04X_", u);
      plain += escape;
    } else if (c == '_' && LooksLikeEscape(text.substr(i))) {
      // A literal "_xHHHH_" would read as an escape: its underscore is escaped.
      plain += "_x005F_";
    } else {
      plain += c;
    }
  }
  return Cp1252ToUtf8(plain);
}

void ConvertRecordSize(const char* source, int sourceSize, char* target, int targetSize) {
  std::memset(target, 0, static_cast<std::size_t>(targetSize));
  std::memcpy(target, source, kRecDateTimeSize);
  const int text = std::min(TextLengthOf(sourceSize), TextLengthOf(targetSize));
  std::memcpy(target + kRecTextOffset, source + kRecTextOffset, static_cast<std::size_t>(text));
  target[targetSize - kRecColorNoFromEnd] = source[sourceSize - kRecColorNoFromEnd];
  target[targetSize - kRecBitsFromEnd] = source[sourceSize - kRecBitsFromEnd];
}

std::vector<std::string> StoreFilesOf(const std::string& baseDir) {
  return {baseDir + kDatFileName, baseDir + kPekFileName, baseDir + kXmlFileName};
}

bool IsSameFileAsAny(const std::string& path, const std::vector<std::string>& files) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  for (const std::string& f : files) {
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
      return true;
  }
  return false;
}

namespace {

constexpr const char* kStoppedText = "Export stopped; nothing written.";

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes the whole buffer at offset (advanced) and empties it.
bool WriteOutAt(FileSystem& fs, int fd, std::string& buffer, int64_t& offset,
                std::string& errorText) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = fs.Pwrite(fd, buffer.data() + done, buffer.size() - done, offset);
    if (n <= 0) {
      errorText = "Write failed: " + SystemErrorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
    offset += n;
  }
  buffer.clear();
  return true;
}

// Where the records of a run go. Open makes the temporary file, Commit
// renames it into place, Abort removes it.
class TOutput {
 public:
  virtual ~TOutput() = default;
  virtual bool Open(std::string& errorText) = 0;
  // One record of recordSize bytes.
  virtual bool Write(const char* record, int recordSize, std::string& errorText) = 0;
  virtual bool Commit(std::string& errorText) = 0;
  virtual void Abort() = 0;
};

// Text and record files: written in large buffered pieces.
class TFileOutput : public TOutput {
 public:
  TFileOutput(FileSystem& fs, std::string path, TExportFormat format, int targetRecordSize)
      : fs_(fs), path_(std::move(path)), format_(format), targetSize_(targetRecordSize) {}
  ~TFileOutput() override { Abort(); }

  bool Open(std::string& errorText) override {
    fd_ = CreateTempBeside(path_, 0666, tempPath_, fs_);
    if (fd_ < 0) {
      errorText = "Cannot create " + path_ + ": " + SystemErrorText(errno);
      return false;
    }
    buffer_.reserve(kFlushBytes + 70000);
    converted_.resize(static_cast<std::size_t>(std::max(targetSize_, 0)));
    return true;
  }

  bool Write(const char* record, int recordSize, std::string& errorText) override {
    if (format_ == TExportFormat::Records) {
      if (recordSize == targetSize_) {
        buffer_.append(record, static_cast<std::size_t>(recordSize));
      } else {
        ConvertRecordSize(record, recordSize, converted_.data(), targetSize_);
        buffer_.append(converted_.data(), converted_.size());
      }
    } else {
      buffer_ += RecordText(record, recordSize);
      buffer_ += format_ == TExportFormat::Text ? "\r\n" : "\n";
    }
    return buffer_.size() < kFlushBytes || Flush(errorText);
  }

  bool Commit(std::string& errorText) override {
    if (!Flush(errorText)) return false;
    const int fd = fd_;
    fd_ = -1;
    if (fs_.Close(fd) != 0) {
      errorText = "Write failed: " + SystemErrorText(errno);
      return false;
    }
    if (fs_.Rename(tempPath_, path_) != 0) {
      errorText = "Cannot write " + path_ + ": " + SystemErrorText(errno);
      return false;
    }
    tempPath_.clear();
    return true;
  }

  void Abort() override {
    if (fd_ >= 0) fs_.Close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) fs_.Unlink(tempPath_);
    tempPath_.clear();
  }

 private:
  static constexpr std::size_t kFlushBytes = 1 << 20;

  bool Flush(std::string& errorText) { return WriteOutAt(fs_, fd_, buffer_, offset_, errorText); }

  FileSystem& fs_;
  const std::string path_;
  const TExportFormat format_;
  const int targetSize_;
  std::string tempPath_;
  int fd_ = -1;
  int64_t offset_ = 0;
  std::string buffer_;
  std::vector<char> converted_;
};

// A workbook's writing that a stop left behind: it goes on on a thread of
// its own into a file that no longer has a name. The next spreadsheet run
// waits for it; the program's end does not.
std::atomic<int> g_workbooksLeftBehind{0};

// The writing of a workbook (workbook_close), which cannot be interrupted,
// on a thread of its own, so that a stop need not wait for it.
struct TWorkbookWrite {
  lxw_workbook* Book = nullptr;
  FileSystem* Fs = nullptr;
  int Fd = -1;  // the temporary, held open until the writing has ended
  TMutex Mutex;
  std::condition_variable_any Ended;
  bool Done GUARDED_BY(Mutex) = false;
  bool LeftBehind GUARDED_BY(Mutex) = false;
  lxw_error Error GUARDED_BY(Mutex) = LXW_NO_ERROR;

  static void Run(const std::shared_ptr<TWorkbookWrite>& w) {
    const lxw_error err = workbook_close(w->Book);
    w->Fs->Close(w->Fd);
    TMutexLock lock(w->Mutex);
    w->Done = true;
    w->Error = err;
    if (w->LeftBehind) g_workbooksLeftBehind.fetch_sub(1);
    w->Ended.notify_all();
  }
};

// The workbook: time and fifty words a row, 30,000 rows a sheet, written
// row by row (constant memory). The rows go to the writer's own temporary
// files; only the final writing fills the temporary beside the target, which
// the writer reaches through this process's descriptor of it, so a name
// removed by a stop is never made again.
class TSpreadsheetOutput : public TOutput {
 public:
  TSpreadsheetOutput(FileSystem& fs, std::string path, const std::atomic<bool>& stop)
      : fs_(fs), path_(std::move(path)), stop_(stop) {}
  ~TSpreadsheetOutput() override { Abort(); }

  bool Open(std::string& errorText) override {
    fd_ = CreateTempBeside(path_, 0666, tempPath_, fs_);
    if (fd_ < 0) {
      errorText = "Cannot create " + path_ + ": " + SystemErrorText(errno);
      return false;
    }
    std::string bookPath = "/proc/self/fd/" + std::to_string(fd_);
    if (::access(bookPath.c_str(), W_OK) != 0) bookPath = tempPath_;
    tmpDir_ = DirectoryOf(path_);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpDir_.data();
    options.use_zip64 = LXW_TRUE;
    book_ = workbook_new_opt(bookPath.c_str(), &options);
    if (!book_) {
      errorText = "Cannot create " + path_;
      return false;
    }
    dateFormat_ = workbook_add_format(book_);
    format_set_num_format(dateFormat_, "yyyy-mm-dd hh:mm:ss");
    return NewSheet(errorText);
  }

  bool Write(const char* record, int recordSize, std::string& errorText) override {
    if (row_ >= kExportRowsPerSheet && !NewSheet(errorText)) return false;
    worksheet_write_number(sheet_, static_cast<lxw_row_t>(row_), 0, RecordDateTime(record),
                           dateFormat_);
    const std::string_view text = RecordText(record, recordSize);
    // Words are separated by runs of blanks; the first fifty go to columns 1..50.
    std::size_t i = 0;
    for (int col = 1; col <= kExportWordColumns; ++col) {
      while (i < text.size() && text[i] == ' ') ++i;
      if (i >= text.size()) break;
      std::size_t end = text.find(' ', i);
      if (end == std::string_view::npos) end = text.size();
      word_.assign(text.substr(i, end - i));
      i = end;
      const TCellValue cell = ClassifyWord(word_);
      if (cell.Type == TCellValue::Text)
        worksheet_write_string(sheet_, static_cast<lxw_row_t>(row_), static_cast<lxw_col_t>(col),
                               SpreadsheetText(word_).c_str(), nullptr);
      else
        worksheet_write_number(sheet_, static_cast<lxw_row_t>(row_), static_cast<lxw_col_t>(col),
                               cell.Value, nullptr);
    }
    ++row_;
    return true;
  }

  bool Commit(std::string& errorText) override {
    auto w = std::make_shared<TWorkbookWrite>();
    w->Book = std::exchange(book_, nullptr);
    w->Fs = &fs_;
    w->Fd = std::exchange(fd_, -1);
    try {
      std::thread([w] { TWorkbookWrite::Run(w); }).detach();
    } catch (const std::system_error&) {
      TWorkbookWrite::Run(w);  // no thread to spare: written here
    }
    {
      TMutexLock lock(w->Mutex);
      while (!w->Done && !stop_.load()) w->Ended.wait_for(w->Mutex, std::chrono::milliseconds(10));
      if (!w->Done) {
        // Stopped: the writing goes on into a file without a name.
        w->LeftBehind = true;
        g_workbooksLeftBehind.fetch_add(1);
        Abort();
        errorText = kStoppedText;
        return false;
      }
      if (w->Error != LXW_NO_ERROR) {
        errorText = "Error to XLS file " + path_ + ": " + lxw_strerror(w->Error);
        return false;
      }
    }
    if (fs_.Rename(tempPath_, path_) != 0) {
      errorText = "Error to XLS file " + path_ + ": " + SystemErrorText(errno);
      return false;
    }
    tempPath_.clear();
    return true;
  }

  void Abort() override {
    if (book_) {
      // The rows collected are dropped, not written: the writer keeps them
      // in temporary files that freeing the workbook leaves open.
      for (lxw_worksheet* sheet : sheets_) {
        if (sheet->optimize_tmpfile) std::fclose(sheet->optimize_tmpfile);
        sheet->optimize_tmpfile = nullptr;
      }
      lxw_workbook_free(std::exchange(book_, nullptr));
    }
    if (fd_ >= 0) fs_.Close(std::exchange(fd_, -1));
    if (!tempPath_.empty()) fs_.Unlink(tempPath_);
    tempPath_.clear();
  }

 private:
  bool NewSheet(std::string& errorText) {
    const std::string name = std::to_string(sheets_.size() + 1);
    sheet_ = workbook_add_worksheet(book_, name.c_str());
    if (!sheet_) {
      errorText = "Cannot add sheet " + name;
      return false;
    }
    sheets_.push_back(sheet_);
    row_ = 0;
    return true;
  }

  FileSystem& fs_;
  const std::string path_;
  const std::atomic<bool>& stop_;
  std::string tempPath_;
  int fd_ = -1;
  std::string tmpDir_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  std::vector<lxw_worksheet*> sheets_;
  lxw_format* dateFormat_ = nullptr;
  int row_ = 0;
  std::string word_;
};

std::unique_ptr<TOutput> MakeOutput(FileSystem& fs, const TExportJob& job, int targetRecordSize,
                                    const std::atomic<bool>& stop) {
  if (job.Format == TExportFormat::Spreadsheet)
    return std::make_unique<TSpreadsheetOutput>(fs, job.OutFileName, stop);
  return std::make_unique<TFileOutput>(fs, job.OutFileName, job.Format, targetRecordSize);
}

// An open data file of a channel, read by its own descriptor.
struct TOpenSource {
  int Fd = -1;
  const TExportSource* Source = nullptr;
  TExportSource Filled;
  ~TOpenSource() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Opens a merged channel through the store's read-only face and computes
// its stretch; false when it cannot be opened or has nothing to export.
bool FillMergedSource(const TExportJob& job, const TExportSource& in, TExportSource& out,
                      std::string& err) {
  TQuorinView view;
  view.Setup(0, in.BaseDir);
  if (!view.Open(err)) return false;
  TReaderStore store(view);
  out = in;
  out.DatPath = view.DatFileName();
  out.RecordSize = view.RecordSize();
  out.RecordCount = view.RecordCount();
  const bool ok = ComputeStretch(store, job.Scope, job.Anchors, false, out.Stretch, err);
  view.Close();
  return ok;
}

bool Passes(const TExportJob& job, const char* record, int recordSize) {
  if (job.ColourGroupsOnly && !job.VisibleGroups[RecordColorNo(record, recordSize)]) return false;
  return !job.ApplySearch || job.Criteria.Matches(RecordText(record, recordSize));
}

struct TMergeEntry {
  TDateTime Time;
  int64_t Seq;
};

// Reads the merge file's records in time order through a few cached blocks:
// each channel's records lie in a region of their own and mostly in time
// order already, so each block is read about once instead of a read a record.
class TMergeReader {
 public:
  TMergeReader(FileSystem& fs, int fd, int recordSize)
      : fs_(fs),
        fd_(fd),
        recordSize_(recordSize),
        perBlock_(std::max<int64_t>(kBlockBytes / recordSize, 1)) {
    slots_.resize(kSlots);
  }
  // Record seq, valid until the next call; null when it cannot be read.
  const char* Record(int64_t seq) {
    const int64_t block = seq / perBlock_;
    Slot* slot = nullptr;
    for (Slot& s : slots_)
      if (s.Block == block) slot = &s;
    if (!slot) {
      slot = &*std::min_element(slots_.begin(), slots_.end(),
                                [](const Slot& a, const Slot& b) { return a.Used < b.Used; });
      slot->Data.resize(static_cast<std::size_t>(perBlock_ * recordSize_));
      const ssize_t n =
          fs_.Pread(fd_, slot->Data.data(), slot->Data.size(), block * perBlock_ * recordSize_);
      if (n < 0) return nullptr;
      slot->Block = block;
      slot->Bytes = n;
    }
    slot->Used = ++clock_;
    const int64_t at = (seq - block * perBlock_) * recordSize_;
    return at + recordSize_ <= slot->Bytes ? slot->Data.data() + at : nullptr;
  }

 private:
  static constexpr int64_t kBlockBytes = 256 * 1024;
  static constexpr std::size_t kSlots = 32;
  struct Slot {
    int64_t Block = -1;
    int64_t Bytes = 0;
    uint64_t Used = 0;
    std::vector<char> Data;
  };
  FileSystem& fs_;
  const int fd_;
  const int64_t recordSize_;
  const int64_t perBlock_;
  std::vector<Slot> slots_;
  uint64_t clock_ = 0;
};

}  // namespace

int WorkbookWritesLeftBehind() {
  return g_workbooksLeftBehind.load();
}

bool ZipExportFile(FileSystem& fs, const std::string& file, const std::string& archive,
                   std::string& errorText, const std::atomic<bool>* stop) {
  std::string tempPath;
  const int fd = CreateTempBeside(archive, 0666, tempPath, fs);
  if (fd < 0) {
    errorText = SystemErrorText(errno);
    return false;
  }
  fs.Close(fd);
  int zerr = 0;
  // libzip writes a new archive over the empty temporary file.
  zip_t* zip = zip_open(tempPath.c_str(), ZIP_TRUNCATE, &zerr);
  if (!zip) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    errorText = zip_error_strerror(&e);
    zip_error_fini(&e);
    fs.Unlink(tempPath);
    return false;
  }
  // Packing a large export takes seconds: a stop (the reader ending, say)
  // must not wait for it.
  if (stop)
    zip_register_cancel_callback_with_state(
        zip,
        [](zip_t*, void* state) {
          return static_cast<const std::atomic<bool>*>(state)->load() ? 1 : 0;
        },
        nullptr, const_cast<std::atomic<bool>*>(stop));
  zip_source_t* src = zip_source_file(zip, file.c_str(), 0, -1);
  const zip_int64_t index =
      src ? zip_file_add(zip, BaseNameOf(file).c_str(), src, ZIP_FL_ENC_GUESS) : -1;
  // Deflate at the level zip uses by default.
  bool ok = index >= 0 &&
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) == 0;
  if (index < 0 && src) zip_source_free(src);
  if (ok) {
    ok = zip_close(zip) == 0;
    if (!ok) {
      errorText = zip_strerror(zip);
      zip_discard(zip);
    }
  } else {
    errorText = zip_strerror(zip);
    zip_discard(zip);
  }
  if (ok && fs.Rename(tempPath, archive) != 0) {
    errorText = SystemErrorText(errno);
    ok = false;
  }
  if (!ok) fs.Unlink(tempPath);
  return ok;
}

TExportResult TExportRun::Run(const TExportJob& job) {
  TExportResult result;
  Progress.store(0);
  if (job.Sources.empty()) {
    result.Text = "No channel to export.";
    return result;
  }
  // Never a target that is one of the stores being read, or another
  // channel's: the rename would put the export in its store's place.
  std::vector<std::string> storeFiles;
  const auto keepOut = [&storeFiles](const std::string& baseDir) {
    const auto files = StoreFilesOf(baseDir);
    storeFiles.insert(storeFiles.end(), files.begin(), files.end());
  };
  for (const TExportSource& s : job.Sources) keepOut(s.BaseDir);
  for (const std::string& dir : job.OtherChannels) keepOut(dir);
  for (const std::string* target : {&job.OutFileName, &job.ZipFileName}) {
    if ((target == &job.ZipFileName && !job.Zip) || !IsSameFileAsAny(*target, storeFiles)) continue;
    result.Text = *target + " is a store file of a channel being read; choose another file.";
    return result;
  }

  // A workbook's writing that a stop left behind takes seconds of a core:
  // a spreadsheet run waits for its end, so never two run at once.
  if (job.Format == TExportFormat::Spreadsheet) {
    while (g_workbooksLeftBehind.load() > 0 && !Stop.load()) {
      Waiting.store(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Waiting.store(false);
    if (Stop.load()) {
      result.Text = kStoppedText;
      return result;
    }
  }

  // The channels: the first as handed in, merged ones opened here.
  std::vector<std::unique_ptr<TOpenSource>> sources;
  for (std::size_t i = 0; i < job.Sources.size(); ++i) {
    auto open = std::make_unique<TOpenSource>();
    open->Filled = job.Sources[i];
    std::string reason;
    // A channel that cannot be opened is left out, and the user told.
    if (job.Merge && job.Sources[i].DatPath.empty() &&
        !FillMergedSource(job, job.Sources[i], open->Filled, reason)) {
      result.LeftOut.push_back(job.Sources[i].BaseDir + ": " + reason);
      continue;
    }
    open->Fd = ::open(open->Filled.DatPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (open->Fd < 0) {
      reason = "Cannot open " + open->Filled.DatPath + ": " + SystemErrorText(errno);
      if (!job.Merge) {
        result.Text = reason;
        return result;
      }
      result.LeftOut.push_back(job.Sources[i].BaseDir + ": " + reason);
      continue;
    }
    // A channel reached under a second name is the same store: merged once.
    struct stat st {};
    if (::fstat(open->Fd, &st) == 0 &&
        std::any_of(sources.begin(), sources.end(), [&st](const auto& other) {
          struct stat o {};
          return ::fstat(other->Fd, &o) == 0 && o.st_dev == st.st_dev && o.st_ino == st.st_ino;
        }))
      continue;
    sources.push_back(std::move(open));
  }
  if (sources.empty()) {
    result.Text = "No channel of the merge could be opened.";
    return result;
  }
  int maxRecordSize = 0;
  for (const auto& s : sources) maxRecordSize = std::max(maxRecordSize, s->Filled.RecordSize);

  std::unique_ptr<TOutput> output = MakeOutput(fs_, job, maxRecordSize, Stop);
  std::string errorText;
  if (!output->Open(errorText)) {
    result.Text = errorText;
    return result;
  }
  bool writeFailed = false;
  bool stopped = false;
  const auto walk = [&](const TExportSource& s, int fd, bool newestFirst,
                        const std::function<bool(const char*)>& each) {
    const auto callback = [&](const char* record, int32_t, int64_t) -> int32_t {
      if (Stop.load(std::memory_order_relaxed)) {
        stopped = true;
        return 1;
      }
      if (!Passes(job, record, s.RecordSize)) return 0;
      if (!each(record)) {
        writeFailed = true;
        return 3;
      }
      return 0;
    };
    const TStretch& st = s.Stretch;
    return newestFirst ? IterateRecordsBackward(fd, false, kExportBlockBytes, s.RecordSize,
                                                s.RecordCount, st.ToIndex, st.Count, callback, 0)
                       : IterateRecordsForward(fd, false, kExportBlockBytes, s.RecordSize,
                                               s.RecordCount, st.FromIndex, st.Count, callback, 0);
  };

  // Counted here, published every 1,024 records for the progress display.
  int64_t exported = 0;
  const auto counted = [this, &exported] {
    if ((++exported & 1023) == 0) Progress.store(exported, std::memory_order_relaxed);
  };
  int32_t rc = kIterateDone;
  if (!job.Merge) {
    const TExportSource& s = sources[0]->Filled;
    rc = walk(s, sources[0]->Fd, job.NewestFirst, [&](const char* record) {
      if (!output->Write(record, s.RecordSize, errorText)) return false;
      counted();
      return true;
    });
  } else {
    // Every channel's records, at the largest record size, into a private
    // temporary file that has no name (nobody else can reach it); then
    // written out in time order.
    std::string tempPath;
    const int mergeFd = CreateTempBeside(job.OutFileName + ".merge", 0600, tempPath, fs_);
    if (mergeFd < 0) {
      result.Text = "Cannot create the merge file: " + SystemErrorText(errno);
      return result;
    }
    fs_.Unlink(tempPath);
    std::vector<TMergeEntry> entries;
    std::string pending;
    int64_t offset = 0;
    std::vector<char> converted(static_cast<std::size_t>(maxRecordSize));
    const auto flushPending = [&] { return WriteOutAt(fs_, mergeFd, pending, offset, errorText); };
    for (const auto& open : sources) {
      const TExportSource& s = open->Filled;
      rc = walk(s, open->Fd, false, [&](const char* record) {
        entries.push_back({RecordDateTime(record), static_cast<int64_t>(entries.size())});
        if (s.RecordSize == maxRecordSize) {
          pending.append(record, static_cast<std::size_t>(maxRecordSize));
        } else {
          ConvertRecordSize(record, s.RecordSize, converted.data(), maxRecordSize);
          pending.append(converted.data(), converted.size());
        }
        return pending.size() < (1u << 20) || flushPending();
      });
      if (rc != kIterateDone) break;
    }
    if (rc == kIterateDone && !flushPending()) {
      rc = 3;
      writeFailed = true;
    }
    if (rc == kIterateDone) {
      // Stable: equal times keep each channel's order and the channels' order.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const TMergeEntry& a, const TMergeEntry& b) { return a.Time < b.Time; });
      if (job.NewestFirst) std::reverse(entries.begin(), entries.end());
      TMergeReader reader(fs_, mergeFd, maxRecordSize);
      for (const TMergeEntry& e : entries) {
        if (Stop.load(std::memory_order_relaxed)) {
          stopped = true;
          break;
        }
        const char* record = reader.Record(e.Seq);
        if (!record) {
          rc = kIterateFailed;
          break;
        }
        if (!output->Write(record, maxRecordSize, errorText)) {
          writeFailed = true;
          break;
        }
        counted();
      }
    }
    fs_.Close(mergeFd);
  }

  Progress.store(exported);
  result.Exported = exported;
  if (stopped) {
    output->Abort();
    result.Text = kStoppedText;
    return result;
  }
  if (writeFailed) {
    output->Abort();
    result.Text = errorText.empty() ? "Write failed" : errorText;
    return result;
  }
  if (rc != kIterateDone) {
    output->Abort();
    result.Text = "Read failed";
    return result;
  }
  if (!output->Commit(errorText)) {
    output->Abort();
    result.Text = errorText;
    return result;
  }
  result.Ok = true;
  result.FileName = job.OutFileName;
  result.Text = "Finished ok. " + std::to_string(result.Exported) + " exported.";
  if (job.Zip) {
    std::string zipError;
    if (!ZipExportFile(fs_, job.OutFileName, job.ZipFileName, zipError, &Stop))
      result.ZipError = "Error creating zip file " + job.ZipFileName + ": " + zipError;
  }
  return result;
}

TExportThread::TExportThread(FileSystem& fs) : TBaseThread("export"), run_(fs) {
  Start();
}

TExportThread::~TExportThread() {
  run_.Stop.store(true);
  TerminateAndWake();
  WaitFor();
}

bool TExportThread::Begin(TExportJob job) {
  if (busy_.load()) return false;
  // Said at once: the run waits for a workbook's writing a stop left behind.
  const bool waits = job.Format == TExportFormat::Spreadsheet && WorkbookWritesLeftBehind() > 0;
  {
    TMutexLock lock(mutex_);
    job_ = std::move(job);
    pending_ = true;
    hasResult_ = false;
  }
  run_.Stop.store(false);
  run_.Progress.store(0);
  run_.Waiting.store(waits);
  busy_.store(true);
  WakeEvent.Set();
  return true;
}

void TExportThread::StopAndWait() {
  if (!busy_.load()) return;
  run_.Stop.store(true);
  while (busy_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool TExportThread::TakeResult(TExportResult& result) {
  TMutexLock lock(mutex_);
  if (!hasResult_ || busy_.load()) return false;
  result = result_;
  hasResult_ = false;
  return true;
}

void TExportThread::DoWork() {
  WakeEvent.Wait();
  TExportJob job;
  {
    TMutexLock lock(mutex_);
    if (!pending_) return;
    pending_ = false;
    job = std::move(job_);
  }
  TExportResult result;
  try {
    if (!Terminated()) result = run_.Run(job);
  } catch (const std::exception& e) {
    // Out of memory for a merge's index, for one: reported like any failure.
    result.Text = std::string("Export failed: ") + e.what();
  }
  {
    TMutexLock lock(mutex_);
    result_ = std::move(result);
    hasResult_ = true;
  }
  busy_.store(false);
}

}  // namespace quorin
