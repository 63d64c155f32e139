// TSerIStatus: reports the PC's own state as lines at a fixed interval:
// memory figures ("M"), the load of each processor ("C"), the load of the
// first processor as a bar ("G") and the free space of the local file
// systems ("D"). Figures come from /proc and statvfs; the README says how
// they map to the figures of the Windows version.
//
// Threads: Open and Close on the pump thread (or the user-interface thread
// while the pump is stopped); the lines are made and delivered on the port's
// worker thread. Status and counters from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "writer/ports/config.h"
#include "writer/ports/serithreaded.h"

namespace quorin {

// Memory figures in bytes.
struct TMemoryFigures {
  uint32_t LoadPercent = 0;
  uint64_t AvailPhys = 0;
  uint64_t TotalPageFile = 0;
  uint64_t AvailPageFile = 0;
  uint64_t TotalVirtual = 0;
  uint64_t AvailVirtual = 0;
};

// From the texts of /proc/meminfo and /proc/self/status and the size of the
// process's address space; false when meminfo lacks MemTotal.
bool ParseMemoryFigures(const std::string& meminfo, const std::string& selfStatus,
                        uint64_t addressSpace, TMemoryFigures& figures);
bool ReadMemoryFigures(TMemoryFigures& figures);
std::string MemoryLine(const TMemoryFigures& figures);

// Busy and total jiffies of one line of /proc/stat.
struct TCpuTimes {
  uint64_t Busy = 0;
  uint64_t Total = 0;
};

// The per-processor lines of /proc/stat in order, then the line of all
// processors: the instances of the load figures.
std::vector<TCpuTimes> ParseCpuTimes(const std::string& procStat);

// Load of every instance since the previous Refresh (since boot at the first).
class TCpuLoad {
 public:
  void Refresh(const std::string& procStat);
  void Refresh();
  const std::vector<double>& Loads() const { return loads_; }

 private:
  std::vector<TCpuTimes> previous_;
  std::vector<double> loads_;
};

// One line per processor instance but the last (the total); none when there
// is only one instance.
std::vector<std::string> CpuLines(const std::vector<double>& loads);
std::string CpuBar(const std::vector<double>& loads);

struct TDriveFree {
  std::string MountPoint;
  int64_t FreeBytes = 0;
};

// The mounted local file systems (a block device behind them, and the root)
// in the order of the mount table, each device once.
std::vector<std::string> LocalMountPoints(const std::string& mounts);
std::vector<TDriveFree> LocalDrives();
// Empty when no drive could be read.
std::string DiskLine(const std::vector<TDriveFree>& drives);

class TSerIStatus : public TSerIThreaded {
 public:
  explicit TSerIStatus(const TPortContext& context);
  ~TSerIStatus() override;

  std::string ParamText() const override { return std::to_string(Interval); }
  std::string ClassName() const override { return "TSerIStatus"; }

  int32_t Interval = 60;  // seconds; 0 or less is taken as 1
  std::string Options = "MCGD";

 private:
  class TWorker;
  std::unique_ptr<TBaseThread> MakeWorker() override;
};

TPortType StatusPortType();

}  // namespace quorin
