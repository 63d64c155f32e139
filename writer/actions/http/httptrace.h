// The HTTP poster's trace as the "Http post log" window shows it: lines
// appended by the poster's thread, painted and cleared on the
// user-interface thread. Bounded: past MaxLines the oldest lines go, so a
// chatty server cannot fill the memory.
//
// Threads: any; every member takes Lock.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/thread_annotations.h"

namespace quorin {

class THttpTrace {
 public:
  static constexpr size_t kMaxLines = 10000;

  explicit THttpTrace(size_t maxLines = kMaxLines) : maxLines_(maxLines) {}

  void AddLine(const std::string& text);
  void Clear();
  size_t Count() const;
  // The last count lines (fewer when there are fewer), oldest first.
  std::vector<std::string> Tail(size_t count) const;
  std::vector<std::string> Lines() const { return Tail(maxLines_); }

 private:
  const size_t maxLines_;
  mutable TMutex lock_;
  std::deque<std::string> lines_ GUARDED_BY(lock_);
};

}  // namespace quorin
