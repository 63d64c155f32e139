#include "writer/ports/dataiothread.h"

#include <pthread.h>

#include <exception>

namespace quorin {

std::unique_ptr<TDataIOThread> TDataIOThread::Start(TSerIManager& manager, TDataIOOptions options) {
  return std::make_unique<TDataIOThread>(manager, options);
}

TDataIOThread::TDataIOThread(TSerIManager& manager, TDataIOOptions options)
    : manager_(manager), options_(options) {
  thread_ = std::thread([this] { Execute(); });
}

TDataIOThread::~TDataIOThread() {
  Stop();
}

void TDataIOThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string TDataIOThread::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

void TDataIOThread::Pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, duration, [this] { return terminated_.load(); });
}

void TDataIOThread::Execute() {
  pthread_setname_np(pthread_self(), "DataIO");
  while (!terminated_.load()) {
    std::string error;
    try {
      RunCycles();
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "unknown exception";
    }
    if (!error.empty()) {
      ++failures_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lastError_ = error;
      }
      Pause(options_.ErrorPause);
    }
  }
  // Outside the cycle guard: the ports close however the cycles ended.
  manager_.CloseAll();
}

void TDataIOThread::RunCycles() {
  while (!terminated_.load()) {
    // A step that throws does not skip the steps after it, so a broken port
    // cannot keep the others from their input or output.
    std::exception_ptr failed;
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
    Pause(options_.CycleInterval);
  }
}

void TDataIOThread::ReopenChannels() {
  ++cycleCounter_;
  if (firstOpenDone_ && cycleCounter_ <= options_.ReopenCycles) return;
  std::string errorText;
  manager_.OpenAll(errorText);
  cycleCounter_ = 0;
  firstOpenDone_ = true;
}

}  // namespace quorin
