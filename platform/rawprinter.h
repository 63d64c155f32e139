// Raw output to a printer through the print spooler: one document at a time,
// bytes passed on unchanged, so a line printer prints what the equipment
// sent. Printer names are the spooler's destination names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorin {

inline constexpr int kNoPrinterHandle = -1;

// Thread: one user at a time (the writer's user-interface thread).
class TRawPrinterSpooler {
 public:
  virtual ~TRawPrinterSpooler() = default;
  // Opens printerName and starts a raw document; the handle, or
  // kNoPrinterHandle with LastError() saying why. outputFile is accepted for
  // the callers' sake; documents always go to the printer.
  virtual int RawPrinterOpen(const std::string& printerName, const std::string& outputFile,
                             const std::string& documentName) = 0;
  // 1 when every byte was taken (a count of 0 takes nothing and succeeds),
  // else -1.
  virtual int RawPrinterWrite(int handle, const char* buffer, size_t count) = 0;
  // Ends the document and closes the printer (also when ending fails); 1 when
  // both went well, else -1. The handle is gone either way.
  virtual int RawPrinterClose(int handle) = 0;
  // The printer's active jobs, at most 1000; -1 when the printer cannot be
  // reached.
  virtual int PrinterJobCount(const std::string& printerName) = 0;
  // The names of the spooler's printers, for a choice list; empty when the
  // spooler cannot be reached.
  virtual std::vector<std::string> PrinterNames() { return {}; }
  // Why the last call of this spooler failed.
  virtual std::string LastError() const = 0;
};

}  // namespace quorin
