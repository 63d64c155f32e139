// The scheduled jobs: a list of job objects and the schedules that fire
// them, in parallel (schedule i fires job i), stored in the Scheduler
// element of the settings document. The "Scheduler" window shows and edits
// this list; the main window's schedule timer calls Tick.
//
// Thread: user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"
#include "writer/actions/scheduler/quorsched.h"
#include "writer/filters/filter.h"

namespace quorin {

class TFilterRegistry;

class TSchedJobs {
 public:
  TSchedJobs(const TFilterRegistry& registry, const Clock& clock);
  ~TSchedJobs();
  TSchedJobs(const TSchedJobs&) = delete;
  TSchedJobs& operator=(const TSchedJobs&) = delete;

  int Count() const { return Scheduler.Count(); }
  TFilter& Job(int i) { return *jobs_[static_cast<size_t>(i)]; }
  TQuorSchedule& Schedule(int i) { return Scheduler.Items(i); }

  // The display names of the schedulable classes, in registry order.
  std::vector<std::string> AvailableEvents() const;
  // A new job of that class with a new (invalid) schedule; false when the
  // registry cannot build it.
  bool AddJob(std::string_view displayName);
  // Closes the job's settings window, then frees job and schedule.
  void Delete(int i);
  // The schedule's interval from text, and its next run from now.
  void SetSchedule(int i, std::string_view text);

  void LoadFromXml(pugi::xml_node schedulerNode);
  void SaveToXml(pugi::xml_node schedulerNode) const;

  void RecalcAll() { Scheduler.RecalcAll(clock_.Now()); }
  void Tick() { Scheduler.Tick(clock_.Now()); }
  TDateTime Now() const { return NowDateTime(clock_); }

  // Runs the schedule's job as if a line with empty text had reached it.
  void FireJob(TQuorSchedule& schedule);

  TQuorScheduler Scheduler;

 private:
  TQuorSchedule& AppendJob(std::unique_ptr<TFilter> job);

  const TFilterRegistry& registry_;
  const Clock& clock_;
  std::vector<std::unique_ptr<TFilter>> jobs_;
};

}  // namespace quorin
