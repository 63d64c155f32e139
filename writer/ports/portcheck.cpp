#include "writer/ports/portcheck.h"

#include <cstdint>

#include "common/convert.h"
#include "common/text.h"
#include "common/utils.h"

namespace quorin {

namespace {

struct TRange {
  const char* Type;
  std::size_t Line;
  const char* What;
  int64_t Min;
  int64_t Max;
  bool EmptyAllowed;
};

// Values the factory takes but the port cannot use.
constexpr TRange kRanges[] = {
    {"SERIAL", 6, "Comport number", 1, 8192, false},
    {"SERIAL", 7, "Baudrate", 1, 4000000, false},
    {"SERIAL", 9, "Databits", 5, 8, false},
    {"TCPSERVER", 6, "Port no.", 1, 65535, false},
    {"TCPCLIENT", 6, "Port no.", 1, 65535, false},
    {"LPD", 6, "Port no.", 1, 65535, false},
    {"TEXTFILE", 8, "Block delay", 0, INT32_MAX, false},
    {"TEXTFILE", 9, "Search interval", 0, INT32_MAX, false},
    {"MAIL", 9, "Mail interval", 1, INT32_MAX, false},
    {"MAIL", 10, "Pop3 Port", 1, 65535, true},
    {"FTPCLIENT", 7, "Remote port", 1, 65535, false},
    {"FTPCLIENT", 12, "FTP poll Interval", 1, INT32_MAX, false},
    {"PING", 6, "Ping timeout", 1, INT32_MAX, false},
    {"PING", 7, "Ping interval", 0, INT32_MAX, false},
    {"PING", 8, "Ping report interval", 0, INT32_MAX, false},
    {"STATUS", 6, "Status interval", 1, INT32_MAX, false},
    {"UDP", 7, "UDP Local port", 0, 65535, true},
    {"UDP", 9, "UDP Remote port", 0, 65535, true},
};

std::string RangeText(const TRange& r) {
  if (r.Max == INT32_MAX)
    return r.Min == 0 ? std::string(r.What) + " must not be negative"
                      : std::string(r.What) + " must be at least " + std::to_string(r.Min);
  return std::string(r.What) + " must be " + std::to_string(r.Min) + " to " + std::to_string(r.Max);
}

// The device or listening port a list takes for itself (empty for none),
// and whether it lets others take it too.
struct TClaim {
  std::string What;
  bool Shared = false;
};

TClaim Claim(const TConfigList& config) {
  const std::string type = UpperCase(ConfigLine(config, 1));
  int32_t n = 0;
  if (type == "SERIAL" && ParseInt32(ConfigLine(config, 6), n)) return {"COM" + std::to_string(n)};
  if (type == "TCPSERVER" && ParseInt32(ConfigLine(config, 6), n))
    return {"TCP port " + std::to_string(n)};
  // A UDP port is shared only between ports that all share it: the system
  // lets a socket bind beside another only when both asked for that.
  if (type == "UDP" && ParseInt32(ConfigLine(config, 7), n) && n != 0)
    return {"UDP port " + std::to_string(n), ConfigLine(config, 10).find('S') != std::string::npos};
  return {};
}

}  // namespace

std::string CheckPortConfig(const TConfigList& config, const std::vector<TConfigList>& others,
                            const TPortContext& context) {
  if (config.size() < kMinConfigLines) return std::string(kTooFewLinesText);
  const std::string type = UpperCase(ConfigLine(config, 1));
  std::unique_ptr<TSerI> port;
  std::string errorText;
  if (!CreateChannel(config, port, errorText, context)) return errorText;
  if (!port || port->ClassName() == "TSerIUnavailable") return {};
  // The port takes an end-of-line code modulo 256 (300 would end lines at
  // every comma) and a negative time-out as none.
  const std::string& codes = ConfigLine(config, 5);
  for (const auto& [field, what] : {std::pair{1, "CR Char"}, std::pair{2, "LF Char"}}) {
    const std::string code = NthField(codes, field, ',');
    int64_t value = 0;
    if (!code.empty() && (!ParseInt64(code, value) || value < 0 || value > 255))
      return std::string(what) + " must be 0 to 255";
  }
  int64_t timeout = 0;
  if (ParseInt64(ConfigLine(config, 3), timeout) && timeout < 0)
    return "Receive timeout must not be negative";
  for (const TRange& r : kRanges) {
    const std::string& text = ConfigLine(config, r.Line);
    int64_t value = 0;
    if (type != r.Type || (r.EmptyAllowed && text.empty())) continue;
    if (!ParseInt64(text, value) || value < r.Min || value > r.Max) return RangeText(r);
  }
  const TClaim claim = Claim(config);
  if (claim.What.empty()) return {};
  for (const TConfigList& other : others) {
    const TClaim taken = Claim(other);
    if (taken.What == claim.What && !(taken.Shared && claim.Shared))
      return claim.What + " is already used by the port \"" + ConfigLine(other, 2) + "\"";
  }
  return {};
}

}  // namespace quorin
