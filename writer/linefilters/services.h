// What the line filters need from the rest of the writer, handed to each
// filter object when it is made: the time, the port and store sizes, the
// clock setter, the line intake for the lines a filter announces, the line
// extraction database and the error log. Every member may be left empty;
// a filter then does without (no ports, the default text length, no
// announcements, no database values, nothing logged).
//
// Thread: user-interface thread only.
#pragma once

#include <functional>
#include <string>

#include "common/datetime.h"
#include "store/store_format.h"

namespace quorin {

class LXValueSource;

// Sets the local date and time of the machine.
class TClockSetter {
 public:
  virtual ~TClockSetter() = default;
  // False, with the reason, when the clock was not set.
  virtual bool SetLocalDateTime(TDateTime value, std::string& errorText) = 0;
};

// The real one: clock_settime; needs CAP_SYS_TIME.
class TSystemClockSetter : public TClockSetter {
 public:
  bool SetLocalDateTime(TDateTime value, std::string& errorText) override;
};

struct TLineFilterServices {
  // Where "now" comes from.
  const Clock* Now = &SystemClock();
  // Number of ports in the port manager.
  std::function<int()> PortCount;
  // Text length of the channel's store records.
  std::function<int()> TextLength;
  TClockSetter* ClockSetter = nullptr;
  // Hands a line of the filter's own to the intake as an internal line
  // (channel -2, port 0); it is processed after the current line.
  std::function<void(const std::string& text)> InjectLine;
  const LXValueSource* LXValues = nullptr;
  // One line in the error log: what went wrong, where, why.
  std::function<void(const std::string& what, const std::string& where, const std::string& reason)>
      LogError;

  int Ports() const { return PortCount ? PortCount() : 0; }
  int StoreTextLength() const { return TextLength ? TextLength() : kDefaultTextLength; }
  TDateTime NowDateTime() const { return quorin::NowDateTime(*Now); }
};

// Services with nothing behind them, for filters made without a writer.
const TLineFilterServices& NoLineFilterServices();

}  // namespace quorin
