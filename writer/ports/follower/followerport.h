// TSerIQuorin, the store follower: takes the lines of another channel. It
// opens that channel's store through the store's read-only face and hands
// every record written there since its last look to its receive path as a
// line; one writer can so collect the lines of others.
//
// TStoreFollow is the following itself, one look at a time: it refuses the
// follower's own channel (it would store its own lines for ever). When the
// followed writer went round the ring between two looks, it reports the
// whole ring from its oldest record and counts the records written over
// before it could read them. A store that changed under it (resized,
// replaced by a copy, gone and back) is opened again and followed on after
// the last record reported, found by its time, text and bits wherever it
// lies; only when that record is no longer there is the ring read from its
// oldest line (a new store's lines, written before the reopen, come so
// too). No line comes twice.
//
// The port keeps the last record passed on in its state file (TPortState),
// so a restarted writer goes on after it: lines the followed writer stored
// meanwhile come then, and those it wrote over meanwhile are counted. A
// record counts as passed on once the program says the lines handed on up
// to it are stored (TLinesStoredReceipt): a stop repeats no line, a kill at
// most the lines stored since the last save of the state, and neither
// loses one.
//
// Threads: Open and Close on the pump thread (or the user-interface thread
// while the pump is stopped); a TStoreFollow and the lines belong to the
// port's worker thread. Status, counters and ParamText from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "store/quorin_view.h"
#include "writer/ports/config.h"
#include "writer/ports/portstate.h"
#include "writer/ports/serithreaded.h"

namespace quorin {

// The channel directory a follower's path (in the code page, as configured)
// names, as a file-system path: the path itself when it is a directory,
// else its directory part; "\" is read as "/" and a relative path lies in
// baseDir. Empty for an empty path.
std::string FollowedDirectory(std::string_view configured, const std::string& baseDir);
// The same directory as the user wrote it, for texts: the configured path,
// or its part up to the last "/" or "\".
std::string FollowedDirectoryAsGiven(std::string_view configured, const std::string& baseDir);

class TStoreFollow {
 public:
  // A record as the follower saw it: where it lay and what it holds, so it
  // can be found again in a copy of the store or after a restart.
  struct TRecordMark {
    bool Valid = false;
    int64_t RecNo = 0;
    std::string Text;
    uint64_t DateTime = 0;  // the bits, so that any value equals itself
    uint8_t ColorNo = 0;
    uint8_t Bits = 0;
    bool operator==(const TRecordMark&) const = default;
    // The same record, wherever it lies.
    bool SameContent(const TRecordMark& o) const {
      return Valid && o.Valid && Text == o.Text && DateTime == o.DateTime && ColorNo == o.ColorNo &&
             Bits == o.Bits;
    }
  };
  // Which file a data file is: its device and inode, and its birth time
  // where the file system keeps one (an inode number freed by a removed
  // store can come back with a new one).
  struct TFileId {
    uint64_t Dev = 0;
    uint64_t Ino = 0;
    bool HasBirth = false;
    int64_t BirthSec = 0;
    uint32_t BirthNsec = 0;
    bool SameAs(const TFileId& o) const;
  };
  // How far a follow got: the last record reported (before any, the newest
  // one at the open) and the data file it lay in.
  struct TPlace {
    TRecordMark Record;
    bool FileKnown = false;
    TFileId File;
  };

  // Each record reported, oldest first.
  using TOnRecord = std::function<void(const TRecordMark& record)>;

  // dir: the followed channel; ownDir: the follower's own channel;
  // shownDir: the followed directory as texts name it (code page), by
  // default dir.
  TStoreFollow(std::string dir, std::string ownDir, std::string shownDir = {});

  // Opens the followed store read-only at its newest record.
  bool Open(std::string& errorText);
  // Before the first look: goes on after this place instead of the newest
  // record (see the top of this file).
  void GoOnAfter(const TPlace& place) { resume_ = place; }
  // Reports the records written since the last look; the number reported.
  // A store that changed under the follower is opened again first.
  int64_t Look();
  bool IsOpen() const { return view_ != nullptr; }
  const std::string& XmlFileName() const { return xmlFileName_; }
  // The followed directory as the store names it: absolute, "/" at the end.
  const std::string& BaseDir() const { return baseDir_; }
  TPlace Place() const { return {last_, fileKnown_, file_}; }
  // Records written but never reported because the writer went round the
  // ring before they were read: at least this many, as the files tell
  // neither how many times it went round nor a record's place in the
  // writing order.
  int64_t PassedOver() const { return passedOver_; }
  // What happened to the followed store last (recreated, resized, gone);
  // empty while nothing did.
  const std::string& Note() const { return note_; }

