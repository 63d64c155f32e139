// The read-only face of a channel store, for readers and followers: it opens
// beside the running writer, follows and reads records, and has no way to
// append, create or change the store's files.
//
// Threads: like TQuorin, an instance belongs to the one thread that uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "store/quorin.h"

namespace quorin {

class TQuorinView {
 public:
  // A record read from the store; the sender is the view itself.
  using TOnTrueLine =
      std::function<void(const TQuorinView& sender, int64_t recNo, const std::string& line,
                         TDateTime dateTime, uint8_t colorNo, uint8_t bits)>;

  // Records a follow passed over unread, older than the ones it reports.
  using TOnPassOver =
      std::function<void(const TQuorinView& sender, int64_t firstRecNo, int64_t count)>;

  explicit TQuorinView(const Clock& clock = SystemClock(), FileSystem& fs = DefaultFileSystem());

  // Names the channel directory; the sizes come from its settings document.
  void Setup(int quorinNo, const std::string& baseDir);
  // Opens the existing store for reading; never creates anything.
  bool Open(std::string& errorText) { return store_.Open(false, true, errorText); }
  void Close() { store_.Close(); }
  // Reports every record the writer appended since the last call, or only
  // the newest maxRecords of them after telling OnPassOver of the older ones;
  // the number of new records.
  int64_t Follow(int64_t maxRecords = kFollowAll) { return store_.Follow(maxRecords); }
  // The data file was replaced by a grown copy: read that from the same
  // record on (a follow does this itself). True when it switched.
  bool AdoptGrownDatFile() { return store_.AdoptGrownDatFile(); }
  // The next follow reports the records after recNo, up to the newest.
  void FollowAfter(int64_t recNo) { store_.FollowAfter(recNo); }
  // Reads record n under the lock and reports it; nothing when it fails.
  void ReadRecordAt(int64_t n) { store_.ReadRecordAt(n); }
  // Reads count records from `first` on, wrapping at the ring's end, and
  // reports each; unreadable ones are left out.
  void ReadRecords(int64_t first, int64_t count) { store_.ReportRecords(first, count); }
  void NextIndex(int64_t& n) const { store_.NextIndex(n); }
  bool PeekWriteIndex(int64_t& index) const { return store_.PeekWriteIndex(index); }

  TOnTrueLine OnTrueLine;
  TOnPassOver OnPassOver;

  int QuorinNo() const { return store_.QuorinNo(); }
  bool IsOpen() const { return store_.IsOpen(); }
  const std::string& BaseDir() const { return store_.BaseDir(); }
  const std::string& ChannelName() const { return store_.ChannelName(); }
  const std::string& MachineName() const { return store_.MachineName(); }
  const std::string& XmlFileName() const { return store_.XmlFileName(); }
  const std::string& DatFileName() const { return store_.DatFileName(); }
  const std::string& PekFileName() const { return store_.PekFileName(); }
  FileSystem& Files() const { return store_.Files(); }
  int DatHandle() const { return store_.DatHandle(); }
  int PekHandle() const { return store_.PekHandle(); }
  int64_t DatFileSize() const { return store_.DatFileSize(); }
  int64_t DataSize() const { return store_.DataSize(); }
  int RecordSize() const { return store_.RecordSize(); }
  int64_t RecordCount() const { return store_.RecordCount(); }
  int TextLength() const { return store_.TextLength(); }
  int64_t CurrentIndex() const { return store_.CurrentIndex(); }
  int64_t ReadIndex() const { return store_.ReadIndex(); }
  void SetReadIndex(int64_t value) { store_.SetReadIndex(value); }

 private:
  TQuorin store_;
};

}  // namespace quorin
