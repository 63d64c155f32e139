// Any bytes as the text of /proc/meminfo, /proc/self/status, /proc/stat and
// /proc/self/mounts: the status lines are made without a crash, loads stay
// between 0 and 100 %, and the memory figures never exceed their totals.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "writer/ports/status/statusport.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TMemoryFigures figures;
  if (ParseMemoryFigures(text, text, uint64_t{1} << 47, figures)) {
    if (figures.LoadPercent > 100 || figures.AvailVirtual > figures.TotalVirtual ||
        figures.AvailPhys > figures.TotalPageFile)
      std::abort();
    MemoryLine(figures);
  }
  TCpuLoad load;
  load.Refresh(text);
  load.Refresh(text + "\ncpu 1 2 3 4 5 6 7 8\n");
  for (double l : load.Loads())
    if (!(l >= 0.0 && l <= 1.0)) std::abort();
  CpuLines(load.Loads());
  if (CpuBar(load.Loads()).size() > 110) std::abort();
  std::vector<TDriveFree> drives;
  for (const std::string& point : LocalMountPoints(text)) drives.push_back({point, 1 << 20});
  DiskLine(drives);
  return 0;
}
