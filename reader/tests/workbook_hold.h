// A spreadsheet export stopped while its workbook is being written: the
// writing the stop leaves behind is held at its very end (the close of its
// file) until Release, so it counts in WorkbookWritesLeftBehind for as long
// as a test needs it to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/testsupport/faulty_filesystem.h"
#include "common/testsupport/test_support.h"
#include "reader/export.h"
#include "store/quorin_view.h"

namespace quorin::testing {

class WorkbookWriteHold {
 public:
  WorkbookWriteHold() {
    fs_.BeforeCall = [this](FaultyFileSystem::Op op, const std::string&) {
      if (op != FaultyFileSystem::Op::Close) return;
      std::unique_lock<std::mutex> lock(mutex_);
      reached_ = true;
      ended_.wait(lock, [this] { return !held_; });
    };
  }
  // The writing ends; the file system it writes through lives until then.
  ~WorkbookWriteHold() {
    Release();
    EXPECT_TRUE(
        WaitUntil([] { return WorkbookWritesLeftBehind() == 0; }, std::chrono::seconds(60)));
  }

  // Exports the channel in channelDir (ending in "/") as a workbook named
  // outFile and stops the run once the workbook's writing has reached its
  // end; that writing is then left behind, held.
  ::testing::AssertionResult Start(const std::string& channelDir, const std::string& outFile) {
    TQuorinView view;
    view.Setup(0, channelDir);
    std::string err;
    if (!view.Open(err)) return ::testing::AssertionFailure() << err;
    TExportJob job;
    TExportSource s;
    s.BaseDir = channelDir;
    s.DatPath = view.DatFileName();
    s.RecordSize = view.RecordSize();
    s.RecordCount = view.RecordCount();
    s.Stretch = {0, s.RecordCount - 1, s.RecordCount};
    view.Close();
    job.Sources = {s};
    job.Format = TExportFormat::Spreadsheet;
    job.OutFileName = outFile;
    const int before = WorkbookWritesLeftBehind();
    if (!thread_.Begin(job)) return ::testing::AssertionFailure() << "the export is busy";
    if (!WaitUntil([this] {
          std::lock_guard<std::mutex> lock(mutex_);
          return reached_;
        }))
      return ::testing::AssertionFailure() << "the workbook's writing never reached its end";
    thread_.RequestStop();
    if (!WaitUntil([this] { return !thread_.Busy(); }))
      return ::testing::AssertionFailure() << "the stop did not end the run";
    TExportResult r;
    if (!thread_.TakeResult(r) || r.Text != "Export stopped; nothing written.")
      return ::testing::AssertionFailure() << "the run ended with: " << r.Text;
    if (WorkbookWritesLeftBehind() != before + 1)
      return ::testing::AssertionFailure() << "no writing was left behind";
    return ::testing::AssertionSuccess();
  }

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    ended_.notify_all();
  }

 private:
  FaultyFileSystem fs_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool held_ = true;      // guarded by mutex_
  bool reached_ = false;  // guarded by mutex_
  TExportThread thread_{fs_};
};

}  // namespace quorin::testing
