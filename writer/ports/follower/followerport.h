// TSerIQuorin, the store follower: takes the lines of another channel. It
// opens that channel's store through the store's read-only face and hands
// every record written there since its last look to its receive path as a
// line; one writer can so collect the lines of others.
//
// TStoreFollow is the following itself, one look at a time: it refuses the
// follower's own channel (it would store its own lines for ever), counts
// the records it could not read because the followed writer went round the
// ring between two looks, and reopens a store that was recreated, resized
// or gone, going on from its newest record without repeating a line.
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

#include "common/thread_annotations.h"
#include "store/quorin_view.h"
#include "writer/ports/config.h"
#include "writer/ports/serithreaded.h"

namespace quorin {

// The channel directory a follower's path names: the path itself when it
// is a directory, else its directory part; "\" is read as "/" and a relative
// path lies in baseDir. Empty for an empty path.
std::string FollowedDirectory(std::string path, const std::string& baseDir);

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
  // Records written but never reported, at least, because the writer went
  // round the ring between two looks.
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
};

class TSerIQuorin : public TSerIThreaded {
 public:
  explicit TSerIQuorin(const TPortContext& context);
  ~TSerIQuorin() override;

  // Passes the reason of a failed open back, as the store gave it.
  bool DoOpen(std::string& errorText) override;
  int32_t PortNo() const override { return portNo_; }
  // The followed store's QUORIN.XML while open.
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
