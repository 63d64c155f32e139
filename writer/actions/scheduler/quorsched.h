// Schedules: run a job every so many seconds, minutes or hours, counted
// from the start of the local day. Slots lie at whole intervals of real
// time from local midnight, so a change of the clock's offset (summer time
// beginning or ending) neither loses a slot nor fires two within one
// interval; the day's series ends at the next local midnight, which starts
// the next day's. A schedule fires at most once per tick and once per slot:
// the clock being set back (by the Extract time filter, by hand) never
// repeats the slot that just fired, a jump forward fires once and goes on
// from the new time.
//
// Thread: user-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"

namespace quorin {

class TFilter;

class TQuorSchedule {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  std::function<void(TQuorSchedule& sender)> OnSchedule;
  // Local date-times for display.
  TDateTime LastRun = 0;   // 0: never
  TDateTime NextRun = 0;   // 0: never (an invalid schedule)
  TFilter* Job = nullptr;  // owned by the scheduler's owner
  int32_t Count = 0;
  char UnitChar = 0;  // 'H', 'M' or 'S'; anything else: no valid interval

  bool IsValid() const;
  // The interval in milliseconds; 0 when invalid.
  int64_t IntervalMs() const;
  // The first slot not before now (afterNow: strictly after it): slots lie
  // at whole intervals of real time from the start of now's local day; an
  // interval of a day or less never passes the next local midnight.
  TimePoint NextDue(TimePoint now, bool afterNow = false) const;
  // NextRun := NextDue(now) when valid, else never.
  void Recalc(TimePoint now);
  // Fires when now is past NextRun, after moving NextRun to the next slot.
  void Tick(TimePoint now);
  void Fire(TimePoint now);
  // NextRun in real time; the epoch when never.
  TimePoint NextRunTime() const;

  // «M,15»; empty when invalid.
  std::string ScheduleToText() const;
  // Trims; "H", "M" or "S", a comma and an integer (later fields ignored);
  // anything else leaves the schedule invalid. NextRun is not changed.
  void ScheduleFromText(std::string_view text);

 private:
  void SetNextRun(int64_t ms);

  // Milliseconds of real time since the epoch; 0: none.
  int64_t nextRunMs_ = 0;
  int64_t lastRunMs_ = 0;
  int64_t lastSeenMs_ = 0;  // the time of the previous tick, to see the clock go back
  bool seen_ = false;
};

class TQuorScheduler {
 public:
  // Appends a new (invalid) schedule.
  TQuorSchedule& Add(std::function<void(TQuorSchedule&)> handler);
  int Count() const { return static_cast<int>(items_.size()); }
  TQuorSchedule& Items(int i) { return *items_[static_cast<size_t>(i)]; }
  const TQuorSchedule& Items(int i) const { return *items_[static_cast<size_t>(i)]; }
  void Delete(int i);
  void Tick(TQuorSchedule::TimePoint now);
  void RecalcAll(TQuorSchedule::TimePoint now);

 private:
  std::vector<std::unique_ptr<TQuorSchedule>> items_;
};

}  // namespace quorin
