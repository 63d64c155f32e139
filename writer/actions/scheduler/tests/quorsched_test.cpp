#include "writer/actions/scheduler/quorsched.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

// 2026-12-12 at hh:nn:ss.zzz
TDateTime At(int h, int n, int s = 0, int ms = 0, int day = 12) {
  return EncodeDateTime({2026, 12, day, h, n, s, ms});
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
      {"H,2147483647", At(1, 0), At(0, 0, 0, 0, 12) + 2147483647.0 / 24},
  };
  for (const Case& c : cases) {
    TQuorSchedule s;
    s.ScheduleFromText(c.schedule);
    s.Recalc(c.now);
    EXPECT_EQ(Text(s.NextRun), Text(c.next)) << c.schedule << " at " << Text(c.now);
  }
  TQuorSchedule invalid;
  invalid.ScheduleFromText("S,0");
  invalid.Recalc(At(10, 0));
  EXPECT_EQ(invalid.NextRun, 0);
}

// Ticks a schedule at the given times and records when it fired.
class ScheduleRun {
 public:
  explicit ScheduleRun(const char* schedule, TDateTime start) {
    s_.ScheduleFromText(schedule);
    s_.OnSchedule = [this](TQuorSchedule&) { fired_.push_back(Text(now_)); };
    s_.Recalc(start);
  }
  void TickAt(TDateTime t) {
    now_ = t;
    s_.Tick(t);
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

TEST(QuorSchedule, InvalidSchedulesNeverFire) {
  for (const char* text : {"S,0", "M,-1", "X,1", ""}) {
    ScheduleRun run(text, At(10, 0));
    run.TickThrough(At(10, 0), At(10, 0, 30));
    EXPECT_TRUE(run.fired_.empty()) << text;
  }
}

}  // namespace
}  // namespace quorin
