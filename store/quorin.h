// The store of one channel directory: QUORIN.XML, the ring data file
// QUORIN.DAT and the pointer file QUORIN.PEK. Opens an existing store or
// creates a new one, appends lines as records, holds lines back while
// offline, and reports records another process appended.
//
// One writer per directory: the writer holds an OFD write lock on a far byte
// of QUORIN.PEK for as long as it is open; read-only instances take no such
// lock and open beside it.
//
// Threads: an instance belongs to one thread (the writer's user-interface
// thread, a follower port's worker, the reader's user-interface thread). The
// fill thread of a store it creates shares only TFillShared with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/filesystem.h"
#include "store/quorin_dat_creator.h"
#include "store/store_format.h"

namespace quorin {

class TQuorin;

// What a start finds of a store in its directory.
enum class TStoreFiles {
  None,          // no settings document, no data or pointer file
  SettingsOnly,  // a settings document alone: a channel prepared by hand, or a create cut short
  Complete,      // all three files
  Damaged,       // a data or pointer file without the other
};

// A record read from the store. Bits is the raw byte; bit 0 is the blink flag.
using TOnQuorinTrueLine =
    std::function<void(TQuorin& sender, int64_t recNo, const std::string& line, TDateTime dateTime,
                       uint8_t colorNo, uint8_t bits)>;
// Records a follow passed over unread: count records from firstRecNo on
// (wrapping at the ring's end), all older than the ones it then reports.
using TOnQuorinPassOver = std::function<void(TQuorin& sender, int64_t firstRecNo, int64_t count)>;

// A follow without a limit reports every new record.
inline constexpr int64_t kFollowAll = INT64_MAX;
// A follow reads the new records in blocks of at most this many bytes, one
// stretch of the ring at a time.
inline constexpr int kFollowBlockBytes = 256 * 1024;

class TQuorin {
 public:
  explicit TQuorin(const Clock& clock = SystemClock(), FileSystem& fs = DefaultFileSystem());
  virtual ~TQuorin();  // waits for a running fill, closes the files
  TQuorin(const TQuorin&) = delete;
  TQuorin& operator=(const TQuorin&) = delete;

  // Names the directory (made absolute, "/" at the end) and the files in it;
  // the sizes are provisional until Open reads the settings document.
  void Setup(int quorinNo, const std::string& baseDir, const std::string& channelName,
             int textLength, int64_t byteSize);
  // ChannelName "Quorin", TextLength 130, RecordCount 1,000,000; the caller
  // brings RecordSize and the file sizes up to date.
  void SetDefaults();
  // For a create from a settings document that a user prepared, or that a
  // create cut short left: the defaults, then what the DatFile element
  // gives (channel name, creation version, machine name and a record size
  // other than 0), and the sizes brought up to date.
  void SetFromDatFile(pugi::xml_node node);
  void UpdateRecordSize();
  int64_t CalcFileSize();
  static int64_t CalcFileSize(int recordSize, int64_t recordCount);

