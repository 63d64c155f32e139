// Grows a channel's ring data file: more records of the same size, the ring
// keeping its order. The records up to the newest stay in place, the added
// ones follow it as the oldest lines ("Erased line <n>", dated as the oldest
// record that was kept, so a search by time still finds the ring in order),
// then the formerly oldest records, moved to the end.
//
// The work is planned as a short script and run on a copy: the data file is
// copied under a hidden temporary name beside it, the script runs on the
// copy, the copy is flushed and renamed over the data file. Ended at any
// moment, the directory holds the old data file or the new one, whole (a
// temporary file left behind is removed by the writer's next open). The
// pointer file is not touched: the newest record keeps its number.
//
// Threads: Run may go on any thread while the store is offline (nothing
// else writes the data file); Progress and Done are read from any thread.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/filesystem.h"

namespace quorin {

class TQuorin;

inline constexpr const char* kResizeNotImplemented = "This feature is not yet implemented";

class TDatResizer {
 public:
  explicit TDatResizer(FileSystem& fs = DefaultFileSystem()) : fs_(fs) {}

  std::string FileName;
  int64_t OldCount = 0;
  int TextLength = 0;
  int OldRecordSize = 0;
  int64_t OldFileSize = 0;
  int64_t CurrentIndex = 0;  // the record written last
  int64_t NewCount = 0;
  int NewTextLength = 0;
  int NewRecordSize = 0;
  int64_t NewFileSize = 0;
  std::vector<std::string> Script;
  bool Result = false;
  // Why the run failed, for the error log.
  std::string ErrorText;

  // The store's sizes, file and newest record, and the new sizes.
  void SetFrom(const TQuorin& store, int64_t newCount, int newTextLength);
  // Only growing with an unchanged record size is planned; anything else
  // is the single line kResizeNotImplemented.
  void Plan();
  // Plans and runs the script; the answer is also in Result.
  bool Run();
  // Bytes done and to do, for a progress bar.
  int64_t Progress() const { return progress_.load(); }
  int64_t Total() const { return total_.load(); }

 private:
  bool Execute(const std::string& line);
  bool CopyFile();
  bool CopyRecsForward(int64_t from, int64_t count, int64_t to);
  bool Erase(int64_t from, int64_t count);
  // Sets ErrorText unless set: what failed, and why (the system's text of
  // err; nothing for 0).
  bool Fail(const std::string& what, int err);
  bool Fail(const std::string& what) { return Fail(what, errno); }
  bool FailBecause(const std::string& what, const std::string& why);

  FileSystem& fs_;
  int src_ = -1;
  int dst_ = -1;
  std::string temp_;
  double oldestTime_ = 0;
  std::vector<char> buffer_;
  std::atomic<int64_t> progress_{0};
  std::atomic<int64_t> total_{1};
};

}  // namespace quorin
