/*
 * Bounded, lock-guarded line store for the poster's trace: AddLine drops the oldest lines past
 * maxLines_, and Tail copies the newest ones out.
 */
#include "writer/actions/http/httptrace.h"

namespace quorin {

void THttpTrace::AddLine(const std::string& text) {
  TMutexLock guard(lock_);
  lines_.push_back(text);
  while (lines_.size() > maxLines_) lines_.pop_front();
}

void THttpTrace::Clear() {
  TMutexLock guard(lock_);
  lines_.clear();
}

size_t THttpTrace::Count() const {
  TMutexLock guard(lock_);
  return lines_.size();
}

std::vector<std::string> THttpTrace::Tail(size_t count) const {
  TMutexLock guard(lock_);
  // Asking for more than is held returns every line.
  const size_t n = std::min(count, lines_.size());
  return std::vector<std::string>(lines_.end() - static_cast<std::ptrdiff_t>(n), lines_.end());
}

}  // namespace quorin
