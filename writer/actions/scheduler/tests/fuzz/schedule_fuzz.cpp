// Reads arbitrary bytes as a schedule's TimeTrig text; a text that parses
// writes back in its own form and that form reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "writer/actions/scheduler/quorsched.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quorin::TQuorSchedule s;
  s.ScheduleFromText(text);
  const std::string back = s.ScheduleToText();
  if (s.IsValid() == back.empty()) std::abort();
  quorin::TQuorSchedule t;
  t.ScheduleFromText(back);
  if (t.ScheduleToText() != back) std::abort();
  const double now = 46000.0 + static_cast<double>(size % 1000) / 997.0;
  s.Recalc(now);
  if (s.IsValid() &&
      (s.NextRun < now - 1e-7 || s.NextRun > now + 1.0 + s.IntervalMs() / 86400000.0))
    std::abort();
  s.Tick(now + 0.5);
  return 0;
}
