// How far the writer's intake got with the lines the ports handed to it.
// A port that keeps how far it got across restarts of the writer (a
// TPortState) takes a line for passed on only once the intake is through
// with it (stored, or filtered out): lines still queued when the writer
// ends are dropped, so a line merely handed on may never reach the store.
//
// The intake numbers every line it queues, 1, 2, 3, ..., and is through
// with them in that order: line n is through once Done() >= n. A post of a
// port's lines that fits the intake's bound is queued as one piece, its
// numbers in a row; the port learns them from LastPostOfThisThread().
//
// Threads: any.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorin {

// The lines numbered after After, up to and including Last.
struct TLinePost {
  uint64_t After = 0;
  uint64_t Last = 0;
};

class TLineReceipts {
 public:
  using TPost = TLinePost;

  uint64_t Posted() const { return posted_.load(std::memory_order_acquire); }
  uint64_t Done() const { return done_.load(std::memory_order_acquire); }
  // The numbers of the last piece of lines the calling thread queued since
  // ClearLastPost.
  static TPost LastPostOfThisThread() { return lastPost_; }
  static void ClearLastPost() { lastPost_ = TLinePost{}; }

  // The intake's side: n lines queued by the calling thread, and the lines
  // up to n through.
  void AddPosted(uint64_t n) {
    const uint64_t last = posted_.fetch_add(n, std::memory_order_acq_rel) + n;
    lastPost_ = TLinePost{last - n, last};
  }
  void SetDone(uint64_t n) { done_.store(n, std::memory_order_release); }

 private:
  std::atomic<uint64_t> posted_{0};
  std::atomic<uint64_t> done_{0};
  static inline thread_local TLinePost lastPost_{};
};

}  // namespace quorin
