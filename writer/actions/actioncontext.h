// What the action filter and its jobs reach outside the line: the channel
// directory (word files), the user (the word-limit message), the error log,
// the main window's services for jobs, program start and sound. Handed to
// every object through its constructor.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorin {

class ProgramStarter;
class TFilterRegistry;
class TMessageBoxService;
class TSoundCache;

// The main window's services that jobs call. Each default does nothing, so
// a job without a writer around it (or before a service exists) is harmless.
class TJobServices {
 public:
  virtual ~TJobServices() = default;
  // The text plus CR LF as one raw document on the hard-copy printer.
  virtual void PrintLine(const std::string& /*text*/) {}
  virtual void SetHardCopyEnabled(bool /*enabled*/) {}
  virtual bool SmsEnabled() const { return true; }
  virtual void SetSmsEnabled(bool /*enabled*/) {}
  // Seconds left of the delayed switch-on (on) or switch-off; 0 = none.
  virtual int64_t SmsCountdown(bool /*on*/) const { return 0; }
  virtual void SetSmsCountdown(bool /*on*/, int64_t /*seconds*/) {}
  // Replaces the line extraction database's keys in text by their values.
  virtual void ReplaceLX(std::string& /*text*/) {}
  // A line of the program's own into the intake (channel -2, port 0), to come
  // back through the Internal group after the current line.
  virtual void PostLine(const std::string& /*text*/) {}
  // Text for the output queue of the port at portIndex (0-based); false when
  // dropped (no such port, queue full, no pump).
  virtual bool QueueWrite(std::string_view /*text*/, int32_t /*portIndex*/) { return false; }
  virtual void UpdateStatusBar() {}
};

struct TActionContext {
  // The channel directory with a trailing "/": word files named without a
  // directory are taken from here.
  std::string DataDir;
  // WRIERROR.TXT; empty: nothing is logged.
  std::string ErrorLogFile;
  TMessageBoxService* Messages = nullptr;
  TJobServices* Jobs = nullptr;
  ProgramStarter* Programs = nullptr;
  TSoundCache* Sound = nullptr;
  // Where rules' job lists create their jobs; none: the writer's registry.
  const TFilterRegistry* Registry = nullptr;

  // One line in the error log (when there is one).
  void LogError(std::string_view what, std::string_view where, std::string_view reason) const;
  TJobServices& JobServices() const;
};

}  // namespace quorin
