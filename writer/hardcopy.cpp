#include "writer/hardcopy.h"

#include <algorithm>

namespace quorin {

TRawHardCopyPrinter::TRawHardCopyPrinter(TRawPrinterSpooler& spooler, TLogFailure logFailure,
                                         std::chrono::milliseconds retryAfter, TNow now)
    : spooler_(spooler),
      logFailure_(std::move(logFailure)),
      retryAfter_(retryAfter),
      now_(std::move(now)),
      rest_(retryAfter) {}

TRawHardCopyPrinter::TRawHardCopyPrinter(std::unique_ptr<TRawPrinterSpooler> spooler,
                                         TLogFailure logFailure)
    : TRawHardCopyPrinter(*spooler, std::move(logFailure)) {
  owned_ = std::move(spooler);
}

bool TRawHardCopyPrinter::Resting() const {
  return failing_ && now_() < restUntil_;
}

void TRawHardCopyPrinter::Failed(const std::string& reason) {
  if (!failing_) {
    if (logFailure_) logFailure_(reason);
    rest_ = retryAfter_;
  } else {
    rest_ = std::min<std::chrono::milliseconds>(rest_ * 2, kLongestRest);
  }
  failing_ = true;
  restUntil_ = now_() + rest_;
}

void TRawHardCopyPrinter::Open(const std::string& printerName) {
  if (IsOpen() || printerName.empty() || Resting()) return;
  handle_ = spooler_.RawPrinterOpen(printerName, "", kDocumentName);
  if (handle_ == kNoPrinterHandle) Failed(spooler_.LastError());
}

void TRawHardCopyPrinter::Close() {
  if (!IsOpen()) return;
  const int rc = spooler_.RawPrinterClose(handle_);
  handle_ = kNoPrinterHandle;
  if (rc != 1) Failed(spooler_.LastError());
}

void TRawHardCopyPrinter::PrintLine(const std::string& printerName, const std::string& text) {
  if (printerName.empty() || Resting()) return;
  // A printer that cannot be asked counts -1 and is still printed to, so the
  // open below says what is wrong.
  if (spooler_.PrinterJobCount(printerName) >= kMaxQueuedJobs) return;
  const std::string bytes = text + "\r\n";
  Open(printerName);
  if (!IsOpen()) return;
  const bool written = spooler_.RawPrinterWrite(handle_, bytes.data(), bytes.size()) == 1;
  if (!written) Failed(spooler_.LastError());
  Close();
  if (written && !Resting()) failing_ = false;
}

}  // namespace quorin