  // Opens the existing store, or creates it when any of its three files is
  // missing and createIfMissing holds. On failure nothing is left open and
  // nothing that existed before is changed. A create makes its files under
  // hidden temporary names and gives the data file its name last, so a
  // crash at any moment leaves no data file and the next start creates the
  // store anew; the writer's open removes temporary files that a crashed
  // process left.
  // Writers open an existing store whose creation fill a crash cut short
  // and complete the fill from where it stopped, as a create does.
  bool Open(bool createIfMissing, bool readOnly, std::string& errorText);
  // What of the store the directory holds. A pointer file left by a create
  // cut short before its data file got its name counts as missing.
  TStoreFiles FindStoreFiles();
  // A create cut short leaves its data file under a temporary name, sized
  // for the ring it was asked for: that ring size becomes this store's when
  // the file fits the record size. False when there is none.
  bool AdoptRingOfCutCreate();
  // False when closed or when the record could not be written (the ring then
  // stays where it was), and also when the record is written but the pointer
  // file kept the old number (readers see the line with the next append);
  // True when written, queued while offline, or held behind records of a
  // run that could not be written yet (they keep their place ahead of it).
  bool AddLine(const std::string& text, uint8_t colorNo, TDateTime dateTime, uint8_t bits);
  // Holds the record in a run of consecutive records that FlushRun writes
  // with one write per stretch of the ring (split at its end) and one
  // pointer update after the data, so a reader sees the whole run at once
  // and a crash loses no record before the pointer. A run that fills up is
  // written at once. Everything that reads or changes the store here
  // (AddLine, SetOffline, Follow, ReadRecordAt, a size change, Close, the
  // destructor) writes the run first. True when held (or queued while
  // offline); false when closed, or when the run is full and cannot be
  // written.
  bool AddLineToRun(const std::string& text, uint8_t colorNo, TDateTime dateTime, uint8_t bits);
  // As AddLineToRun, but a full run that cannot be written does not refuse
  // the line: it waits in memory behind the run, as lines queued while
  // offline do. For a caller that bounds how many lines it hands on while
  // the store fails (the intake takes no more off its queue then).
  bool AddLineBehindRun(const std::string& text, uint8_t colorNo, TDateTime dateTime, uint8_t bits);
  // Writes the held run, then lines queued behind it while it could not be
  // written, or left queued online by a write that failed (so a retry needs
  // no new line). Records whose write failed stay held, in order, and go first
  // at the next flush (each failed write is counted); false also when the
  // data is in but the pointer file kept the old number (readers see it
  // with the next flush), as AddLine reports it.
  bool FlushRun();
  int64_t HeldCount() const { return heldCount_; }
  // Writes of a held run that failed.
  int64_t RunWriteFailures() const { return runWriteFailures_; }
  // Why the last write of records failed (an errno), 0 once one went
  // through again: while not 0 the store cannot take what it holds.
  int WriteError() const { return writeError_; }
  // Leaving offline mode writes the queued lines in order. A queued line
  // whose write fails stays queued with all after it (and is counted); the
  // next AddLine tries them again first, and lines arriving meanwhile queue
  // behind them, so the order holds and nothing AddLine accepted is lost.
  void SetOffline(bool value);
  // Queued lines whose write failed when the queue was flushed.
  int64_t OfflineWriteFailures() const { return offlineWriteFailures_; }
  // Reports through OnTrueLine, oldest first, every record appended since the
  // last call, reading them a block at a time under one read lock per block.
  // With maxRecords, only the newest maxRecords of them are read and
  // reported; the older ones are first told to OnPassOver unread. Returns
  // how many records are new, passed-over ones included.
  int64_t Follow(int64_t maxRecords = kFollowAll);
  // Reads record n under the lock and reports it; nothing when no receiver
  // is set or the read fails.
  void ReadRecordAt(int64_t n);
  // Reads count records from `first` on (wrapping) in blocks and reports
  // each, oldest first; the records of a block that cannot be read whole are
  // read one by one, so only the unreadable ones are missing.
  void ReportRecords(int64_t first, int64_t count);
  // Read-only: the next follow reports the records after recNo (one of the
  // ring's), up to the newest: a follower going on after the last record it
  // passed on. Nothing for a number outside the ring.
  void FollowAfter(int64_t recNo);
  // The newest record number the pointer file holds now, read under its
  // lock; unlike a follow it changes nothing here. False when it cannot be read.
  bool PeekWriteIndex(int64_t& index) const;
  // The most records a writer puts into the data file before its pointer
  // covers them: one run. A reader that saw the pointer at P may find
  // records after P up to this many past the newest pointer being written.
  static int64_t RunCapacityFor(int recordSize, int64_t recordCount);
  // After the data file was replaced by a grown one (store/datresizer.h):
  // opens it by its name and takes its size and record count. On failure
  // the old file stays open and nothing changes.
  bool ReopenDatFile(std::string& errorText);
  // Read-only: when the data file's name now names a grown copy of the open
  // one (the writer's data-file setup replaced it), opens that instead and
  // goes on from the same record, so a follow misses no line. True when it
  // switched. A follow does this itself.
  bool AdoptGrownDatFile();
  bool ReadDatFileNode(pugi::xml_node node);
  void WriteDatFileNode(pugi::xml_node node) const;
  void Close();
  void NextIndex(int64_t& n) const { n = NextIndexOf(n, recordCount_); }

  // The fill of a store this instance created.
  bool FillRunning() const { return creator_ && !creator_->Terminated(); }
  void WaitForFill();

  TOnQuorinTrueLine OnTrueLine;
  TOnQuorinPassOver OnPassOver;

  int QuorinNo() const { return quorinNo_; }
  bool IsOpen() const { return isOpen_; }
  bool Offline() const { return offline_; }
  const std::vector<TOfflineRec>& OfflineQueue() const { return offlineQueue_; }
  const std::string& XmlFileName() const { return xmlFileName_; }
  // Set when the create's save of the settings document could not keep the
  // group it had (the file is then its owner's alone): which file and why.
  const std::string& XmlGroupNote() const { return xmlGroupNote_; }
  const std::string& DatFileName() const { return datFileName_; }
  const std::string& PekFileName() const { return pekFileName_; }
  // The file layer the handles belong to, for block reads of the same files.
  FileSystem& Files() const { return fs_; }
  int DatHandle() const { return datHandle_; }
  int PekHandle() const { return pekHandle_; }
  int64_t DatFileSize() const { return datFileSize_; }
  int64_t DataSize() const { return dataSize_; }
  int PekFileSize() const { return pekFileSize_; }
  int RecordSize() const { return recordSize_; }
  int64_t RecordCount() const { return recordCount_; }
  int TextLength() const { return textLength_; }
  // The newest record, held ones included.
  int64_t CurrentIndex() const;
  int64_t ReadIndex() const { return readIndex_; }
  const std::string& CreatedVersion() const { return createdVersion_; }
  const std::string& BaseDir() const { return baseDir_; }
  const std::string& ChannelName() const { return channelName_; }
  bool ReadOnly() const { return readOnly_; }
  const std::string& MachineName() const { return machineName_; }
  pugi::xml_document* Xml() const { return xml_.get(); }
  pugi::xml_node DatFileNode() const { return datFileNode_; }