  TOnRecord OnRecord;
  // Asked between the pieces of a long read of the ring: true ends it.
  std::function<bool()> Stopping;

 private:
  // Why the open store is no longer the one at the directory; empty when
  // it still is.
  std::string ChangeOf() const;
  // True when the last record reported was overwritten since.
  bool Lapped();
  // Goes on after place: from the record after it, or from the oldest one
  // when it is gone; the number reported.
  int64_t GoOn(const TPlace& place, bool changed);
  // Where the record lies now: its own place, else the oldest place in the
  // ring that holds the same; -1 when none does.
  int64_t Find(const TRecordMark& mark);
  // Reports the ring from its oldest record to the newest one (the pointer
  // as last read); the number reported. A record that was never written
  // (the creation's filler) is left out. When every record was written,
  // `overwritten` records are known to be lost, and so is each one left
  // out because the writer may already be writing it again.
  int64_t ReportFromOldest(int64_t overwritten);
  // Reads count records from first on in pieces, asking Stopping between
  // them; `found` ends it too once set.
  void ReadRing(int64_t first, int64_t count);
  void ReadMark(int64_t recNo, TRecordMark& into);
  // False when it cannot be told.
  bool DatIdentity(TFileId& id) const;

  const std::string dir_;
  const std::string ownDir_;
  const std::string shownDir_;
  std::unique_ptr<TQuorinView> view_;
  std::string xmlFileName_;
  std::string baseDir_;
  bool fileKnown_ = false;
  TFileId file_;
  int64_t passedOver_ = 0;
  std::string change_ = "The followed store";
  std::string note_;
  bool changed_ = false;  // the store changed since the last look that reached it
  // The last record reported (or the newest one at the open), to tell a
  // lap and to go on after.
  TRecordMark last_;
  // Where to go on after at the next look, when set.
  TPlace resume_;
  // A record read for a look only (not reported), and a search's target.
  TRecordMark* probe_ = nullptr;
  const TRecordMark* target_ = nullptr;
  int64_t found_ = -1;
  // A walk from the oldest record (ReportFromOldest) while it runs.
  struct TWalk {
    bool Active = false;
    int64_t Newest = 0;  // the record the walk ends with
    TDateTime NewestTime = 0;
    // Records right after the newest that are no older than it may be the
    // writer's next ones, written before its pointer says so: they are
    // left for the follow that finds them under the pointer.
    bool Leading = true;
    int64_t LeadLeft = 0;  // at most one of the writer's runs
    int64_t LeftOut = 0;
    bool SawUnwritten = false;
    int64_t Reported = 0;
  };
  TWalk walk_;
};

// The state the port keeps of a place, and back: false for values that are
// no place of this directory.
TPortStateValues FollowerStateValues(const std::string& dir, const TStoreFollow::TPlace& place);
bool FollowerPlaceOf(const TPortStateValues& values, const std::string& dir,
                     TStoreFollow::TPlace& place);

class TSerIQuorin : public TSerIThreaded {
 public:
  explicit TSerIQuorin(const TPortContext& context);
  ~TSerIQuorin() override;

  // Passes the reason of a failed open back, as the store gave it.
  bool DoOpen(std::string& errorText) override;
  // Keeps how far the port got in its state file; lines handed on but not
  // yet stored count there once they are.
  void Close() override;
  int32_t PortNo() const override { return portNo_; }
  // The followed store's QUORIN.XML while open, in the code page.
  std::string ParamText() const override;
  std::string ClassName() const override { return "TSerIQuorin"; }
  int64_t PassedOver() const { return passedOver_.load(); }

  std::string Path;  // the channel's directory or a file in it

 private:
  class TWorker;
  std::unique_ptr<TBaseThread> MakeWorker() override;
  std::string OpenedStatus() const override { return "Reading..."; }
  std::string ClosedStatus() const override { return "Terminated"; }

  const int32_t portNo_;
  std::string openError_;
  std::atomic<int64_t> passedOver_{0};
  mutable TMutex paramLock_;
  std::string followedXml_ GUARDED_BY(paramLock_);

  // How far the port got, and its state file.
  class TPassedOn;
  const std::shared_ptr<TPassedOn> passedOn_;
};

TPortType FollowerPortType();

}  // namespace quorin
