#include "relay/relaylog.h"

namespace quorin {

void TRelayLog::Add(const std::string& text) {
  lines_.push_back(DateTimeText(NowDateTime(clock_)) + ": " + text);
  while (lines_.size() > kMaxLines) lines_.pop_front();
  lastText_ = text;
  if (OnAdded) OnAdded(lines_.back());
}

}  // namespace quorin
