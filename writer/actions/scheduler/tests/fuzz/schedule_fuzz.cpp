// Reads arbitrary bytes as a schedule's TimeTrig text; a text that parses
// writes back in its own form and that form reads back the same.
#include <chrono>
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
  using namespace std::chrono;
  const quorin::TQuorSchedule::TimePoint now{
      milliseconds(1'780'000'000'000LL + static_cast<int64_t>(size % 1000) * 86'400'000LL / 997)};
  s.Recalc(now);
  const auto ms = [](auto t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); };
  const int64_t next = ms(s.NextRunTime());
  if (s.IsValid() && (next < ms(now) || next > ms(now) + 26 * 3'600'000LL + s.IntervalMs()))
    std::abort();
  s.Tick(now + hours(12));
  return 0;
}
