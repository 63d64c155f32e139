// The hard-copy printer: every printed line is one raw document of its own
// on the configured printer, unless the printer's queue already holds 100
// jobs. A failing printer never stops the lines: the first failure of a run
// goes to the error log with the spooler's reason. A failure that came at
// once (a refused connection, an unknown printer) costs nothing, so the
// next line asks again; only a failure that cost time (a server that does
// not answer) leaves the printer alone for a while, longer each time it
// still fails, up to five minutes, so it cannot hold the user-interface
// thread line after line. When a line prints again, the error log says so
// and how many lines were not printed meanwhile. User-interface thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rawprinter.h"
#include "writer/seams.h"

namespace quorin {

class TRawHardCopyPrinter final : public THardCopyPrinter {
 public:
  static constexpr int kMaxQueuedJobs = 100;
  static constexpr const char* kDocumentName = "Quorin";

  // Writes one line to the error log: what happened and why.
  using TLog = std::function<void(const std::string& what, const std::string& reason)>;
  using TNow = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::minutes kLongestRest{5};
  // A failure that took at least this long cost time: the printer rests.
  static constexpr std::chrono::milliseconds kCostlyFailure{250};

  // retryAfter: how long a printer that just failed slowly is left alone.
  TRawHardCopyPrinter(TRawPrinterSpooler& spooler, TLog log,
                      std::chrono::milliseconds retryAfter = std::chrono::seconds(10),
                      TNow now = std::chrono::steady_clock::now);

  // The same, owning its spooler.
  TRawHardCopyPrinter(std::unique_ptr<TRawPrinterSpooler> spooler, TLog log);

  // OpenHardcopyPrinter: opens a document when none is open.
  void Open(const std::string& printerName) override;
  // CloseHardcopyPrinter.
  void Close() override;
  bool IsOpen() const override { return handle_ != kNoPrinterHandle; }
  void PrintLine(const std::string& printerName, const std::string& text) override;

  // Whether the last run of failures has been logged and not yet ended.
  bool Failing() const { return failing_; }
  // Lines not printed since the run of failures began.
  int64_t NotPrinted() const { return notPrinted_; }

 private:
  bool Resting() const;
  // A failure that began at start.
  void Failed(const std::string& reason, std::chrono::steady_clock::time_point start);
  void Printed(const std::string& printerName);

  std::unique_ptr<TRawPrinterSpooler> owned_;
  TRawPrinterSpooler& spooler_;
  TLog log_;
  const std::chrono::milliseconds retryAfter_;
  TNow now_;
  int handle_ = kNoPrinterHandle;
  bool failing_ = false;
  int64_t notPrinted_ = 0;
  std::chrono::steady_clock::time_point restUntil_{};
  // The last rest; zero until a failure of the run cost time.
  std::chrono::milliseconds rest_{0};
};

}  // namespace quorin
