/*
 * Each TLineKeeping gets a run id from random draws at construction.
 */
#include "writer/ports/linekeeping.h"

#include <random>

namespace quorin {

namespace {

uint64_t NewRunId() {
  std::random_device random;
  // The first draw is shifted into the upper 32 bits and the second is XORed in.
  return (static_cast<uint64_t>(random()) << 32) ^ random();
}

}  // namespace

TLineKeeping::TLineKeeping() : runId_(NewRunId()) {}

}  // namespace quorin
