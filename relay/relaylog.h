// One of the relay's two logs (message log, debug log): the latest 200
// lines, each prefixed by the time it was added.
//
// Thread: the user-interface thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "common/datetime.h"

namespace quorin {

class TRelayLog {
 public:
  static constexpr size_t kMaxLines = 200;

  explicit TRelayLog(const Clock& clock) : clock_(clock) {}

  void Add(const std::string& text);
  const std::deque<std::string>& Lines() const { return lines_; }
  // The last line without its time prefix; "" when there is none.
  const std::string& LastText() const { return lastText_; }

  // Called after every Add with the new line (time prefix included).
  std::function<void(const std::string&)> OnAdded;

 private:
  const Clock& clock_;
  std::deque<std::string> lines_;
  std::string lastText_;
  std::chrono::system_clock::time_point prefixSecond_;
  std::string prefix_;
};

}  // namespace quorin
