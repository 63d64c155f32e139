// TSerIManager: the writer's one port manager. It holds the configuration
// list of every port and, index for index beside them, the ports built from
// them, and reads and writes them as the Serial element of QUORIN.XML.
//
// Threads: the user-interface thread changes the lists; the pump thread
// opens, polls, writes and closes the ports. Lock is held for
// every change of the lists and by the pump for each pass over the ports,
// so a port is never freed while the pump uses it, except for the send pass:
// a write can block on a device for seconds, so that pass marks the port it
// writes to as in use and runs the write without Lock; a removal waits until
// the port is no longer in use before closing and freeing it. QueueLock
// guards every port's OutQueue and the list sizes, so QueueWrite is safe from
// any thread.
//
// The writer's use: at start LoadFromXml (the Serial element), Renumber,
// SetLineHandler (the intake), then TDataIOThread::Start; around a change of
// ports, stop the pump, change, Renumber, SetLineHandler, start it again; at
// shutdown stop the pump (it closes every port), then SaveToXml.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/thread_annotations.h"
#include "writer/ports/config.h"
#include "writer/ports/seri.h"

namespace quorin {

// An entry of the manager, held under the manager's Lock for as long as the
// holder lives, so the entry is neither removed nor replaced meanwhile.
template <class T>
class TLockedRef {
 public:
  TLockedRef(TRecursiveMutex& lock, T* item) : lock_(lock, std::adopt_lock), item_(item) {}
  T& operator*() const { return *item_; }
  T* operator->() const { return item_; }

 private:
  std::unique_lock<TRecursiveMutex> lock_;
  T* item_;
};

class TSerIManager {
 public:
  explicit TSerIManager(TPortContext context);
  ~TSerIManager();
  TSerIManager(const TSerIManager&) = delete;
  TSerIManager& operator=(const TSerIManager&) = delete;

  int32_t Count() const EXCLUDES(queueLock_);
  // Entry n (0-based) under Lock while the holder lives; std::out_of_range
  // outside the list.
  TLockedRef<const TConfigList> Configs(int32_t n) const EXCLUDES(lock_);
  TLockedRef<TSerI> Channels(int32_t n) const EXCLUDES(lock_);
  // Visits every port in order under Lock, so none goes away meanwhile.
  void ForEachChannel(const std::function<void(TSerI&)>& visit) const EXCLUDES(lock_);

  // Adds a port built from a copy of config, its name made unique. A list
  // of fewer than 15 lines is refused; an empty type line adds nothing.
  bool AddChannel(const TConfigList& config, std::string& errorText) EXCLUDES(lock_);
  // Adds a copy of config, its name made unique, behind a port that never
  // opens, logs nothing and shows reason as its status: a port that must
  // not run until the user changes it (one that clashes with another).
  void AddChannelHeld(const TConfigList& config, const std::string& reason) EXCLUDES(lock_);
  void RemoveChannel(int32_t n) EXCLUDES(lock_);
  void Clear() EXCLUDES(lock_);
  // Line 2 := a name no other port has (ignoring case): base, base2, ...
  // The port at index except (if any) does not count.
  void MakeUniqueName(TConfigList& config, int32_t except = -1) const EXCLUDES(lock_);
  void BackupConfigs() EXCLUDES(lock_);
  void RestoreConfigs(std::string& errorText) EXCLUDES(lock_);
  // Replaces port n with one built from config unless config equals list n.
  bool ApplyChannelEdit(int32_t n, const TConfigList& config, std::string& errorText)
      EXCLUDES(lock_);
  // Builds port n anew from its list (a held port the user may now run).
  bool RebuildChannel(int32_t n, std::string& errorText) EXCLUDES(lock_);

