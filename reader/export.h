// Exporting a stretch of a channel's store into a file: text with CR LF or
// LF line ends, raw store records, or a spreadsheet with the line's time and
// its first fifty words; optionally merged in time order with the same
// stretch of other channels, and packed into a zip archive.
//
// Every output is written under a hidden temporary name beside it and
// renamed into place when complete, so a failed run leaves the old file as
// it was. A run reads the stores through its own descriptors, never the
// main window's, so it can run on a worker thread (TExportThread).
//
// Threads: ComputeStretch runs on the thread that owns the store; RunExport
// on any one thread, with Progress and Stop shared with the others.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/basethread.h"
#include "common/datetime.h"
#include "common/filesystem.h"
#include "common/thread_annotations.h"
#include "reader/readerstore.h"
#include "reader/search.h"

namespace quorin {

enum class TExportFormat : uint8_t { Text = 0, UnixText = 1, Records = 2, Spreadsheet = 3 };

inline constexpr int kExportRowsPerSheet = 30000;
inline constexpr int kExportWordColumns = 50;
inline constexpr int64_t kExportBlockBytes = 65536;

// The stretch a user chose in the export window.
struct TExportScope {
  int Kind = 0;  // 0 number of lines, 1 time backwards, 2 period
  int64_t LinesBack = 200;
  int LinesFrom = 0;  // 0 newest line, 1 manual position, 2 last found line
  int64_t TimeBack = 7;
  bool TimeBackValid = true;  // the edit held a whole number
  int TimeUnit = 0;           // 0 days, 1 hours, 2 minutes
  int TimeFrom = 0;           // 0 now, 1 manual position, 2 last found line
  TDateTime PeriodFrom = 0;
  TDateTime PeriodTo = 0;
};

// Where the open channel's main window stands. Record numbers belong to the
// open channel only; other channels of a merge use the times.
struct TExportAnchors {
  TDateTime Now = 0;
  int64_t ManualRecNo = 0;  // the read position
  TDateTime ManualTime = 0;
  int64_t LastHitRecNo = -1;  // the search window's last hit, -1 none
  TDateTime LastHitTime = 0;
  TDateTime HighlightTime = 0;  // the highlighted record's time
};

struct TStretch {
  int64_t FromIndex = 0;
  int64_t ToIndex = 0;
  int64_t Count = 0;
};

// The stretch on a store. openChannel: the store is the main window's, whose
// record numbers the anchors name. False with a message for a scope that
// cannot be exported (no records, a time back that is not a positive number,
// a period whose start is after its end).
bool ComputeStretch(TReaderStore& store, const TExportScope& scope, const TExportAnchors& anchors,
                    bool openChannel, TStretch& stretch, std::string& errorText);

// "ddmmyy" of the day: 10 March 2013 gives "100313".
std::string ExportDateStamp(TDateTime day);
// The first "%DATE%" (any letter case) replaced by the date stamp.
std::string ReplaceDatePlaceholder(const std::string& name, TDateTime day);
// The extension (after the last "." of the file name) replaced by ext
// (given with its dot); a name without one gets it appended.
std::string ChangeFileExtension(const std::string& path, const std::string& ext);
// The extension a format's file gets: ".TXT", ".DAT" or ".XLSX".
std::string FormatExtension(TExportFormat format);

// A word of a line as a spreadsheet cell: an integer, a number (after its
// first "," is read as "."), or text.
struct TCellValue {
  enum Kind { Empty, Integer, Number, Text } Type = Empty;
  double Value = 0;
};
TCellValue ClassifyWord(const std::string& word);
// Store text (Windows-1252) as spreadsheet text: UTF-8 with control
// characters written as the workbook's "_xHHHH_" escapes.
std::string SpreadsheetText(std::string_view text);

// Copies a record into a record of another size: the time, as much text as
// fits (zero padded) and the colour group and flags in the target's last two
// bytes.
void ConvertRecordSize(const char* source, int sourceSize, char* target, int targetSize);

// One channel whose stretch is exported.
struct TExportSource {
  std::string BaseDir;  // ends in "/"
  // The store's figures and stretch, filled by the run for merged channels.
  std::string DatPath;
  int RecordSize = 0;
  int64_t RecordCount = 0;
  TStretch Stretch;
};

struct TExportJob {
  std::vector<TExportSource> Sources;  // one, or the merged channels in order
  bool Merge = false;
  TExportScope Scope;      // for merged channels: their stretches
  TExportAnchors Anchors;  // times only, for merged channels
  bool NewestFirst = false;
  TExportFormat Format = TExportFormat::Text;
  std::string OutFileName;  // final name, extension and date already applied
  bool ColourGroupsOnly = false;
  std::array<bool, 256> VisibleGroups{};
  bool ApplySearch = false;
  TSearchCriteria Criteria;
  bool Zip = false;
  std::string ZipFileName;
  // Other channels (ends in "/"), not read by this run, whose store files
  // are never a target either.
  std::vector<std::string> OtherChannels;
};

struct TExportResult {
  bool Ok = false;
  int64_t Exported = 0;
  std::string Text;      // for the status bar: "Finished ok. n exported." or what failed
  std::string FileName;  // the file written; empty when none was
  std::string ZipError;
  // Merged channels that could not be read, each with the reason.
  std::vector<std::string> LeftOut;
};

// fs outlives the run and a workbook writing the run left behind.
class TExportRun {
 public:
  explicit TExportRun(FileSystem& fs = DefaultFileSystem()) : fs_(fs) {}
  // Records exported so far; Stop ends the run at the next record, or at
  // once while a workbook is being written (that writing is left behind).
  std::atomic<int64_t> Progress{0};
  std::atomic<bool> Stop{false};
  // A spreadsheet run waits, before it reads anything, until the writing a
  // stop left behind has ended (a stop ends the wait).
  std::atomic<bool> Waiting{false};
  TExportResult Run(const TExportJob& job);

