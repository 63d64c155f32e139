#include "relay/relaylog.h"

namespace quorin {

void TRelayLog::Add(const std::string& text) {
  lines_.push_back(DateTimeText(NowDateTime(clock_)) + ": " + text);
  while (lines_.size() > kMaxLines) lines_.pop_front();
  lastText_ = text;
  if (OnAdded) OnAdded(lines_.back());
}

std::string TRelayLog::Text() const {
  std::string out;
  for (const std::string& line : lines_) out += line + "\r\n";
  return out;
}

}  // namespace quorin
