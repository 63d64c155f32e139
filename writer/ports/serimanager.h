// TSerIManager: the writer's one port manager. It holds the configuration
// list of every port and, index for index beside them, the ports built from
// them, and reads and writes them as the Serial element of QUORIN.XML.
//
// Threads: the user-interface thread changes the lists; the pump thread
// opens, polls, writes and closes the ports. Lock (recursive) is held for
// every change of the lists and by the pump for each pass over the ports,
// so a port is never freed while the pump uses it. QueueLock guards every
// port's OutQueue and the list sizes, so QueueWrite is safe from any thread.
//
// The writer's use: at start LoadFromXml (the Serial element), Renumber,
// SetLineHandler (the intake), then TDataIOThread::Start; around a change of
// ports, stop the pump, change, Renumber, SetLineHandler, start it again; at
// shutdown stop the pump (it closes every port), then SaveToXml.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "writer/ports/config.h"
#include "writer/ports/seri.h"

namespace quorin {

class TSerIManager {
 public:
  explicit TSerIManager(TPortContext context);
  ~TSerIManager();
  TSerIManager(const TSerIManager&) = delete;
  TSerIManager& operator=(const TSerIManager&) = delete;

  int32_t Count() const;
  // Entry n (0-based); std::out_of_range outside the list. The reference is
  // good until that port is removed or replaced.
  const TConfigList& Configs(int32_t n) const;
  TSerI& Channels(int32_t n) const;
  // Visits every port in order under Lock, so none goes away meanwhile.
  void ForEachChannel(const std::function<void(TSerI&)>& visit) const;

  // Adds a port built from a copy of config, its name made unique. A list
  // of fewer than 15 lines is refused; an empty type line adds nothing.
  bool AddChannel(const TConfigList& config, std::string& errorText);
  void RemoveChannel(int32_t n);
  void Clear();
  // Line 2 := a name no other port has (ignoring case): base, base2, ...
  // The port at index except (if any) does not count.
  void MakeUniqueName(TConfigList& config, int32_t except = -1) const;
  void BackupConfigs();
  void RestoreConfigs(std::string& errorText);
  // Replaces port n with one built from config unless config equals list n.
  bool ApplyChannelEdit(int32_t n, const TConfigList& config, std::string& errorText);

  // Each port's SerINo := its index. Run before the pump starts.
  void Renumber();
  // Sets every port's line event (the writer passes its intake).
  void SetLineHandler(const TOnSerNewLineStr& handler);
  bool OpenAll(std::string& errorText);
  void CloseAll();
  int32_t OpenCount() const;

  // The Serial element: "Format" = "2", then "Serial<i>" with "V<j>".
  void SaveToXml(pugi::xml_node node) const;
  // Replaces every port with those of the element. A port that does not
  // load (short list, bad values) is kept with its configuration as it is
  // and the ports after it load too; errorText collects the messages.
  bool LoadFromXml(pugi::xml_node node, std::string& errorText);
  bool AddDefaultSerial(std::string& errorText);

  // Queues text for port index channel (at most 1000 entries per port).
  // False when ignored: unknown index, empty text or a full queue.
  bool QueueWrite(std::string_view text, int32_t channel);
  std::size_t QueuedCount(int32_t channel) const;

  // The pump's passes over the ports, each under Lock. A port that throws
  // does not stop the pass; its exception comes out at the end.
  void PollAll();
  void CheckRxTimeouts();
  void SendQueued();

  const TPortContext& Context() const { return context_; }

 private:
  // Adds also lists that AddChannel refuses, behind a port that never opens,
  // so loading never loses a stored configuration.
  bool AddChannelKeeping(const TConfigList& config, std::string& errorText);
  void Append(TConfigList config, std::unique_ptr<TSerI> port);
  void SendChannelQueue(TSerI& port);

  TPortContext context_;
  mutable std::recursive_mutex lock_;  // the manager's Lock
  mutable std::mutex queueLock_;       // QueueLock: OutQueue of every port, list sizes
  std::vector<TConfigList> configs_;
  // Configuration lists with an empty type line: no port, but saved again
  // where they stood (before the port of that index, or after the last).
  std::vector<std::pair<std::size_t, TConfigList>> ignoredConfigs_;
  std::vector<std::unique_ptr<TSerI>> channels_;
  std::vector<TConfigList> editCopies_;
};

}  // namespace quorin
