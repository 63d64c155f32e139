/*
 * Converts between TDateTime day counts, broken-down date parts and system_clock time points.
 * Calendar arithmetic works on day numbers counted from 1970-01-01, shifted by the day number of
 * 1899-12-30. Conversion from and to real time goes through localtime_r and mktime, so both depend
 * on the local time zone. TDateTimeStamper keeps the local parts of the last second it saw and
 * skips the zone lookup for later stamps in that second.
 */
#include "common/datetime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorin {
namespace {

class RealClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
};

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so February and its leap day end the year, and January and
  // February belong to the year before.
  y -= m <= 2;
  // Floor division into 400-year blocks of 146097 days, rounding negative years down instead of
  // toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The last subtraction makes 1970-01-01 day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February (m <= 2) move forward one year, which undoes the March-based year.
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// The day number of TDateTime 0, so a TDateTime day count is a 1970-based day number minus this.
const int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

// Years 1..9999. Beyond them a value is no time but a damaged record or
// field, and the day arithmetic would overflow.
const double kFirstDateTime = static_cast<double>(DaysFromCivil(1, 1, 1) - kEpochOffset);
const double kEndDateTime = static_cast<double>(DaysFromCivil(10000, 1, 1) - kEpochOffset);

}  // namespace

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

TDateTime NowDateTime(const Clock& clock) {
  return DateTimeFromTimePoint(clock.Now());
}

TDateTime EncodeDateTime(const DateTimeParts& p) {
  const int64_t days =
      DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) -
      kEpochOffset;
  // Example: 06:00 on 1899-12-29 has days -1 and frac 0.25. It encodes as -1.25, because the
  // fraction takes the sign of the integer part.
  const double frac =
      (p.Hour * 3600000.0 + p.Minute * 60000.0 + p.Second * 1000.0 + p.Millisecond) / 86400000.0;
  // Before the epoch the integer part counts back and the fraction still counts forward.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  DateTimeParts p;
  // NaN, infinities and values outside years 1..9999 give the default parts, 1899-12-30
  // 00:00:00.000.
  if (!std::isfinite(value) || value <= kFirstDateTime - 1 || value >= kEndDateTime) return p;
  double whole = std::trunc(value);
  // The fraction's magnitude is used, which matches the encoding of negative values: -1.25 gives
  // whole -1 and 21600000 ms, so 06:00.
  int64_t ms = std::llround(std::fabs(value - whole) * 86400000.0);
  // Rounding can reach a full day, and the carry moves whole one day away from zero, so
  // 0.9999999999 decodes as day 1 at 00:00.
  if (ms >= 86400000) {
    ms -= 86400000;
    whole += value >= 0 ? 1 : -1;
  }
  CivilFromDays(static_cast<int64_t>(whole) + kEpochOffset, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.Millisecond = static_cast<int>(ms % 1000);
  return p;
}

namespace {

// Whole seconds since the epoch and the milliseconds into that second.
void SplitTimePoint(std::chrono::system_clock::time_point t, int64_t& secs, int& ms) {
  using namespace std::chrono;
  const auto msTotal = duration_cast<milliseconds>(t.time_since_epoch()).count();
  secs = msTotal / 1000;
  int64_t rest = msTotal % 1000;
  // Keeps the remainder non-negative before 1970: -1500 ms gives second -2 and 500 ms, not second
  // -1 and -500 ms.
  if (rest < 0) {
    rest += 1000;
    --secs;
  }
  ms = static_cast<int>(rest);
}

// The local date and time of a second since the epoch.
DateTimeParts LocalParts(int64_t secs) {
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return DateTimeParts{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min,         tm.tm_sec,     0};
}

}  // namespace

TDateTime DateTimeFromTimePoint(std::chrono::system_clock::time_point t) {
  int64_t secs = 0;
  int ms = 0;
  SplitTimePoint(t, secs, ms);
  DateTimeParts p = LocalParts(secs);
  p.Millisecond = ms;
  return EncodeDateTime(p);
}

TDateTime TDateTimeStamper::Now(const Clock& clock) {
  int64_t secs = 0;
  int ms = 0;
  SplitTimePoint(clock.Now(), secs, ms);
  // A new second reloads the local parts and resets ms_. The value is then re-encoded even if the
  // millisecond equals the cached one.
  if (secs != second_) {
    parts_ = LocalParts(secs);
    second_ = secs;
    ms_ = -1;
  }
  // Within the same millisecond the cached value is returned without encoding.
  if (ms != ms_) {
    DateTimeParts p = parts_;
    p.Millisecond = ms;
    value_ = EncodeDateTime(p);
    ms_ = ms;
  }
  return value_;
}

std::chrono::system_clock::time_point TimePointFromDateTime(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  tm.tm_isdst = -1;
  const std::time_t tt = mktime(&tm);
  return std::chrono::system_clock::from_time_t(tt) + std::chrono::milliseconds(p.Millisecond);
}

std::string DateText(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buf;
}

std::string TimeText(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
  return buf;
}

std::string DateTimeText(TDateTime value) {
  return DateText(value) + " " + TimeText(value);
}

}  // namespace quorin
