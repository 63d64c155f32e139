#include "writer/ports/linesstored.h"

#include <algorithm>
#include <chrono>

namespace quorin {

std::shared_ptr<TLinesStoredReceipt> TLinesStoredReceipt::Ask(const TPortContext& context,
                                                              std::function<void()> whenStored) {
  auto receipt = std::make_shared<TLinesStoredReceipt>();
  if (!context.AfterLinesStored) {
    if (whenStored) whenStored();
    receipt->Answer(true);
    return receipt;
  }
  // The answer may come after the port gave up waiting: it owns its receipt.
  context.AfterLinesStored([receipt, whenStored = std::move(whenStored)](bool stored) {
    if (stored && whenStored) whenStored();
    receipt->Answer(stored);
  });
  return receipt;
}

void TLinesStoredReceipt::Answer(bool stored) {
  {
    TMutexLock lock(mutex_);
    answer_ = stored ? TAnswer::Stored : TAnswer::Dropped;
  }
  answered_.notify_all();
}

TLinesStoredReceipt::TAnswer TLinesStoredReceipt::Wait(const std::function<bool()>& stopping) {
  TMutexLock lock(mutex_);
  while (answer_ == TAnswer::Pending && !stopping())
    answered_.wait_for(mutex_, std::chrono::milliseconds(50));
  return answer_;
}

TLinesStoredReceipt::TAnswer TLinesStoredReceipt::Answered() {
  TMutexLock lock(mutex_);
  return answer_;
}

bool TLinesStoredReceipt::Settle(std::shared_ptr<TLinesStoredReceipt>& kept,
                                 const std::function<bool()>& stopping) {
  if (!kept) return true;
  if (kept->Wait(stopping) == TAnswer::Pending) return false;
  kept.reset();
  return true;
}

std::size_t StoredWholePieceEnd(const char* data, std::size_t from, std::size_t size,
                                std::size_t linesStoredWhole, unsigned char crChar,
                                unsigned char lfChar, unsigned char prev) {
  constexpr std::size_t kMaxPiece = std::size_t{64} << 10;
  if (linesStoredWhole == 0) return size;
  // Lines a piece may give besides those its line ends complete: the pieces
  // of an overlong line, and the line it began in.
  const std::size_t extra = kMaxPiece / kLineCapacity + 1;
  const std::size_t maxEnds = linesStoredWhole > extra + 1 ? linesStoredWhole - extra : 1;
  const std::size_t limit = std::min(size, from + kMaxPiece);
  std::size_t ends = 0;
  for (std::size_t i = from; i < limit; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    // An LF after a CR ends no line of its own.
    const bool ending = c == crChar || (c == lfChar && prev != crChar);
    prev = c;
    if (!ending || ++ends < maxEnds) continue;
    std::size_t end = i + 1;
    if (c == crChar && end < size && static_cast<unsigned char>(data[end]) == lfChar) ++end;
    return end;
  }
  return limit;
}

}  // namespace quorin
