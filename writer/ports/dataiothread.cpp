/*
 * Runs the port pump on a base worker thread that starts in the constructor. Each DoWork runs one
 * cycle inside a handshake on pauseMutex_, then waits on WakeEvent: CycleInterval after success,
 * ErrorPause after a failure. Pause and Resume share paused_ and inCycle_ with DoWork, so a pause
 * takes effect only between cycles. DoFinish closes every port as the thread ends.
 */
#include "writer/ports/dataiothread.h"

#include <exception>
#include <thread>

namespace quorin {

std::unique_ptr<TDataIOThread> TDataIOThread::Start(TSerIManager& manager, TDataIOOptions options) {
  return std::make_unique<TDataIOThread>(manager, options);
}

TDataIOThread::TDataIOThread(TSerIManager& manager, TDataIOOptions options)
    : TBaseThread("DataIO"), manager_(manager), options_(options) {
  TBaseThread::Start();
}

TDataIOThread::~TDataIOThread() {
  Stop();
}

void TDataIOThread::Stop(const std::function<void()>& meanwhile) {
  TerminateAndWake();
  // Wakes any wait, then keeps calling meanwhile every 2 ms until the thread has finished.
  while (meanwhile && !Finished()) {
    meanwhile();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  WaitFor();
}

std::string TDataIOThread::LastError() const {
  TMutexLock lock(mutex_);
  return lastError_;
}

void TDataIOThread::Pause() {
  TMutexLock lock(pauseMutex_);
  paused_ = true;
  while (inCycle_) cycleEnded_.wait(pauseMutex_);
}

void TDataIOThread::Resume() {
  {
    TMutexLock lock(pauseMutex_);
    paused_ = false;
  }
  // Makes the next cycle open ports whatever the counter says.
  openNow_.store(true);
  WakeEvent.Set();
}

void TDataIOThread::DoWork() {
  bool run;
  {
    TMutexLock lock(pauseMutex_);
    run = !paused_;
    // Set under the same lock that Pause takes, so either Pause waits for this cycle or the cycle
    // sees paused_.
    inCycle_ = run;
  }
  if (!run) {
    WakeEvent.Wait(options_.CycleInterval);
    return;
  }
  std::string error;
  try {
    RunCycle();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  {
    TMutexLock lock(pauseMutex_);
    inCycle_ = false;
  }
  cycleEnded_.notify_all();
  if (error.empty()) {
    WakeEvent.Wait(options_.CycleInterval);
    return;
  }
  ++failures_;
  {
    TMutexLock lock(mutex_);
    lastError_ = error;
  }
  WakeEvent.Wait(options_.ErrorPause);
}

void TDataIOThread::DoFinish() {
  // The ports close however the cycles ended.
  manager_.CloseAll();
}

void TDataIOThread::RunCycle() {
  // A step that throws does not skip the steps after it, so a broken port
  // cannot keep the others from their input or output.
  std::exception_ptr failed;
  // Only the first failure is rethrown; the later ones are lost.
  const auto step = [&failed](auto&& run) {
    try {
      run();
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  };
  step([this] { ReopenChannels(); });
  step([this] { manager_.PollAll(); });
  step([this] { manager_.CheckRxTimeouts(); });
  step([this] { manager_.SendQueued(); });
  ++cycles_;
  if (failed) std::rethrow_exception(failed);
}

void TDataIOThread::ReopenChannels() {
  ++cycleCounter_;
  // With ReopenCycles 25, counts 1 to 25 skip and the 26th opens; openNow_ is consumed only when
  // both earlier tests pass.
  if (firstOpenDone_ && cycleCounter_ <= options_.ReopenCycles && !openNow_.exchange(false)) return;
  std::string errorText;
  manager_.OpenAll(errorText);
  cycleCounter_ = 0;
  firstOpenDone_ = true;
}

}  // namespace quorin
