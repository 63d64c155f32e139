// TSerIQuorin, the store follower: takes the lines of another channel. It
// opens that channel's store through the store's read-only face and hands
// every record written there since its last look to its receive path as a
// line; one writer can so collect the lines of others.
//
// TStoreFollow is the following itself, one look at a time: it refuses the
// follower's own channel (it would store its own lines for ever). When the
// followed writer went round the ring between two looks, it reports the
// whole ring from its oldest record and counts the records written over
// before it could read them. A store that was resized, or gone and back,
// is opened again at its newest record; a new store in its place (another
// data file) is read from its oldest line, so what was written into it
// before the reopen is not lost. No line comes twice.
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

#include "common/thread_annotations.h"
#include "store/quorin_view.h"
#include "writer/ports/config.h"
#include "writer/ports/serithreaded.h"

namespace quorin {

// The channel directory a follower's path (in the code page, as configured)
// names, as a file-system path: the path itself when it is a directory,
// else its directory part; "\" is read as "/" and a relative path lies in
// baseDir. Empty for an empty path.
std::string FollowedDirectory(std::string_view configured, const std::string& baseDir);

class TStoreFollow {
 public:
  // Each record's text, oldest first.
  using TOnRecord = std::function<void(const std::string& text)>;

  // dir: the followed channel; ownDir: the follower's own channel.
  TStoreFollow(std::string dir, std::string ownDir);

  // Opens the followed store read-only at its newest record.
  bool Open(std::string& errorText);
  // Reports the records written since the last look; the number reported.
  // A store that changed under the follower is opened again first.
  int64_t Look();
  bool IsOpen() const { return view_ != nullptr; }
  const std::string& XmlFileName() const { return xmlFileName_; }
  // Records written but never reported because the writer went round the
  // ring between two looks: at least this many, as the files tell neither
  // how many times it went round nor a record's place in the writing order.
  int64_t PassedOver() const { return passedOver_; }
  // What happened to the followed store last (recreated, resized, gone);
  // empty while nothing did.
  const std::string& Note() const { return note_; }

  TOnRecord OnRecord;

 private:
  // Why the open store is no longer the one at the directory; empty when
  // it still is.
  std::string ChangeOf() const;
  // True when the last record reported was overwritten since.
  bool Lapped();
  // Reports the ring from its oldest record to the newest one (the pointer
  // as last read); the number reported. A record that was never written
  // (the creation's filler) is left out. When every record was written,
  // `overwritten` records are known to be lost, and so is each one left
  // out because the writer may already be writing it again.
  int64_t ReportFromOldest(int64_t overwritten);
  // Which file the open data file is: its device and inode, and its birth
  // time where the file system keeps one (an inode number freed by a
  // removed store can come back with a new one).
  struct TFileId {
    uint64_t Dev = 0;
    uint64_t Ino = 0;
    bool HasBirth = false;
    int64_t BirthSec = 0;
    uint32_t BirthNsec = 0;
    bool SameAs(const TFileId& o) const;
  };
  // False when it cannot be told.
  bool DatIdentity(TFileId& id) const;

  const std::string dir_;
  const std::string ownDir_;
  std::unique_ptr<TQuorinView> view_;
  std::string xmlFileName_;
  int64_t passedOver_ = 0;
  std::string change_ = "The followed store";
  std::string note_;
  // The last record reported (or the newest one at the open), to tell a
  // lap; probing_ while it is read again.
  struct TRecordSeen {
    bool Valid = false;
    int64_t RecNo = 0;
    std::string Text;
    uint64_t DateTime = 0;  // the bits, so that any value equals itself
    uint8_t ColorNo = 0;
    uint8_t Bits = 0;
    bool operator==(const TRecordSeen&) const = default;
  };
  TRecordSeen last_;
  TRecordSeen probe_;
  bool probing_ = false;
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
  // The data file followed before the store changed, to tell a new store
  // in its place.
  bool lostKnown_ = false;
  TFileId lost_;
};

class TSerIQuorin : public TSerIThreaded {
 public:
  explicit TSerIQuorin(const TPortContext& context);
  ~TSerIQuorin() override;

  // Passes the reason of a failed open back, as the store gave it.
  bool DoOpen(std::string& errorText) override;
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
};

TPortType FollowerPortType();

}  // namespace quorin
