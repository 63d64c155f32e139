#include "writer/actions/scheduler/quorsched.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using TimePoint = TQuorSchedule::TimePoint;

// 2026-12-12 at hh:nn:ss.zzz
TDateTime At(int h, int n, int s = 0, int ms = 0, int day = 12) {
  return EncodeDateTime({2026, 12, day, h, n, s, ms});
}
TimePoint Tp(TDateTime local) {
  return TimePointFromDateTime(local);
}
std::string Text(TDateTime t) {
  return t == 0 ? "never" : DateTimeText(t);
}

TEST(QuorSchedule, TextForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"M,15", "M,15"}, {" H,7 ", "H,7"},  {"M, 5", "M,5"},
      {"M,5,9", "M,5"}, {"S,0", ""},       {"X,5", ""},
      {"M,", ""},       {"m,5", ""},       {"S,-3", ""},
      {"", ""},         {"MM,5", ""},      {"H,2147483647", "H,2147483647"},
      {"S,x", ""},      {"M,$10", "M,16"}, {"S,99999999999", ""},
  };
  for (const Case& c : cases) {
    TQuorSchedule s;
    s.ScheduleFromText(c.in);
    EXPECT_EQ(s.ScheduleToText(), c.out) << c.in;
  }
}

TEST(QuorSchedule, NextDueCountsFromMidnight) {
  struct Case {
    const char* schedule;
    TDateTime now;
    TDateTime next;
  };
  const Case cases[] = {
      {"M,15", At(10, 7, 30), At(10, 15)},
      {"M,15", At(10, 15), At(10, 15)},  // a slot that is now is not missed
      {"S,1", At(10, 0, 0, 1), At(10, 0, 1)},
      {"H,7", At(15, 0), At(21, 0)},
      {"H,7", At(22, 0), At(0, 0, 0, 0, 13)},  // the day's series ends at midnight
      {"S,7", At(23, 59, 59), At(0, 0, 0, 0, 13)},
      {"H,48", At(1, 0), At(0, 0, 0, 0, 14)},  // longer than a day: whole intervals
  };
  for (const Case& c : cases) {
    TQuorSchedule s;
    s.ScheduleFromText(c.schedule);
    s.Recalc(Tp(c.now));
    EXPECT_EQ(Text(s.NextRun), Text(c.next)) << c.schedule << " at " << Text(c.now);
  }
  TQuorSchedule huge;  // a slot past any date never comes
  huge.ScheduleFromText("H,2147483647");
  huge.Recalc(Tp(At(1, 0)));
  EXPECT_GT(huge.NextRun, At(1, 0) + 200 * 365.0);
  TQuorSchedule invalid;
  invalid.ScheduleFromText("S,0");
  invalid.Recalc(Tp(At(10, 0)));
  EXPECT_EQ(invalid.NextRun, 0);
}

// Ticks a schedule at the given times and records when it fired.
class ScheduleRun {
 public:
  explicit ScheduleRun(const char* schedule, TDateTime start) {
    s_.ScheduleFromText(schedule);
    s_.OnSchedule = [this](TQuorSchedule&) { fired_.push_back(Text(now_)); };
    s_.Recalc(Tp(start));
  }
  void TickAt(TDateTime t) {
    now_ = t;
    s_.Tick(Tp(t));
  }
  // Ticks every 900 ms from..to.
  void TickThrough(TDateTime from, TDateTime to) {
    for (TDateTime t = from; t <= to; t += 0.9 / 86400) TickAt(t);
  }
  std::vector<std::string> fired_;
  TQuorSchedule s_;

 private:
  TDateTime now_ = 0;
};

TEST(QuorSchedule, FiresOncePerSlotOnTheTimer) {
  ScheduleRun run("M,15", At(10, 7, 30));
  run.TickThrough(At(10, 7, 30), At(10, 31));
  ASSERT_EQ(run.fired_.size(), 2u);
  EXPECT_EQ(run.fired_[0].substr(11, 5), "10:15");
  EXPECT_EQ(run.fired_[1].substr(11, 5), "10:30");
  EXPECT_EQ(Text(run.s_.NextRun), Text(At(10, 45)));
  EXPECT_GT(run.s_.LastRun, At(10, 30));
}

