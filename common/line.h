// The line records that intake, filters, jobs, screen, store and reader exchange.
#pragma once

#include <cstdint>
#include <string>

#include "common/datetime.h"

namespace quorin {

// Channel of the lines that jobs and filters inject (they pass only the
// "Internal" filter group).
inline constexpr int kInjectedLineChannel = -2;

// Numbers that mean different things get types of their own where the line
// intake meets the filters and the store, so swapped arguments do not
// compile: the zero-based index of the port that read a line (its SerINo,
// or kInjectedLineChannel), the number the port passes with the line, and a
// record's number in the store.
struct TChannelIndex {
  int Value = 0;
};
struct TPortNumber {
  int Value = 0;
};
struct TRecordNumber {
  int64_t Value = 0;
};

// One processed line. An empty Text means the line is suppressed.
struct TQuorLine {
  TDateTime DateTime = 0;
  std::string Text;
  uint8_t ColorNo = 0;  // colour group 0..255, 0 = none
  uint8_t Blink = 0;    // 1 = blinking line
};

// One entry of a line buffer (the writer's screen ring, the reader's pages).
struct TQuorRec {
  uint8_t Used = 0;
  int64_t RecNo = 0;
  TQuorLine Line;
};

}  // namespace quorin
