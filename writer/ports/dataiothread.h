// TDataIOThread: the port I/O pump. Every cycle it opens closed ports (in
// the first and then every 26th cycle), polls every port, closes ports whose
// receive time-out ran out and sends the queued output; then it sleeps.
// When it stops, every port is closed.
//
// Threads: created, stopped and destroyed on the user-interface thread;
// QueueWrite from any thread. It runs on the worker-thread base, named
// "DataIO"; the ports close on its own thread as it ends. The port list must not be changed by
// anyone but the manager's own operations while it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/basethread.h"
#include "common/thread_annotations.h"
#include "writer/ports/serimanager.h"

namespace quorin {

struct TDataIOOptions {
  std::chrono::milliseconds CycleInterval{200};
  int32_t ReopenCycles = 25;  // open-all runs when the cycle counter exceeds this
  std::chrono::milliseconds ErrorPause{1000};
};

class TDataIOThread : private TBaseThread {
 public:
  // Starts the pump over the manager's ports (the manager outlives it).
  static std::unique_ptr<TDataIOThread> Start(TSerIManager& manager, TDataIOOptions options = {});

  TDataIOThread(TSerIManager& manager, TDataIOOptions options);
  // Stops the pump.
  ~TDataIOThread() override;
  TDataIOThread(const TDataIOThread&) = delete;
  TDataIOThread& operator=(const TDataIOThread&) = delete;

  // Ends the current cycle, closes every port and waits for the thread;
  // meanwhile, when given, runs on the calling thread until then.
  void Stop(const std::function<void()>& meanwhile = {});
  // Returns once no cycle runs; none starts until Resume. The ports stay
  // open and go on receiving, so their lines wait, none is lost.
  void Pause() EXCLUDES(pauseMutex_);
  // Cycles run again, the next one opening the ports that are closed
  // (a port added or rebuilt meanwhile) at once.
  void Resume() EXCLUDES(pauseMutex_);
  // Queues text for port index channel; dropped when the index is unknown or
  // the port already holds 1000 entries.
  bool QueueWrite(std::string_view text, int32_t channel) {
    return manager_.QueueWrite(text, channel);
  }

  uint64_t CycleCount() const { return cycles_.load(); }
  uint64_t FailedCycles() const { return failures_.load(); }
  std::string LastError() const;

 private:
  // One cycle, then the pause before the next (longer after a failure).
  void DoWork() override;
  void DoFinish() override;
  void RunCycle();
  void ReopenChannels();

  TSerIManager& manager_;
  const TDataIOOptions options_;
  int32_t cycleCounter_ = 0;
  bool firstOpenDone_ = false;
  std::atomic<uint64_t> cycles_{0};
  std::atomic<uint64_t> failures_{0};
  mutable TMutex mutex_;
  std::string lastError_ GUARDED_BY(mutex_);
  TMutex pauseMutex_;
  std::condition_variable_any cycleEnded_;
  bool paused_ GUARDED_BY(pauseMutex_) = false;
  bool inCycle_ GUARDED_BY(pauseMutex_) = false;
  std::atomic<bool> openNow_{false};
};

}  // namespace quorin
