// The parts that other modules build, put into the writer: the port manager
// with its pump, the filter registry with the filter groups and the line
// extraction database. Parts not built yet keep the core's do-nothing
// defaults. User-interface thread only.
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

class TWriterCore;

class TWriterPortsImpl : public TWriterPorts {
 public:
  explicit TWriterPortsImpl(const std::string& dataDir);
  ~TWriterPortsImpl() override;

  void BindSettings(TSettingsHooks& hooks) override;
  void ConnectChannels(TIOForm& io) override;
  void Renumber() override { Manager.Renumber(); }
  void StartDataIO() override;
  void StopDataIO() override;
  int Count() const override { return Manager.Count(); }
  int OpenCount() const override { return Manager.OpenCount(); }
  bool HasPrintClientPort() const override;

  TSerIManager Manager;
  std::unique_ptr<TDataIOThread> DataIOThread;
};

class TWriterFiltersImpl : public TWriterFilters {
 public:
  explicit TWriterFiltersImpl(TWriterCore& core);
  ~TWriterFiltersImpl() override;

  void BindSettings(TSettingsHooks& hooks) override;
  void RegisterAllFilters() override;
  void EnsureDefaults(int portCount) override { Groups.EnsureDefaults(portCount); }
  void Rebuild() override { Groups.Rebuild(); }
  std::function<bool(int channel, int port, TQuorLine& line)> LineFilter() override;

  // Before Groups: the Line Extractor filters in the chains store into it,
  // and the Replace words filters read it.
  TLXDatabase LXDatabase;
  // What the line filters reach of the writer; tests may put another
  // clock setter in before RegisterAllFilters. Declared before the groups,
  // whose filters use it until they go.
  TLineFilterServices Services;
  TFiltersGrp Groups;
  // Plug classes built elsewhere (the HTTP Post job) into the registry
  // each time it is filled, before the settings are read.
  std::vector<std::function<bool(TFilterRegistry&, std::string& errorText)>> ClassPlugs;

 private:
  TWriterCore& core_;
  TSystemClockSetter systemClockSetter_;
};

// The HTTP poster with its trace, and the scheduled jobs.
class TWriterJobsImpl : public TWriterJobs {
 public:
  explicit TWriterJobsImpl(TWriterCore& core);
  ~TWriterJobsImpl() override;

  void BindSettings(TSettingsHooks& hooks) override;
  void RecalcSchedules() override { Schedules.RecalcAll(); }
  void ScheduleTick() override;
  void ResumeHttpPoster() override { HttpPoster.Resume(); }
  void StopHttpPoster() override { HttpPoster.Stop(); }

  THttpTrace HttpTrace;
  THTTPPosterThread HttpPoster;
  TSchedJobs Schedules;
  // After each tick of the schedule timer (the Scheduler window's clock).
  std::function<void()> OnScheduleTick;
};

void InstallWriterParts(TWriterCore& core);

}  // namespace quorin
