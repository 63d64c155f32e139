#include "writer/ports/config.h"

#include <algorithm>
#include <exception>

#include "common/convert.h"
#include "common/text.h"
#include "common/utils.h"

namespace quorin {

// Out-of-range n (0, or past the end) yields one shared empty string, so a short list reads as
// blank lines instead of failing.
const std::string& ConfigLine(const TConfigList& config, std::size_t n) {
  static const std::string kEmpty;
  return n >= 1 && n <= config.size() ? config[n - 1] : kEmpty;
}

const std::vector<TPortType>& KnownPortTypes() {
  // Types that a program does not plug in keep their configurations, and
  // their ports say that they are not available.
  static const std::vector<TPortType> types = {
      {"SERIAL", nullptr},   {"TCPSERVER", nullptr}, {"TCPCLIENT", nullptr}, {"LPD", nullptr},
      {"TEXTFILE", nullptr}, {"QUORIN", nullptr},    {"MAIL", nullptr},      {"FTPCLIENT", nullptr},
      {"PING", nullptr},     {"STATUS", nullptr},    {"UDP", nullptr},
  };
  return types;
}

// A keyword already in the table only gets its creator, so the order stays; with a keyword given
// twice in plugged, the later entry's creator wins.
std::vector<TPortType> PortTypesWith(const std::vector<TPortType>& plugged) {
  std::vector<TPortType> types = KnownPortTypes();
  for (const TPortType& p : plugged) {
    auto known = std::find_if(types.begin(), types.end(),
                              [&p](const TPortType& t) { return t.Keyword == p.Keyword; });
    if (known != types.end())
      known->Create = p.Create;
    else
      types.push_back(p);
  }
  return types;
}

TSerIUnavailable::TSerIUnavailable(const TPortContext& context, std::string reason, bool logFailure)
    : TSerI(context), reason_(std::move(reason)) {
  SetStatus(reason_);
  if (!logFailure) KeepFailuresOutOfTheLog();
}

// Succeeds with no error text; only the status is set back to the reason.
bool TSerIUnavailable::DoOpen(std::string&) {
  SetStatus(reason_);
  return true;
}

void TSerIUnavailable::Close() {
  SetIsOpen(false);
}

namespace {

// Only the low byte is kept, so "269" gives 13; a field that does not parse gives def.
unsigned char EndOfLineCode(const std::string& field, unsigned char def) {
  int32_t v;
  return ParseInt32(field, v) ? static_cast<unsigned char>(v & 0xFF) : def;
}

}  // namespace

bool CreateChannel(const TConfigList& config, std::unique_ptr<TSerI>& port, std::string& errorText,
                   const TPortContext& context) {
  const std::string type = UpperCase(ConfigLine(config, 1));
  const std::string& name = ConfigLine(config, 2);
  std::string convError;
  port.reset();
  const TPortType* known = nullptr;
  // No break: should a keyword appear twice, the last entry is used; type is upper-cased, so
  // "serial" matches SERIAL.
  for (const TPortType& t : context.Types ? *context.Types : KnownPortTypes())
    if (t.Keyword == type) known = &t;
  if (!known) {
    port = std::make_unique<TSerIUnavailable>(context,
                                              "Unknown port type '" + ConfigLine(config, 1) + "'");
  } else if (!known->Create) {
    port = std::make_unique<TSerIUnavailable>(
        context, "Port type " + type + " is not available in this version");
  } else {
    try {
      port = known->Create(config, context, convError);
    } catch (const std::exception& e) {
      // The port stays null here, so the exception's text becomes the unavailable port's reason.
      convError = e.what();
    }
    if (!port) {
      if (convError.empty()) convError = "The port could not be created";
      port = std::make_unique<TSerIUnavailable>(context, convError);
    }
  }

  // Reached for every port, unavailable ones too.
  port->SetSerIName(name);
  port->SetDescription("");
  int32_t seconds;
  // Seconds become a fraction of a day: 30 gives about 0.000347; an unparsable line leaves the
  // port's own value.
  if (ParseInt32(ConfigLine(config, 3), seconds)) port->RxTimeout = seconds / 86400.0;
  port->TraceEnabled = ConfigLine(config, 4).find('T') != std::string::npos;
  const std::string& codes = ConfigLine(config, 5);
  port->CRChar = EndOfLineCode(NthField(codes, 1, ','), 13);
  port->LFChar = EndOfLineCode(NthField(codes, 2, ','), 10);

  // Only a conversion or creation error fails; an unknown or unavailable type still returns true.
  if (convError.empty()) return true;
  errorText = convError + "\r\n\r\nError creating instance of I/O interface. \r\nType=" + type +
              ", Name=" + name;
  return false;
}

}  // namespace quorin
