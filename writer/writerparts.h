// The writer's parts behind the core's seams: the port manager with its
// pump, the filter groups with the line extraction database, and the jobs
// (HTTP poster, scheduler). Each is built by the assembly point
// (writerassembly.h) with what it uses handed to its constructor. Parts not
// built yet keep the core's do-nothing defaults. User-interface thread only.
#pragma once

#include <memory>

#include "writer/actions/http/httpposter.h"
#include "writer/actions/http/httptrace.h"
#include "writer/actions/scheduler/schedjobs.h"
#include "writer/filters/filtersgrp.h"
#include "writer/linefilters/services.h"
#include "writer/lx/lx_database.h"
#include "writer/ports/dataiothread.h"
#include "writer/ports/serimanager.h"
#include "writer/seams.h"

namespace quorin {

// Shows a problem to the user and logs it (caption, where, text).
using TProblemReporter = std::function<void(const std::string& caption, const std::string& where,
                                            const std::string& text)>;

class TWriterPortsImpl : public TWriterPorts {
 public:
  // context: the channel directory, the clocks, the port type table and the
  // error log; reportProblem shows the notes of loading the Serial element.
  explicit TWriterPortsImpl(TPortContext context, TProblemReporter reportProblem = {});
  ~TWriterPortsImpl() override;

  void BindSettings(TSettingsHooks& hooks) override;
  void ConnectChannels(TIOForm& io) override;
  void Renumber() override { Manager.Renumber(); }
  void StartDataIO() override;
  void StopDataIO() override;
  void StopDataIOWhile(const std::function<void()>& meanwhile) override;
  void PauseDataIO() override;
  void ResumeDataIO() override;
  int Count() const override { return Manager.Count(); }
  int OpenCount() const override { return Manager.OpenCount(); }
  bool HasPrintClientPort() const override;
  bool QueueWrite(std::string_view text, int32_t index) override {
    return Manager.QueueWrite(text, index);
  }

  TSerIManager Manager;
  std::unique_ptr<TDataIOThread> DataIOThread;

 private:
  const TProblemReporter reportProblem_;
};

class TWriterFiltersImpl : public TWriterFilters {
 public:
  using ProblemReporter = TProblemReporter;

  // registry: the program's filter class registry, filled by RegisterAllFilters;
  // errorLogFile: where a full extraction database is logged.
  TWriterFiltersImpl(TFilterRegistry& registry, const Clock& clock, std::string errorLogFile,
                     ProblemReporter reportProblem);

  void BindSettings(TSettingsHooks& hooks) override;
  void RegisterAllFilters() override;
  void EnsureDefaults(int portCount) override { Groups.EnsureDefaults(portCount); }
  void Rebuild() override { Groups.Rebuild(); }
  std::function<bool(TChannelIndex channel, TPortNumber port, TQuorLine& line)> LineFilter()
      override;

  // Before Groups: the Line Extractor filters in the chains store into it,
  // and the Replace words filters read it.
  TLXDatabase LXDatabase;
  // What the line filters reach of the writer (the assembly point fills in
  // what comes from the core); tests may put another clock setter in before
  // RegisterAllFilters. Declared before the groups, whose filters use it
  // until they go.
  TLineFilterServices Services;
  TFiltersGrp Groups;
  // What the assembly point plugs into the registry's entries each time it
  // is filled, before the settings are read: the classes the program builds
  // and their windows.
  std::vector<std::function<bool(TFilterRegistry&, std::string& errorText)>> ClassPlugs;

 private:
  TFilterRegistry& registry_;
  const std::string errorLogFile_;
  const ProblemReporter reportProblem_;
  TSystemClockSetter systemClockSetter_;
};

// The HTTP poster with its trace, and the scheduled jobs.
class TWriterJobsImpl : public TWriterJobs {
 public:
  TWriterJobsImpl(const TFilterRegistry& registry, const Clock& clock);
  ~TWriterJobsImpl() override;

  void BindSettings(TSettingsHooks& hooks) override;
  void PrepareScheduler() override {
    if (OnPrepareScheduler) OnPrepareScheduler();
  }
  void RecalcSchedules() override { Schedules.RecalcAll(); }
  void ScheduleTick() override;
  void ResumeHttpPoster() override { HttpPoster.Resume(); }
  void StopHttpPoster() override { HttpPoster.Stop(); }

  THttpTrace HttpTrace;
  THTTPPosterThread HttpPoster;
  TSchedJobs Schedules;
  // The Scheduler window: filled at start, its clock after each tick.
  std::function<void()> OnPrepareScheduler;
  std::function<void()> OnScheduleTick;
};

}  // namespace quorin
