// What the port overview shows of each port, and the debug dump settings
// that the debug window writes into every port. User-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorin {

class TSerIManager;

struct TPortRow {
  std::string ClassName;
  int32_t PortNo = 0;
  bool Open = false;
  int64_t RxBytes = 0;
  int64_t TxBytes = 0;
  std::string Param;
  std::string Status;
};

// One row per port in the manager's order, read under the manager's lock.
std::vector<TPortRow> PortRows(const TSerIManager& manager);

// Whether any of the ports is a print-client port, for which the writer
// keeps the outside print server running.
bool HasPrintClient(const std::vector<TPortRow>& rows);

// The overview's cells of one port: "No.", "Class" (without the first five
// characters of the class name), "PortNo", "Open", "Rx count", "Tx count",
// "Param", "Status".
std::vector<std::string> PortRowCells(int index, const TPortRow& row);

struct TPortDebugSettings {
  int32_t GapMs = 50;
  bool Enabled = false;
  bool DumpChar = false;
  bool DumpDec = true;
  bool DumpHex = false;
  bool ModBusMode = false;
  bool ModBusReg32 = false;
};

// The gap field's text as milliseconds; 50 when it is not a number.
int32_t DebugGapFromText(const std::string& text);

void ApplyDebugSettings(TSerIManager& manager, const TPortDebugSettings& settings);

}  // namespace quorin
