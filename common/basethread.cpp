#include "common/basethread.h"

#include <pthread.h>

namespace quorin {

void NameThreadForDebugger(std::string_view name) {
  // The kernel keeps 15 bytes and the terminating zero.
  const std::string shortName(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortName.c_str());
}

void TAutoResetEvent::Set() {
  {
    TMutexLock lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

void TAutoResetEvent::Wait() {
  TMutexLock lock(mutex_);
  while (!signalled_) cv_.wait(mutex_);
  signalled_ = false;
}

bool TAutoResetEvent::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  TMutexLock lock(mutex_);
  while (!signalled_)
    if (cv_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
  if (!signalled_) return false;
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
  if (!name_.empty()) NameThreadForDebugger(name_);
  while (!Terminated()) {
    try {
      DoWork();
    } catch (...) {
      // A worker reports its own failures as status; what escapes a step
      // only earns a short pause before the next try.
      if (!Terminated()) WakeEvent.Wait(std::chrono::milliseconds(10));
    }
  }
  try {
    DoFinish();
  } catch (...) {
  }
  finished_.store(true);
}

}  // namespace quorin