  // Each port's SerINo := its index. Run before the pump starts.
  void Renumber() EXCLUDES(lock_);
  // Sets every port's line event (the writer passes its intake).
  void SetLineHandler(const TOnSerNewLineStr& handler) EXCLUDES(lock_);
  // Sets every port's event for the lines of one block at once, which then
  // takes the place of the line event.
  void SetLinesHandler(const TOnSerNewLines& handler) EXCLUDES(lock_);
  // Both events of every port that has neither (one added or rebuilt): a
  // port that runs already is not touched while its thread may call them.
  void ConnectUnconnected(const TOnSerNewLineStr& line, const TOnSerNewLines& lines)
      EXCLUDES(lock_);
  bool OpenAll(std::string& errorText) EXCLUDES(lock_);
  void CloseAll() EXCLUDES(lock_);
  int32_t OpenCount() const EXCLUDES(queueLock_);

  // The Serial element: "Format" = "2", then "Serial<i>" with "V<j>".
  void SaveToXml(pugi::xml_node node) const EXCLUDES(queueLock_);
  // Replaces every port with those of the element. A port that does not
  // load (short list, bad values) is kept with its configuration as it is
  // and the ports after it load too; errorText collects the messages.
  bool LoadFromXml(pugi::xml_node node, std::string& errorText) EXCLUDES(lock_);
  bool AddDefaultSerial(std::string& errorText) EXCLUDES(lock_);

  // Queues text for port index channel (at most 1000 entries per port).
  // False when ignored: unknown index, empty text or a full queue.
  bool QueueWrite(std::string_view text, int32_t channel) EXCLUDES(queueLock_);
  std::size_t QueuedCount(int32_t channel) const EXCLUDES(queueLock_);

  // The pump's passes over the ports, each under Lock (SendQueued takes it
  // only to pick each port, not across the write). A port that throws does
  // not stop the pass; its exception comes out at the end.
  void PollAll() EXCLUDES(lock_);
  void CheckRxTimeouts() EXCLUDES(lock_);
  void SendQueued() EXCLUDES(lock_);

  const TPortContext& Context() const { return context_; }

 private:
  // The lists change only under both locks, so Lock alone is enough to read
  // them.
  const std::vector<std::unique_ptr<TSerI>>& Ports() const
      REQUIRES(lock_) NO_THREAD_SAFETY_ANALYSIS {
    return channels_;
  }
  const std::vector<TConfigList>& Lists() const REQUIRES(lock_) NO_THREAD_SAFETY_ANALYSIS {
    return configs_;
  }
  bool AddChannelLocked(const TConfigList& config, std::string& errorText) REQUIRES(lock_);
  // Adds also lists that AddChannel refuses, behind a port that never opens,
  // so loading never loses a stored configuration.
  bool AddChannelKeeping(const TConfigList& config, std::string& errorText) REQUIRES(lock_);
  void ClearLocked() REQUIRES(lock_);
  // Port n := one built from config, its name made unique; the old one is
  // closed and freed.
  bool ReplaceChannelLocked(int32_t n, TConfigList config, std::string& errorText) REQUIRES(lock_);
  void MakeUniqueNameLocked(TConfigList& config, int32_t except) const REQUIRES(lock_);
  void Append(TConfigList config, std::unique_ptr<TSerI> port) REQUIRES(lock_);
  void SendChannelQueue(TSerI& port) EXCLUDES(queueLock_);
  // Returns once the send pass no longer writes to port (taken out of the
  // lists already), so it can be closed and freed.
  void WaitUntilNotSending(const TSerI* port) EXCLUDES(sendingLock_);

  TPortContext context_;
  mutable TRecursiveMutex lock_;  // the manager's Lock
  mutable TMutex queueLock_;      // QueueLock: OutQueue of every port, list sizes
  std::vector<TConfigList> configs_ GUARDED_BY(queueLock_);
  // Configuration lists with an empty type line: no port, but saved again
  // where they stood (before the port of that index, or after the last).
  std::vector<std::pair<std::size_t, TConfigList>> ignoredConfigs_ GUARDED_BY(queueLock_);
  std::vector<std::unique_ptr<TSerI>> channels_ GUARDED_BY(queueLock_);
  std::vector<TConfigList> editCopies_ GUARDED_BY(lock_);
  mutable TMutex sendingLock_;  // after Lock and QueueLock when held together
  std::condition_variable_any sendingDone_;
  const TSerI* sending_ GUARDED_BY(sendingLock_) = nullptr;  // the port being written
};

}  // namespace quorin
