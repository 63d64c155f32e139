// The worker that fills a newly created data file with its "EMPTY LINE NO. n"
// records, front to back, while the store is already open for appends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/basethread.h"
#include "common/datetime.h"
#include "common/filesystem.h"
#include "common/thread_annotations.h"

namespace quorin {

// What the fill and the appending store share. Appends land from record 0
// on, where the fill starts too; the fill leaves every record below
// WriterFront alone, and both write under Mutex, so a line appended during
// the fill is never overwritten.
struct TFillShared {
  TMutex Mutex;
  // Records [0, WriterFront) hold appended lines.
  int64_t WriterFront GUARDED_BY(Mutex) = 0;
};

// Created and started by the store's creating thread; afterwards only its
// own thread (a worker named "QuorinFill") touches the file, and the store
// only polls Terminated(), which the worker sets when the fill is over.
class TQuorinDatCreator : public TBaseThread {
 public:
  TQuorinDatCreator(std::shared_ptr<TFillShared> shared, const Clock& clock, FileSystem& fs);
  ~TQuorinDatCreator() override;  // waits for the fill
  TQuorinDatCreator(const TQuorinDatCreator&) = delete;
  TQuorinDatCreator& operator=(const TQuorinDatCreator&) = delete;

  int RecordSize = 0;
  int32_t RecordCount = 0;
  int TextLength = 0;
  std::string DatFileName;
  int64_t DatFileSize = 0;
  int64_t DataSize = 0;
  std::string Prefix;

  // Creates the data file under a hidden temporary name beside DatFileName
  // and allocates its full size on disk. False with the system error in
  // err; TempFileName() is then empty or names a file left for the caller
  // to remove.
  bool PrepareFile(int& err);
  const std::string& TempFileName() const { return tempFileName_; }
  // Gives the prepared file its real name: the last step of a create, so a
  // crash before it leaves no data file that would block the next start.
  bool Publish(int& err);
  // Instead of a new file: opens DatFileName, whose fill a crash cut short,
  // to fill its records that are still zero. Records holding anything stay
  // as they are, so lines written meanwhile are kept.
  bool OpenForResume();

 private:
  // The whole fill, then the trailer when every record was written;
  // terminates the worker.
  void DoWork() override;
  // Fills the zero records of records [first, first + n) in buffer, which
  // holds them as read; true when any was zero.
  bool FillZeroRecords(char* buffer, int64_t first, int n) const;
  void ResumeFill();
  // Writes the trailer that marks the fill done (when asked), closes the
  // file and terminates the worker.
  void Finish(bool withTrailer);

  std::shared_ptr<TFillShared> shared_;
  const Clock& clock_;
  FileSystem& fs_;
  int handle_ = -1;
  std::string tempFileName_;
  bool resume_ = false;
};

}  // namespace quorin
