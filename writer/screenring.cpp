/*
 * Holds the newest lines in a ring of 350 entries numbered 1..350. Add advances pos_ with
 * wraparound, and EntryForRow maps screen rows back to entries.
 */
#include "writer/screenring.h"

#include <algorithm>

namespace quorin {

void TScreenRing::Clear() {
  entries_.fill(TQuorRec{});
  pos_ = 1;
}

void TScreenRing::Add(const TQuorLine& line) {
  if (++pos_ > kScreenRingSize) pos_ = 1;
  entries_[static_cast<std::size_t>(pos_ - 1)].Line = line;
}

int64_t TScreenRing::EntryForRow(int visibleRows, int row) const {
  // The bottom row gives pos_ itself; with pos_ 2 and 5 rows, row 1 gives 2 - 5 + 1 = -2, which
  // wraps to 348.
  int64_t n = pos_ - visibleRows + row;
  while (n < 1) n += kScreenRingSize;
  while (n > kScreenRingSize) n -= kScreenRingSize;
  return n;
}

int VisibleRowsFor(int usableHeight, int rowHeight) {
  if (rowHeight <= 0 || usableHeight <= 0) return 0;
  return std::min(usableHeight / rowHeight, kScreenRingSize);
}

}  // namespace quorin
