// Shared by the mail and SMS spools: the per-colour-group rate of sending,
// the cut of a line, the count of waiting files and the exclusive writing of
// one spool file.
//
// Thread: user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "writer/actions/spool/spoolservices.h"

namespace quorin {

// Per colour group: when the last message was written and how many calls
// came since then.
struct TSpoolRate {
  std::optional<SpoolMonotonicTime> LastSent;
  int32_t Counter = 0;
};

class TSpoolRates {
 public:
  static constexpr int32_t kMaxCounter = 2000000000;

  TSpoolRate& operator[](uint8_t colorNo) { return rates_[colorNo]; }
  void IncCounter(uint8_t colorNo);
  // Whether minutes have passed since the group's last message; orEqual
  // decides whether exactly the interval counts. Measured in whole
  // milliseconds, so two calls within one millisecond have no time between
  // them.
  bool IntervalElapsed(uint8_t colorNo, int32_t minutes, bool orEqual, SpoolMonotonicTime now);

 private:
  std::array<TSpoolRate, 256> rates_{};
};

// The characters cutFrom..cutTo (1-based) of message after the clamping
// both spools share: from below 1 or 255 and above is 1; to below from is
// from; to above 255 is 255.
std::string CutSpoolText(std::string_view message, int32_t cutFrom, int32_t cutTo);

// Plain, not hidden files in dir: 0 when dir holds none or is missing,
// kMaxWaitingFiles when it cannot be listed, so nothing more is spooled.
int CountSpoolFiles(const std::string& dir);
bool EnsureSpoolDir(const std::string& dir);

// Writes data under a hidden name in dir, then links it to the name that
// nameFor(attempt) gives, never replacing an existing file: a name that is
// taken makes the next attempt draw another. True with the path written.
bool WriteSpoolFileExclusive(const std::string& dir,
                             const std::function<std::string(int attempt)>& nameFor,
                             std::string_view data, std::string& path, std::string& errorText);

}  // namespace quorin
