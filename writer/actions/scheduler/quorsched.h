// Schedules: run a job every so many seconds, minutes or hours, counted on
// the local wall clock from midnight. A schedule fires at most once per
// tick and once per slot: the clock being set back (by the Extract time
// filter, by hand) never repeats the slot that just fired, a jump forward
// fires once and goes on from the new time, and the last slot before
// midnight is followed by midnight itself.
//
// Thread: user-interface thread only.
#pragma once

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
  std::function<void(TQuorSchedule& sender)> OnSchedule;
  TDateTime LastRun = 0;   // 0: never
  TDateTime NextRun = 0;   // 0: never (an invalid schedule)
  TFilter* Job = nullptr;  // owned by the scheduler's owner
  int32_t Count = 0;
  char UnitChar = 0;  // 'H', 'M' or 'S'; anything else: no valid interval

  bool IsValid() const;
  // The interval in milliseconds; 0 when invalid.
  int64_t IntervalMs() const;
  // The first slot not before now (afterNow: strictly after it): slots lie
  // at whole intervals from today's midnight; an interval of a day or less
  // never passes the next midnight.
  TDateTime NextDue(TDateTime now, bool afterNow = false) const;
  // NextRun := NextDue(now) when valid, else 0.
  void Recalc(TDateTime now);
  // Fires when now is past NextRun, after moving NextRun to the next slot.
  void Tick(TDateTime now);
  void Fire(TDateTime now);

  // «M,15»; empty when invalid.
  std::string ScheduleToText() const;
  // Trims; "H", "M" or "S", a comma and an integer (later fields ignored);
  // anything else leaves the schedule invalid. NextRun is not changed.
  void ScheduleFromText(std::string_view text);

 private:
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
  void Tick(TDateTime now);
  void RecalcAll(TDateTime now);

 private:
  std::vector<std::unique_ptr<TQuorSchedule>> items_;
};

}  // namespace quorin
