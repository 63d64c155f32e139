// The parts that other modules build, put into the writer: the port manager
// with its pump, and the filter registry with the filter groups. Parts not
// built yet (scheduler, HTTP poster, hard copy, data-file dialog) keep the
// core's do-nothing defaults. User-interface thread only.
#pragma once

#include <memory>

#include "writer/filters/filtersgrp.h"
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

  void BindSettings(TSettingsHooks& hooks) override;
  void RegisterAllFilters() override;
  void EnsureDefaults(int portCount) override { Groups.EnsureDefaults(portCount); }
  void Rebuild() override { Groups.Rebuild(); }
  std::function<bool(int channel, int port, TQuorLine& line)> LineFilter() override;

  TFiltersGrp Groups;

 private:
  TWriterCore& core_;
};

void InstallWriterParts(TWriterCore& core);

}  // namespace quorin