 private:
  FileSystem& fs_;
};

// Spreadsheet writings that a stop left running on threads of their own
// (into files without a name): at most one, since a spreadsheet run waits
// for it first; the program does not wait for it at its end.
int WorkbookWritesLeftBehind();

// Packs file into a new zip archive (under a temporary name, then renamed)
// as one entry named by the file's base name; false with the reason. When
// stop is given and becomes true, the packing ends at its next block and
// the archive is left as it was.
bool ZipExportFile(FileSystem& fs, const std::string& file, const std::string& archive,
                   std::string& errorText, const std::atomic<bool>* stop = nullptr);

// The store files (data, pointer, settings) of a channel directory.
std::vector<std::string> StoreFilesOf(const std::string& baseDir);
// Whether path names (same device and inode) one of the files.
bool IsSameFileAsAny(const std::string& path, const std::vector<std::string>& files);

// Runs one export at a time on its own thread.
class TExportThread : public TBaseThread {
 public:
  explicit TExportThread(FileSystem& fs = DefaultFileSystem());
  ~TExportThread() override;
  // False while a run is going on.
  bool Begin(TExportJob job);
  bool Busy() const { return busy_.load(); }
  int64_t Progress() const { return run_.Progress.load(); }
  // The run waits for a stopped run's workbook writing to end.
  bool WaitingForWorkbook() const { return run_.Waiting.load(); }
  void RequestStop() { run_.Stop.store(true); }
  // Asks the run to stop and waits until it has ended (bounded by the run's
  // next record).
  void StopAndWait();
  // The result of the last run once Busy is false; taken once.
  bool TakeResult(TExportResult& result);

 protected:
  void DoWork() override;

 private:
  TExportRun run_;
  TMutex mutex_;
  TExportJob job_ GUARDED_BY(mutex_);
  bool pending_ GUARDED_BY(mutex_) = false;
  bool hasResult_ GUARDED_BY(mutex_) = false;
  TExportResult result_ GUARDED_BY(mutex_);
  std::atomic<bool> busy_{false};
};

}  // namespace quorin
