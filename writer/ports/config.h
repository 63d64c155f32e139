// Port configuration lists and the factory that builds a port from one.
//
// A configuration list holds at least 15 text lines: type keyword, name,
// receive time-out in seconds, option letters, "<CR code>,<LF code>", then
// the lines of the type.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "writer/ports/seri.h"

namespace quorin {

using TConfigList = std::vector<std::string>;

inline constexpr std::size_t kMinConfigLines = 15;
inline constexpr std::string_view kTooFewLinesText = "Too few lines in serial interface config";

// Line n (1-based) of a list; empty when the list is shorter.
const std::string& ConfigLine(const TConfigList& config, std::size_t n);

// Builds the port of one type from lines 6 on. The port is made also when a
// line does not convert; errorText then holds the message of the last such
// line. Exceptions are allowed and become an error text of the factory.
using TPortCreator = std::unique_ptr<TSerI> (*)(const TConfigList& config,
                                                const TPortContext& context,
                                                std::string& errorText);

// One port type's entry in the factory's table. Each type library exports
// its entry (serial/: SerialPortType()).
struct TPortType {
  std::string_view Keyword;
  TPortCreator Create;  // null while the type is not available
};

// The eleven port types, none available: the table a program starts from.
const std::vector<TPortType>& KnownPortTypes();
// The eleven types with the creators of the given entries in place (a
// keyword they lack is added): each port-type library exports its entry and
// the program's assembly point passes the entries it links here, for
// TPortContext::Types.
std::vector<TPortType> PortTypesWith(const std::vector<TPortType>& plugged);

// A port that never opens: a type keyword of no known or no available type,
// or a list too short to read. Its configuration is kept as it is. A port
// held back for a reason the user is told otherwise (communication setup)
// does not log that it cannot open.
class TSerIUnavailable : public TSerI {
 public:
  TSerIUnavailable(const TPortContext& context, std::string reason, bool logFailure = true);
  bool DoOpen(std::string& errorText) override;
  void Close() override;
  std::string ClassName() const override { return "TSerIUnavailable"; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// Builds one port from its list: the type's lines, then the name, receive
// time-out, trace flag and end-of-line codes. On a conversion failure the
// port is still made and errorText holds the message with the creation
// lines; the result is then false.
bool CreateChannel(const TConfigList& config, std::unique_ptr<TSerI>& port, std::string& errorText,
                   const TPortContext& context);

}  // namespace quorin
