/*
 * Turns the manager's ports into rows for the port overview and formats each row into its display
 * cells. It also writes the debug window's settings into every port. PortRows and
 * ApplyDebugSettings both walk the ports through ForEachChannel.
 */
#include "writer/ports/portrows.h"

#include "common/convert.h"
#include "common/utils.h"
#include "writer/ports/serimanager.h"

namespace quorin {
namespace {

// Gives " <size text> (<exact bytes>)" with a leading blank. The exact count stays visible beside
// the rounded size.
std::string CountText(int64_t bytes) {
  std::string text;
  ByteSizeText(text, bytes);
  return " " + text + " (" + std::to_string(bytes) + ")";
}

}  // namespace

std::vector<TPortRow> PortRows(const TSerIManager& manager) {
  std::vector<TPortRow> rows;
  manager.ForEachChannel([&rows](const TSerI& port) {
    TPortRow row;
    row.ClassName = port.ClassName();
    row.PortNo = port.PortNo();
    row.Open = port.IsOpen();
    row.RxBytes = port.RxBytes();
    row.TxBytes = port.TxBytes();
    row.Param = port.ParamText();
    row.Status = port.Status();
    rows.push_back(std::move(row));
  });
  return rows;
}

bool HasPrintClient(const std::vector<TPortRow>& rows) {
  for (const TPortRow& row : rows)
    if (row.ClassName == "TSerILpdClient") return true;
  return false;
}

std::vector<std::string> PortRowCells(int index, const TPortRow& row) {
  // The number shown counts from 1. The class loses its first five characters, so "TSerIPing"
  // shows as "Ping", and a name of five or fewer characters shows empty.
  return {std::to_string(index + 1),
          row.ClassName.size() > 5 ? row.ClassName.substr(5) : std::string(),
          std::to_string(row.PortNo),
          row.Open ? "Yes" : "No",
          CountText(row.RxBytes),
          CountText(row.TxBytes),
          row.Param,
          row.Status};
}

int32_t DebugGapFromText(const std::string& text) {
  // Text that does not parse falls back to 50 ms.
  return StrToIntDef(text, 50);
}

void ApplyDebugSettings(TSerIManager& manager, const TPortDebugSettings& s) {
  manager.ForEachChannel([&s](TSerI& port) {
    port.DebugGapMs = s.GapMs;
    port.DumpChar = s.DumpChar;
    port.DumpDec = s.DumpDec;
    port.DumpHex = s.DumpHex;
    port.ModBusMode = s.ModBusMode;
    port.ModBusReg32 = s.ModBusReg32;
    port.DebugEnabled = s.Enabled;
  });
}

}  // namespace quorin