  void SetChannelName(const std::string& value) { channelName_ = value; }
  void SetTextLength(int value) { textLength_ = value; }
  void SetRecordCount(int64_t value) {
    SettleRun();
    recordCount_ = value;
  }
  void SetCreatedVersion(const std::string& value) { createdVersion_ = value; }
  void SetMachineName(const std::string& value) { machineName_ = value; }
  void SetReadIndex(int64_t value) { readIndex_ = value; }

 protected:
  // Re-reads the pointer file; false when it cannot be read.
  bool ReadWriteIndex();
  // The pointer file's bytes (count of them read, the rest zero).
  bool ReadPointerBytes(char (&bytes)[kPekSize], int& count) const;
  // A reader's first read of the pointer file, which also checks its size.
  bool ReadFirstPointer(std::string& errorText);

 private:
  struct CreateUndo;

  void FillDefaultPaths();
  bool PointerOfCutCreate();
  void ResumeUnfinishedFill();
  void SetUpFill(TQuorinDatCreator& creator) const;
  std::string IllegalRecordSizeText() const;
  bool OpenExisting(std::string& errorText);
  bool CreateNew(std::string& errorText);
  bool LoadXml(std::string& errorText);
  bool CreateXml(CreateUndo& undo, std::string& errorText);
  bool OpenDatFile(std::string& errorText);
  bool OpenPekFile(std::string& errorText);
  bool CreatePekFile(CreateUndo& undo, std::string& errorText);
  bool MakeBaseDir(CreateUndo& undo);
  bool CheckCreateSizes(std::string& errorText);
  void RemoveStaleTempFiles();
  // recordWritten, when given, is set once the record is in the file, even
  // if the pointer write then failed.
  bool WriteLine(const std::string& text, uint8_t colorNo, TDateTime dateTime, uint8_t bits,
                 bool* recordWritten = nullptr);
  bool AppendRecord(const char* record, bool* recordWritten);
  // Adds the line to the held run, writing the run when it is full.
  bool HoldLine(const std::string& text, uint8_t colorNo, TDateTime dateTime, uint8_t bits);
  bool WritePointer();
  // One stretch of n held records at record `at`, under one lock.
  bool WriteStretch(int64_t at, int64_t n, const char* records);
  // Records a run holds before it is written: never a whole ring, so a
  // follower that kept up sees every record of the run.
  int64_t RunCapacity() const;
  // Writes the held run before the files close or the ring's sizes change;
  // what cannot be written then is dropped (the failure is counted).
  void SettleRun();
  void QueueOfflineLine(const std::string& text, uint8_t colorNo, TDateTime dateTime, uint8_t bits);
  bool FlushOffline();
  void CloseFiles();
  // Whether the data file's name now names another file than the open one.
  bool DatFileReplaced() const;
  // After the writer grew the ring: the record count from the data file's size.
  void RefreshRecordCount();

  const Clock& clock_;
  FileSystem& fs_;
  std::unique_ptr<TQuorinDatCreator> creator_;
  std::shared_ptr<TFillShared> fillShared_;  // while a fill this instance started may run
  bool isOpen_ = false;
  bool offline_ = false;
  std::vector<TOfflineRec> offlineQueue_;
  int64_t offlineWriteFailures_ = 0;
  std::string xmlFileName_;
  std::string xmlGroupNote_;
  std::unique_ptr<pugi::xml_document> xml_;
  pugi::xml_node datFileNode_;
  std::string datFileName_;
  int datHandle_ = -1;
  int64_t datFileSize_ = 0;
  int64_t dataSize_ = 0;
  std::string pekFileName_;
  int pekHandle_ = -1;
  int pekFileSize_ = 0;
  bool pekHighBytesSet_ = false;  // the writer's next pointer write is the whole 8 bytes
  int recordSize_ = 0;
  std::string recordSizeText_;  // DatFile/RecordSize as found when it is no number
  int64_t recordCount_ = 0;
  int textLength_ = 0;
  int64_t currentIndex_ = 0;
  int64_t readIndex_ = 0;
  int quorinNo_ = 0;
  std::string createdVersion_;
  std::string baseDir_;
  std::string channelName_;
  bool readOnly_ = false;
  std::string machineName_;
  std::vector<char> recordBuffer_;
  std::vector<char> followBuffer_;  // one block of a follow, reused
  DecodedRecord followRecord_;      // the record being reported; its text is reused
  std::vector<char> run_;           // heldCount_ encoded records, reused from run to run
  int64_t heldCount_ = 0;
  int64_t runWriteFailures_ = 0;
  int writeError_ = 0;
};

}  // namespace quorin