TEST(QuorSchedule, AcrossMidnight) {
  ScheduleRun run("H,7", At(20, 59));
  run.TickThrough(At(20, 59), At(21, 0, 2));
  run.TickThrough(At(23, 59, 58), At(0, 0, 2, 0, 13));
  ASSERT_EQ(run.fired_.size(), 2u);
  EXPECT_EQ(run.fired_[0].substr(11, 5), "21:00");
  EXPECT_EQ(run.fired_[1].substr(0, 16), "2026-12-13 00:00");
  EXPECT_EQ(Text(run.s_.NextRun), Text(At(7, 0, 0, 0, 13)));

  ScheduleRun seconds("S,1", At(23, 59, 58));
  for (int ms = 0; ms <= 4000; ms += 250) seconds.TickAt(At(23, 59, 58) + ms / 86400000.0);
  // The slots 23:59:58 to 00:00:01, one firing each; 00:00:02 is not yet past.
  EXPECT_EQ(seconds.fired_.size(), 4u);
}

TEST(QuorSchedule, ClockSetBackDoesNotRepeatTheSlot) {
  ScheduleRun run("M,15", At(10, 14));
  run.TickAt(At(10, 15, 0, 400));
  ASSERT_EQ(run.fired_.size(), 1u);
  run.TickAt(At(10, 14, 50));  // set back ten seconds
  run.TickAt(At(10, 15, 0, 500));
  EXPECT_EQ(run.fired_.size(), 1u);
  EXPECT_EQ(Text(run.s_.NextRun), Text(At(10, 30)));
  run.TickAt(At(10, 30, 0, 100));
  EXPECT_EQ(run.fired_.size(), 2u);
}

TEST(QuorSchedule, ClockSetFarBackStartsOver) {
  ScheduleRun run("M,15", At(10, 14));
  run.TickAt(At(10, 15, 1));
  run.TickAt(At(8, 0, 10));  // set back two hours: the next slot is 08:15, not 10:30
  EXPECT_EQ(Text(run.s_.NextRun), Text(At(8, 15)));
  run.TickAt(At(8, 15, 1));
  EXPECT_EQ(run.fired_.size(), 2u);
}

TEST(QuorSchedule, ClockJumpForwardFiresOnceAndGoesOn) {
  ScheduleRun run("M,15", At(10, 14));
  run.TickAt(At(13, 7));  // asleep or set forward: twelve slots passed
  run.TickAt(At(13, 8));
  ASSERT_EQ(run.fired_.size(), 1u);
  EXPECT_EQ(Text(run.s_.NextRun), Text(At(13, 15)));
}

// Real time of a UTC date and time.
TimePoint Utc(int year, int month, int day, int h, int n) {
  const TDateTime days = EncodeDateTime({year, month, day, h, n, 0, 0}) - 25569.0;  // 1970-01-01
  return TimePoint(std::chrono::milliseconds(std::llround(days * 86400000.0)));
}

// "hh:nn" and the zone's abbreviation, local time.
std::string LocalClock(TimePoint t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%H:%M %Z", &tm);
  return buf;
}

// Ticks every 900 ms of real time, as the schedule timer does, and records
// the real times of the firings.
std::vector<TimePoint> FiringsBetween(const char* schedule, TimePoint from, TimePoint to) {
  TQuorSchedule s;
  s.ScheduleFromText(schedule);
  std::vector<TimePoint> fired;
  TimePoint now = from;
  s.OnSchedule = [&](TQuorSchedule&) { fired.push_back(now); };
  s.Recalc(from);
  for (; now <= to; now += std::chrono::milliseconds(900)) s.Tick(now);
  return fired;
}

