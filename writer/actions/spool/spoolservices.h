// What the mail and SMS spools take from the writer: its data directory,
// settings, SMS switch, line log, the title registry that tells whether the
// relay runs, the program starter, and the clocks and random numbers, so
// tests can put their own in.
//
// Thread: user-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/datetime.h"
#include "common/settings.h"

namespace quorin {

class ProgramStarter;
class TitleRegistry;

using SpoolMonotonicTime = std::chrono::steady_clock::time_point;

struct TSpoolServices {
  // The channel directory with a trailing "/".
  std::string DataDir;
  // The store's settings document path.
  std::function<std::string()> SettingsPath = [] { return std::string(); };
  std::function<TEmailSettings()> Email = [] { return TEmailSettings{}; };
  std::function<bool()> SmsEnabled = [] { return true; };
  // Shows and stores a line of its own (the intake's LogMessage).
  std::function<void(const std::string&)> LogMessage = [](const std::string&) {};
  // WRIERROR.TXT; empty: nothing is logged.
  std::string ErrorLogFile;
  // Null: the relay is never looked for or started.
  TitleRegistry* Titles = nullptr;
  ProgramStarter* Programs = nullptr;
  // The date of each mail.
  const Clock* WallClock = &SystemClock();
  // Intervals between mails: a clock that a change of the PC clock does not move.
  std::function<SpoolMonotonicTime()> Monotonic = [] { return std::chrono::steady_clock::now(); };
  // Random numbers 0 .. bound-1 for file names and sequence numbers.
  std::function<uint32_t(uint32_t bound)> Random;
};

// A random source seeded from the system, for TSpoolServices::Random.
std::function<uint32_t(uint32_t)> SystemSpoolRandom();

}  // namespace quorin
