// The parts of the writer that other modules build, as the program block
// reaches them: ports and pump, filter groups, scheduler and HTTP poster,
// hard-copy printer, the data-file dialog. Each default does nothing, so the
// writer starts, takes lines and stops cleanly before they exist.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/line.h"

namespace quorin {

class TIOForm;
class TQuorin;
struct TSettingsHooks;

// The port manager and the port I/O pump.
class TWriterPorts {
 public:
  virtual ~TWriterPorts() = default;
  // Fills the Serial hooks of the settings document.
  virtual void BindSettings(TSettingsHooks&) {}
  // Every port's line event goes to intake.ChannelLine.
  virtual void ConnectChannels(TIOForm&) {}
  // Each port's SerINo := its index.
  virtual void Renumber() {}
  // Creates and starts the pump when none runs; its first cycle opens the ports.
  virtual void StartDataIO() {}
  // Stops the pump, waits for it; every port is closed afterwards.
  virtual void StopDataIO() {}
  // The same, running meanwhile (on the calling thread) while it waits:
  // the intake takes the lines the closing ports still hand on.
  virtual void StopDataIOWhile(const std::function<void()>& meanwhile) {
    (void)meanwhile;
    StopDataIO();
  }
  // Holds the pump between two cycles while ports are added, rebuilt or
  // removed; the others stay open and go on receiving.
  virtual void PauseDataIO() {}
  // Lets a paused pump run again; its next cycle opens the closed ports.
  virtual void ResumeDataIO() {}
  virtual int Count() const { return 0; }
  virtual int OpenCount() const { return 0; }
  // Whether any port is a print-client port (the outside print server is needed).
  virtual bool HasPrintClientPort() const { return false; }
  // Text for the output queue of the port at index; false when dropped.
  virtual bool QueueWrite(std::string_view /*text*/, int32_t /*index*/) { return false; }
};

// The filter class registry and the filter groups.
class TWriterFilters {
 public:
  virtual ~TWriterFilters() = default;
  virtual void BindSettings(TSettingsHooks&) {}
  virtual void RegisterAllFilters() {}
  virtual void EnsureDefaults(int /*portCount*/) {}
  virtual void Rebuild() {}
  // Stamps line (Text holds the received text) and runs the chains; false
  // when suppressed. None: the intake only stamps the line.
  virtual std::function<bool(TChannelIndex channel, TPortNumber port, TQuorLine& line)>
  LineFilter() {
    return {};
  }
};

// The scheduler and the HTTP poster.
class TWriterJobs {
 public:
  virtual ~TWriterJobs() = default;
  virtual void BindSettings(TSettingsHooks&) {}
  virtual void PrepareScheduler() {}
  virtual void RecalcSchedules() {}
  // The schedule timer's tick (900 ms).
  virtual void ScheduleTick() {}
  // Main timer: resumes the poster while it is still suspended.
  virtual void ResumeHttpPoster() {}
  // Terminate, wake, resume if suspended, wait.
  virtual void StopHttpPoster() {}
};

// Raw printing of lines on the hard-copy printer.
class THardCopyPrinter {
 public:
  virtual ~THardCopyPrinter() = default;
  virtual void Open(const std::string& /*printerName*/) {}
  virtual void Close() {}
  virtual bool IsOpen() const { return false; }
  // One line as one raw document (skipped while the queue is full).
  virtual void PrintLine(const std::string& /*printerName*/, const std::string& /*text*/) {}
};

// The data-file dialog in create mode: sets the new store's line count,
// line length and channel name; false when cancelled.
using TNewStoreDialog = std::function<bool(TQuorin& store)>;

}  // namespace quorin
