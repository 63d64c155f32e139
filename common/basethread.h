// Worker threads that sleep on an event until there is work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <string_view>
#include <thread>

#include "common/thread_annotations.h"

namespace quorin {

// Names the calling thread for debuggers and process lists (at most 15
// bytes are kept). Never fails visibly. The one place threads get names.
void NameThreadForDebugger(std::string_view name);

// An auto-reset event: Set wakes one waiter, or, when nobody waits, stays
// set until the next Wait takes it, so no wake-up is lost. Any thread.
class TAutoResetEvent {
 public:
  void Set();
  // Waits until the event is set and resets it.
  void Wait();
  // The same with a time limit; true when the event was set.
  bool Wait(std::chrono::milliseconds timeout);

 private:
  TMutex mutex_;
  std::condition_variable_any cv_;
  bool signalled_ GUARDED_BY(mutex_) = false;
};

// Base of every worker thread of the programs: names itself, calls DoWork
// in a loop until told to terminate, then DoFinish once. An exception from
// DoWork is swallowed and followed by a pause of up to 10 ms on WakeEvent,
// so a failing step neither ends the thread nor spins.
//
// Threads: Start, WaitFor and destruction belong to the owner (one thread);
// Terminate, TerminateAndWake, Terminated and WakeEvent.Set may be called
// from any thread. DoWork runs on the worker thread only.
//
// Owners stop a worker with TerminateAndWake then WaitFor, before the
// subclass is destroyed: the base's destructor does the same as a last
// resort, but by then the subclass's members are gone.
class TBaseThread {
 public:
  // name: the thread's name for debuggers; empty leaves the default.
  explicit TBaseThread(std::string name = {}) : name_(std::move(name)) {}
  virtual ~TBaseThread();
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // Starts the loop; a thread that was started once is not started again.
  void Start();
  void Terminate() { terminated_.store(true); }
  // Sets the terminate flag, then signals WakeEvent.
  void TerminateAndWake();
  bool Terminated() const { return terminated_.load(); }
  // Waits until the loop has ended; returns at once when never started.
  void WaitFor();
  // True once the loop and DoFinish have ended.
  bool Finished() const { return finished_.load(); }

  TAutoResetEvent WakeEvent;

 protected:
  // One step of work; waits on WakeEvent when there is nothing to do.
  virtual void DoWork() = 0;
  // Once on the worker thread after the loop ended (not after a failure of
  // DoFinish itself, which is swallowed).
  virtual void DoFinish() {}

 private:
  void Execute();

  const std::string name_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
  bool started_ = false;
};

}  // namespace quorin
