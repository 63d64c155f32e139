// How far the writer has kept the lines its ports handed on, for a port that
// must lose nothing of what it read: one that deletes what it read, or goes
// on after it when the writer starts again. Lines handed on before
// LinesHanded() returned n are in the store, or were filtered away, once
// LinesKept() reaches n. The writer's intake counts both, in the order of
// its queue; lines dropped because the writer ends are never counted as
// kept.
//
// The counts belong to one run of the writer: RunId tells runs apart, so a
// count written down by one run is never compared with another run's.
//
// Threads: any; the intake sets, ports read.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorin {

class TLineKeeping {
 public:
  TLineKeeping();
  TLineKeeping(const TLineKeeping&) = delete;
  TLineKeeping& operator=(const TLineKeeping&) = delete;

  uint64_t LinesHanded() const { return handed_.load(std::memory_order_acquire); }
  uint64_t LinesKept() const { return kept_.load(std::memory_order_acquire); }
  uint64_t RunId() const { return runId_; }

  void SetHanded(uint64_t count) { handed_.store(count, std::memory_order_release); }
  void SetKept(uint64_t count) { kept_.store(count, std::memory_order_release); }

 private:
  std::atomic<uint64_t> handed_{0};
  std::atomic<uint64_t> kept_{0};
  const uint64_t runId_;
};

}  // namespace quorin
