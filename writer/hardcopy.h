// The hard-copy printer: every printed line is one raw document of its own
// on the configured printer, unless the printer's queue already holds 100
// jobs. A failing printer never stops the lines: the first failure of a run
// goes to the error log with the spooler's reason, and the printer is not
// asked again for a while (longer each time it still fails, up to five
// minutes), so a server that does not answer cannot hold the user-interface
// thread line after line. User-interface thread only.
#pragma once

#include <chrono>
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

  using TLogFailure = std::function<void(const std::string& reason)>;
  using TNow = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::minutes kLongestRest{5};

  // retryAfter: how long a printer that just failed is left alone.
  TRawHardCopyPrinter(TRawPrinterSpooler& spooler, TLogFailure logFailure,
                      std::chrono::milliseconds retryAfter = std::chrono::seconds(10),
                      TNow now = std::chrono::steady_clock::now);

  // The same, owning its spooler.
  TRawHardCopyPrinter(std::unique_ptr<TRawPrinterSpooler> spooler, TLogFailure logFailure);

  // OpenHardcopyPrinter: opens a document when none is open.
  void Open(const std::string& printerName) override;
  // CloseHardcopyPrinter.
  void Close() override;
  bool IsOpen() const override { return handle_ != kNoPrinterHandle; }
  void PrintLine(const std::string& printerName, const std::string& text) override;

  // Whether the last run of failures has been logged and not yet ended.
  bool Failing() const { return failing_; }

 private:
  bool Resting() const;
  void Failed(const std::string& reason);

  std::unique_ptr<TRawPrinterSpooler> owned_;
  TRawPrinterSpooler& spooler_;
  TLogFailure logFailure_;
  const std::chrono::milliseconds retryAfter_;
  TNow now_;
  int handle_ = kNoPrinterHandle;
  bool failing_ = false;
  std::chrono::steady_clock::time_point restUntil_{};
  std::chrono::milliseconds rest_;
};

}  // namespace quorin
