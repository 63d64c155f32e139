#include "common/basethread.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using quorin::testing::WaitUntil;

TEST(AutoResetEvent, KeepsASetUntilTakenAndResets) {
  TAutoResetEvent event;
  EXPECT_FALSE(event.Wait(std::chrono::milliseconds(0)));
  event.Set();
  event.Set();  // two signals before a wait still wake only one wait
  EXPECT_TRUE(event.Wait(std::chrono::milliseconds(0)));
  EXPECT_FALSE(event.Wait(std::chrono::milliseconds(0)));
}

class ThrowingThread : public TBaseThread {
 public:
  ~ThrowingThread() override {
    TerminateAndWake();
    WaitFor();
  }
  std::atomic<int> calls{0};

 protected:
  void DoWork() override {
    ++calls;
    throw std::runtime_error("step failed");
  }
};

TEST(BaseThread, FailingStepKeepsThreadAliveWithPauses) {
  ThrowingThread thread;
  const auto start = std::chrono::steady_clock::now();
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.calls >= 6; }));
  // Five pauses of 10 ms lie between the first and the sixth call.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  thread.TerminateAndWake();
  thread.WaitFor();
  const int calls = thread.calls;
  EXPECT_EQ(thread.calls, calls);
}

class SleepingThread : public TBaseThread {
 public:
  ~SleepingThread() override {
    TerminateAndWake();
    WaitFor();
  }
  std::atomic<bool> waiting{false};
  std::atomic<int> steps{0};

 protected:
  void DoWork() override {
    waiting = true;
    WakeEvent.Wait();
    ++steps;
  }
};

TEST(BaseThread, TerminateAndWakeEndsAWaitingThread) {
  SleepingThread thread;
  thread.WaitFor();  // never started: returns at once
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.waiting.load(); }));
  thread.TerminateAndWake();
  thread.WaitFor();
  EXPECT_EQ(thread.steps, 1);
  EXPECT_TRUE(thread.Terminated());
}

// A consumer in the usual shape: drain the queue, sleep when it is empty.
class QueueThread : public TBaseThread {
 public:
  ~QueueThread() override {
    TerminateAndWake();
    WaitFor();
  }
  void Add(int item) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(item);
    }
    WakeEvent.Set();
  }
  std::atomic<int> done{0};

 protected:
  void DoWork() override {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (queue_.empty()) break;
      queue_.pop_front();
      lock.unlock();
      ++done;
    }
    WakeEvent.Wait();
  }

 private:
  std::mutex mutex_;
  std::deque<int> queue_;  // guarded by mutex_
};

TEST(BaseThread, NoWakeUpIsLost) {
  QueueThread thread;
  thread.Start();
  // Each item is handed over alone, so any Set that fell between the
  // consumer's empty check and its wait would leave it asleep for good.
  for (int i = 0; i < 2000; ++i) {
    thread.Add(i);
    ASSERT_TRUE(WaitUntil([&] { return thread.done == i + 1; }, std::chrono::seconds(5),
                          std::chrono::milliseconds(0)))
        << "item " << i;
  }
}

}  // namespace
}  // namespace quorin