std::vector<std::string> LocalClocks(const std::vector<TimePoint>& times) {
  std::vector<std::string> out;
  for (TimePoint t : times) out.push_back(LocalClock(t));
  return out;
}

// When summer time ends the hour from 02:00 to 03:00 comes twice, and when
// it begins that hour is left out; a schedule keeps its pace in real time.
TEST(QuorSchedule, ChangesOfTheClocksOffsetKeepThePace) {
  testing::ZoneScope zone("Europe/Berlin");
  using V = std::vector<std::string>;
  // 2026-10-25: 03:00 CEST becomes 02:00 CET at 01:00 UTC.
  EXPECT_EQ(
      LocalClocks(FiringsBetween("M,15", Utc(2026, 10, 24, 23, 40), Utc(2026, 10, 25, 2, 20))),
      (V{"01:45 CEST", "02:00 CEST", "02:15 CEST", "02:30 CEST", "02:45 CEST", "02:00 CET",
         "02:15 CET", "02:30 CET", "02:45 CET", "03:00 CET", "03:15 CET"}));
  EXPECT_EQ(LocalClocks(FiringsBetween("H,1", Utc(2026, 10, 24, 22, 30), Utc(2026, 10, 25, 3, 30))),
            (V{"01:00 CEST", "02:00 CEST", "02:00 CET", "03:00 CET", "04:00 CET"}));
  // 2026-03-29: 02:00 CET becomes 03:00 CEST at 01:00 UTC.
  EXPECT_EQ(LocalClocks(FiringsBetween("M,15", Utc(2026, 3, 29, 0, 31), Utc(2026, 3, 29, 1, 20))),
            (V{"01:45 CET", "03:00 CEST", "03:15 CEST"}));
  EXPECT_EQ(LocalClocks(FiringsBetween("H,1", Utc(2026, 3, 28, 23, 30), Utc(2026, 3, 29, 2, 30))),
            (V{"01:00 CET", "03:00 CEST", "04:00 CEST"}));
}

// Over the whole day of each change (25 and 23 hours long), every schedule
// fires once at each whole interval of real time from midnight and at the
// next midnight: none lost, none twice.
TEST(QuorSchedule, DaysOfAChangeFireEverySlotOnce) {
  testing::ZoneScope zone("Europe/Berlin");
  using std::chrono::hours;
  using std::chrono::milliseconds;
  struct Day {
    TimePoint start;  // local midnight
    hours length;
  };
  const Day days[] = {{Utc(2026, 10, 24, 22, 0), hours(25)}, {Utc(2026, 3, 28, 23, 0), hours(23)}};
  for (const Day& day : days) {
    for (const char* schedule : {"M,15", "M,25", "H,1", "H,2", "H,7", "S,50"}) {
      SCOPED_TRACE(std::string(schedule) + " on the day from " + LocalClock(day.start));
      TQuorSchedule probe;
      probe.ScheduleFromText(schedule);
      const milliseconds interval(probe.IntervalMs());
      std::vector<TimePoint> slots;
      for (TimePoint t = day.start; t < day.start + day.length; t += interval) slots.push_back(t);
      slots.push_back(day.start + day.length);  // the next midnight
      const std::vector<TimePoint> fired = FiringsBetween(
          schedule, day.start - milliseconds(1000), day.start + day.length + milliseconds(1500));
      ASSERT_EQ(fired.size(), slots.size());
      for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_GT(fired[i], slots[i]) << i;
        EXPECT_LE(fired[i], slots[i] + milliseconds(900)) << i;
      }
    }
  }
}

TEST(QuorSchedule, InvalidSchedulesNeverFire) {
  for (const char* text : {"S,0", "M,-1", "X,1", ""}) {
    ScheduleRun run(text, At(10, 0));
    run.TickThrough(At(10, 0), At(10, 0, 30));
    EXPECT_TRUE(run.fired_.empty()) << text;
  }
}

}  // namespace
}  // namespace quorin
