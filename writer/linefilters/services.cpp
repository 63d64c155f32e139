/*
 * Sets the machine clock through clock_settime and provides one shared services object with
 * nothing behind it.
 */
#include "writer/linefilters/services.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace quorin {

bool TSystemClockSetter::SetLocalDateTime(TDateTime value, std::string& errorText) {
  const auto since = TimePointFromDateTime(value).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  // Division truncates toward zero, so before the epoch the remainder is negative. Borrowing one
  // second turns -1.5 s from -1 s and -500000000 ns into -2 s and 500000000 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    --ts.tv_sec;
  }
  if (::clock_settime(CLOCK_REALTIME, &ts) == 0) return true;
  const int err = errno;
  errorText = std::string("The clock could not be set: ") + std::strerror(err);
  if (err == EPERM) errorText += " (the program lacks the right to set the system clock)";
  errorText += ".";
  return false;
}

const TLineFilterServices& NoLineFilterServices() {
  static const TLineFilterServices services;
  return services;
}

}  // namespace quorin
