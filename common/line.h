// The line records that intake, filters, jobs, screen, store and reader exchange.
#pragma once

#include <cstdint>
#include <string>

#include "common/datetime.h"

namespace quorin {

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
