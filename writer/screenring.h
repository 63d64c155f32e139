// The writer's screen ring: the newest 350 accepted lines, entries 1..350,
// Pos naming the newest. Written by the intake and read by the main window,
// both on the user-interface thread.
#pragma once

#include <array>
#include <cstdint>

#include "common/line.h"

namespace quorin {

inline constexpr int kScreenRingSize = 350;

class TScreenRing {
 public:
  TScreenRing() { Clear(); }

  // Every entry empty; Pos 1.
  void Clear();
  // The line goes into the entry after Pos, wrapping from 350 to 1.
  void Add(const TQuorLine& line);

  int64_t Pos() const { return pos_; }
  // Entry n, 1..350.
  const TQuorRec& Entry(int64_t n) const { return entries_[static_cast<std::size_t>(n - 1)]; }
  // The entry shown in row (1..visibleRows) when the newest line is in the
  // bottom row.
  int64_t EntryForRow(int visibleRows, int row) const;

 private:
  std::array<TQuorRec, kScreenRingSize> entries_;
  int64_t pos_ = 1;
};

// Rows that fit into the usable height: 0..350.
int VisibleRowsFor(int usableHeight, int rowHeight);

}  // namespace quorin
