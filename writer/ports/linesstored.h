// Waiting, on a port's own thread, until the lines it handed on are in the
// store: a port that keeps how far it got (TPortState) counts lines only
// then, so a stop loses none of them and repeats none.
//
// Threads: a receipt is asked for and waited on by the port's thread; the
// program answers it from its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>

#include "common/thread_annotations.h"
#include "writer/ports/seri.h"

namespace quorin {

class TLinesStoredReceipt {
 public:
  enum class TAnswer { Pending, Stored, Dropped };

  // Asks about every line handed on so far through the context; stored at
  // once where the context stores nothing. whenStored runs first when they
  // were stored, on the thread that answers, also when nobody waits any
  // more.
  static std::shared_ptr<TLinesStoredReceipt> Ask(const TPortContext& context,
                                                  std::function<void()> whenStored = {});

  // Waits until the answer came or stopping() holds (asked every 50 ms).
  TAnswer Wait(const std::function<bool()>& stopping);
  // The answer so far, without waiting.
  TAnswer Answered();

  // For the receipt a port kept when a stop cut its wait (none: null):
  // waits for its answer as Wait does and lets it go; false, keeping it,
  // when stopping() came first. A port settles it before it reads its
  // source again, so what it handed on before is counted first.
  static bool Settle(std::shared_ptr<TLinesStoredReceipt>& kept,
                     const std::function<bool()>& stopping);

 private:
  void Answer(bool stored);

  TMutex mutex_;
  std::condition_variable_any answered_;
  TAnswer answer_ GUARDED_BY(mutex_) = TAnswer::Pending;
};

// The end of the next piece of data[from, size) to hand on so that its
// lines are stored all or none (TPortContext::LinesStoredWhole, 0 for no
// bound): it ends no later than the line end that completes the most lines
// such a block may hold, keeping CR LF together, and holds at most 64 KiB
// (a line longer than the line capacity goes on in pieces). prev is the
// byte before data[from].
std::size_t StoredWholePieceEnd(const char* data, std::size_t from, std::size_t size,
                                std::size_t linesStoredWhole, unsigned char crChar,
                                unsigned char lfChar, unsigned char prev);

}  // namespace quorin
