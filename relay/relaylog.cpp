#include "relay/relaylog.h"

namespace quorin {

void TRelayLog::Add(const std::string& text) {
  // A delivery writes some twenty lines within a second: the time text is
  // made once per second.
  const auto now = clock_.Now();
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  if (second != prefixSecond_ || prefix_.empty()) {
    prefixSecond_ = second;
    prefix_ = DateTimeText(DateTimeFromTimePoint(now)) + ": ";
  }
  lines_.push_back(prefix_ + text);
  while (lines_.size() > kMaxLines) lines_.pop_front();
  lastText_ = text;
  if (OnAdded) OnAdded(lines_.back());
}

}  // namespace quorin
