// The worker that fills a newly created data file with its "EMPTY LINE NO. n"
// records, front to back, while the store is already open for appends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/datetime.h"

namespace quorin {

// What the fill and the appending store share. Appends land from record 0
// on, where the fill starts too; the fill leaves every record below
// WriterFront alone, and both write under Mutex, so a line appended during
// the fill is never overwritten.
struct TFillShared {
  std::mutex Mutex;
  int64_t WriterFront = 0;  // guarded by Mutex: records [0, WriterFront) hold appended lines
};

// Created and started by the store's creating thread; afterwards only its
// own thread touches the file, and the store only polls Terminated().
class TQuorinDatCreator {
 public:
  TQuorinDatCreator(std::shared_ptr<TFillShared> shared, const Clock& clock);
  ~TQuorinDatCreator();  // waits for the fill
  TQuorinDatCreator(const TQuorinDatCreator&) = delete;
  TQuorinDatCreator& operator=(const TQuorinDatCreator&) = delete;

  int RecordSize = 0;
  int32_t RecordCount = 0;
  int TextLength = 0;
  std::string DatFileName;
  int64_t DatFileSize = 0;
  int64_t DataSize = 0;
  std::string Prefix;

  // Creates the data file (it must not exist yet) and allocates its full
  // size on disk. False with the system error in err; Created() tells
  // whether a file was left behind for the caller to remove.
  bool PrepareFile(int& err);
  bool Created() const { return created_; }
  void Start();
  // Set when the trailer is written: the fill is over.
  bool Terminated() const { return terminated_.load(); }
  void WaitFor();

 private:
  void Execute();

  std::shared_ptr<TFillShared> shared_;
  const Clock& clock_;
  int handle_ = -1;
  bool created_ = false;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
};

}  // namespace quorin
