// The system's date-time: days since 1899-12-30 00:00 local time as a double,
// the time of day as the fraction. Used in memory, in records and in files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace quorin {

using TDateTime = double;

struct DateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// Where "now" comes from; behaviour that depends on the time takes one of
// these so tests can set the time. Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

// The real system clock.
const Clock& SystemClock();

// A clock that a test sets by hand, while other threads may read it.
class FixedClock : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point t) : time_(t) {}
  std::chrono::system_clock::time_point Now() const override { return time_.load(); }
  void Set(std::chrono::system_clock::time_point t) { time_.store(t); }

 private:
  std::atomic<std::chrono::system_clock::time_point> time_;
};

TDateTime NowDateTime(const Clock& clock = SystemClock());

// NowDateTime for a stream of stamps, such as one per received line: the
// local date and time of a second are worked out with its first stamp (the
// time zone read then), the milliseconds added to each, and the value of a
// millisecond is kept for the stamps that follow within it. The same values
// as NowDateTime. Thread: one at a time.
class TDateTimeStamper {
 public:
  TDateTime Now(const Clock& clock);

 private:
  int64_t second_ = INT64_MIN;
  int ms_ = -1;
  DateTimeParts parts_;
  TDateTime value_ = 0;
};

TDateTime EncodeDateTime(const DateTimeParts& parts);
DateTimeParts DecodeDateTime(TDateTime value);

// Conversions through the local time zone.
TDateTime DateTimeFromTimePoint(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point TimePointFromDateTime(TDateTime value);

// The one "short date + long time" display format: "yyyy-mm-dd hh:nn:ss".
std::string DateTimeText(TDateTime value);
std::string DateText(TDateTime value);
std::string TimeText(TDateTime value);

}  // namespace quorin
