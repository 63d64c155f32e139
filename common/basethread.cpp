#include "common/basethread.h"

namespace quorin {

void TAutoResetEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

void TAutoResetEvent::Wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

bool TAutoResetEvent::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
  signalled_ = false;
  return true;
}

TBaseThread::~TBaseThread() {
  TerminateAndWake();
  WaitFor();
  // A worker that frees itself cannot join itself.
  if (thread_.joinable()) thread_.detach();
}

void TBaseThread::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Execute(); });
}

void TBaseThread::TerminateAndWake() {
  terminated_.store(true);
  WakeEvent.Set();
}

void TBaseThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TBaseThread::Execute() {
  while (!Terminated()) {
    try {
      DoWork();
    } catch (...) {
      // A worker reports its own failures as status; what escapes a step
      // only earns a short pause before the next try.
      if (!Terminated()) WakeEvent.Wait(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace quorin
