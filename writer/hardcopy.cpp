/*
 * Prints hard copy lines as raw spooler jobs and backs off while the printer keeps failing.
 * PrintLine opens, writes and closes one job per line. Failed and Printed switch a failing state
 * that is logged once when it starts and once when it ends, with the count of lines lost in
 * between.
 */
#include "writer/hardcopy.h"

#include <algorithm>

namespace quorin {

TRawHardCopyPrinter::TRawHardCopyPrinter(TRawPrinterSpooler& spooler, TLog log,
                                         std::chrono::milliseconds retryAfter, TNow now)
    : spooler_(spooler), log_(std::move(log)), retryAfter_(retryAfter), now_(std::move(now)) {}

// spooler_ is bound before owned_ takes the pointer; moving a unique_ptr keeps its address.
TRawHardCopyPrinter::TRawHardCopyPrinter(std::unique_ptr<TRawPrinterSpooler> spooler, TLog log)
    : TRawHardCopyPrinter(*spooler, std::move(log)) {
  owned_ = std::move(spooler);
}

bool TRawHardCopyPrinter::Resting() const {
  return failing_ && rest_.count() > 0 && now_() < restUntil_;
}

void TRawHardCopyPrinter::Failed(const std::string& reason,
                                 std::chrono::steady_clock::time_point start) {
  if (!failing_) {
    if (log_) log_("Hard copy printing failed", reason);
    failing_ = true;
    notPrinted_ = 0;
    rest_ = std::chrono::milliseconds(0);
  }
  const auto now = now_();
  // Quick failures never start or lengthen a rest, so the next line tries again.
  if (now - start < kCostlyFailure) return;
  // The first costly failure rests retryAfter_, and each later one doubles that up to
  // kLongestRest: with 5 s, the rests are 5, 10 and 20 s.
  rest_ = rest_.count() == 0 ? retryAfter_
                             : std::min<std::chrono::milliseconds>(rest_ * 2, kLongestRest);
  restUntil_ = now + rest_;
}

void TRawHardCopyPrinter::Printed(const std::string& printerName) {
  if (failing_ && log_) {
    const std::string lines =
        notPrinted_ == 1 ? "1 line was" : std::to_string(notPrinted_) + " lines were";
    log_("Hard copy printing resumed; " + lines + " not printed",
         "printer \"" + printerName + "\" takes jobs again");
  }
  failing_ = false;
  notPrinted_ = 0;
  rest_ = std::chrono::milliseconds(0);
}

void TRawHardCopyPrinter::Open(const std::string& printerName) {
  if (IsOpen() || printerName.empty() || Resting()) return;
  const auto start = now_();
  handle_ = spooler_.RawPrinterOpen(printerName, "", kDocumentName);
  if (handle_ == kNoPrinterHandle) Failed(spooler_.LastError(), start);
}

void TRawHardCopyPrinter::Close() {
  if (!IsOpen()) return;
  const auto start = now_();
  const int rc = spooler_.RawPrinterClose(handle_);
  handle_ = kNoPrinterHandle;
  if (rc != 1) Failed(spooler_.LastError(), start);
}

void TRawHardCopyPrinter::PrintLine(const std::string& printerName, const std::string& text) {
  if (printerName.empty()) return;
  if (Resting()) {
    ++notPrinted_;
    return;
  }
  const auto start = now_();
  // A printer that cannot be asked counts -1 and is still printed to, so the
  // open below says what is wrong.
  if (spooler_.PrinterJobCount(printerName) >= kMaxQueuedJobs) {
    // A full queue skips the line, and it counts as lost only while already failing.
    if (failing_) ++notPrinted_;
    return;
  }
  const std::string bytes = text + "\r\n";
  if (!IsOpen()) handle_ = spooler_.RawPrinterOpen(printerName, "", kDocumentName);
  bool printed = false;
  std::string reason;
  if (IsOpen()) {
    printed = spooler_.RawPrinterWrite(handle_, bytes.data(), bytes.size()) == 1;
    if (!printed) reason = spooler_.LastError();
    // The job is closed even after a failed write; a failed close turns a good write into a
    // failure.
    const bool closed = spooler_.RawPrinterClose(handle_) == 1;
    handle_ = kNoPrinterHandle;
    if (printed && !closed) {
      printed = false;
      reason = spooler_.LastError();
    }
  } else {
    reason = spooler_.LastError();
  }
  if (printed) {
    Printed(printerName);
    return;
  }
  Failed(reason, start);
  // Counted after Failed, which zeroes the count when failing begins, so the first lost line
  // counts as 1.
  ++notPrinted_;
}

}  // namespace quorin
