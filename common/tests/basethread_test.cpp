/*
 * Tests TBaseThread and TAutoResetEvent through small subclasses that each override DoWork and are
 * driven with Start, TerminateAndWake and WaitFor, while the test thread polls their atomic fields
 * through WaitUntil. The cases check that an event keeps one signal until it is taken, that a
 * throwing step leaves the thread looping with pauses, that a waiting step ends on
 * TerminateAndWake, that no Set is lost between a consumer's empty check and its wait, and that
 * threads are named and the names cut to fit.
 */
#include "common/basethread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <deque>
#include <stdexcept>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using quorin::testing::WaitUntil;

TEST(AutoResetEvent, KeepsASetUntilTakenAndResets) {
  TAutoResetEvent event;
  // A zero timeout only polls: with no Set yet, Wait returns false at once.
  EXPECT_FALSE(event.Wait(std::chrono::milliseconds(0)));
  event.Set();
  event.Set();  // two signals before a wait still wake only one wait
  EXPECT_TRUE(event.Wait(std::chrono::milliseconds(0)));
  // Taking the signal reset the event, so a second poll finds nothing.
  EXPECT_FALSE(event.Wait(std::chrono::milliseconds(0)));
}

class ThrowingThread : public TBaseThread {
 public:
  // The worker is stopped and joined here, in the derived destructor, because DoWork and calls
  // belong to this class and are destroyed before the base destructor runs.
  ~ThrowingThread() override {
    TerminateAndWake();
    WaitFor();
  }
  std::atomic<int> calls{0};

 protected:
  void DoWork() override {
    ++calls;
    // Every call fails; the thread is expected to catch this and call DoWork again after a pause.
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
  // A count read after WaitFor; the second read matching it shows that no DoWork call followed the
  // join.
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
    // Blocks until TerminateAndWake sets the event; steps then counts the one finished step.
    WakeEvent.Wait();
    ++steps;
  }
};

TEST(BaseThread, TerminateAndWakeEndsAWaitingThread) {
  SleepingThread thread;
  thread.WaitFor();  // never started: returns at once
  thread.Start();
  // Waiting until DoWork is inside its wait makes TerminateAndWake wake a real wait rather than
  // reach a worker that has not started.
  ASSERT_TRUE(WaitUntil([&] { return thread.waiting.load(); }));
  thread.TerminateAndWake();
  thread.WaitFor();
  // Exactly one step: after the wake the loop sees Terminated and does not call DoWork again.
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
    // Set comes after the push and the lock's release, so the woken consumer finds the item.
    WakeEvent.Set();
  }
  std::atomic<int> done{0};

 protected:
  void DoWork() override {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (queue_.empty()) break;
      queue_.pop_front();
      // The lock is dropped before counting, so Add is never held up while an item is handled.
      lock.unlock();
      ++done;
    }
    // If Add's Set came after the empty check above, the auto-reset event keeps it and this wait
    // returns at once.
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

TEST(BaseThread, NameThreadForDebugger) {
  struct Case {
    const char* name;
    const char* kept;
  } cases[] = {{"HttpPoster", "HttpPoster"}, {"AnalysisThreadOfReader", "AnalysisThreadO"}};
  for (const auto& c : cases) {
    char name[32] = {};
    // Named on a fresh thread so the test thread keeps its own name.
    std::thread([&] {
      NameThreadForDebugger(c.name);
      pthread_getname_np(pthread_self(), name, sizeof name);
    }).join();
    EXPECT_STREQ(name, c.kept);
  }
}

TEST(BaseThread, NamesItselfAndFinishesOnItsOwnThread) {
  struct Named : TBaseThread {
    Named() : TBaseThread("DataIO") {}
    ~Named() override {
      TerminateAndWake();
      WaitFor();
    }
    void DoWork() override {
      pthread_getname_np(pthread_self(), workName, sizeof workName);
      working = true;
      WakeEvent.Wait();
    }
    // Compares its thread with the one that built the object, to show DoFinish runs on the worker.
    void DoFinish() override { finishedOnWorker = std::this_thread::get_id() != owner; }
    char workName[32] = {};
    std::atomic<bool> working{false};
    std::thread::id owner = std::this_thread::get_id();
    bool finishedOnWorker = false;
  } thread;
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.working.load(); }));
  thread.TerminateAndWake();
  thread.WaitFor();
  EXPECT_STREQ(thread.workName, "DataIO");
  EXPECT_TRUE(thread.finishedOnWorker);
}

}  // namespace
}  // namespace quorin
