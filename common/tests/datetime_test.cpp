#include "common/datetime.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorin {
namespace {

TEST(DateTime, EncodeDecode) {
  EXPECT_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
  EXPECT_EQ(EncodeDateTime({1900, 1, 1, 12, 0, 0, 0}), 2.5);
  EXPECT_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
  const DateTimeParts p{2013, 3, 5, 14, 7, 9, 123};
  const DateTimeParts q = DecodeDateTime(EncodeDateTime(p));
  EXPECT_EQ(q.Year, 2013);
  EXPECT_EQ(q.Month, 3);
  EXPECT_EQ(q.Day, 5);
  EXPECT_EQ(q.Hour, 14);
  EXPECT_EQ(q.Minute, 7);
  EXPECT_EQ(q.Second, 9);
  EXPECT_EQ(q.Millisecond, 123);
  EXPECT_EQ(DateTimeText(EncodeDateTime(p)), "2013-03-05 14:07:09");
  // 23:59:59.9996 rounds up into the next day rather than to hour 24.
  EXPECT_EQ(DateTimeText(EncodeDateTime({2020, 12, 31, 0, 0, 0, 0}) + 0.9999999999),
            "2021-01-01 00:00:00");
}

TEST(DateTime, ValuesOutsideTheCalendarDecodeAsTheEpoch) {
  // Record time stamps come from files; damaged ones must not break the day arithmetic.
  for (const double v :
       {1e300, -1e300, 9.2e18, -9.2e18, 2958466.0, -693595.0, std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(), std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(DateTimeText(v), "1899-12-30 00:00:00") << v;
  EXPECT_EQ(DateTimeText(EncodeDateTime({9999, 12, 31, 23, 59, 59, 0})), "9999-12-31 23:59:59");
  EXPECT_EQ(DateTimeText(EncodeDateTime({1, 1, 1, 12, 0, 0, 0})), "0001-01-01 12:00:00");
}

TEST(DateTime, LocalTimeRoundTrip) {
  const auto now =
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  EXPECT_EQ(TimePointFromDateTime(DateTimeFromTimePoint(now)), now);
  FixedClock clock(now);
  EXPECT_EQ(NowDateTime(clock), DateTimeFromTimePoint(now));
}

// The stamper works the local time out once per second and a value once per
// millisecond: within a millisecond, within a second, the same millisecond of
// the next second, backwards and before the epoch it gives NowDateTime's
// values.
TEST(DateTime, StamperGivesNowDateTimesValues) {
  using std::chrono::milliseconds;
  const auto base = std::chrono::time_point_cast<milliseconds>(std::chrono::system_clock::now());
  const decltype(base) epoch{};
  FixedClock clock(base);
  TDateTimeStamper stamper;
  for (const auto t :
       {base, base, base + milliseconds(1), base + milliseconds(1), base + milliseconds(999),
        base + milliseconds(1000), base + milliseconds(1000), base + milliseconds(2000),
        base + milliseconds(86'400'123), base, epoch - milliseconds(1), epoch - milliseconds(1001),
        epoch - milliseconds(1), epoch}) {
    clock.Set(t);
    EXPECT_EQ(stamper.Now(clock), NowDateTime(clock)) << t.time_since_epoch().count();
  }
}

}  // namespace
}  // namespace quorin
