// Any bytes as a spool file or QUORMAIL.INI: read, tested for being due and
// rescheduled without a crash, and a rescheduled file reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay/relayini.h"
#include "relay/spoolfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quorin::ParseRelayIni(bytes);
  std::vector<std::string> lines;
  std::string errorText;
  if (!quorin::ReadSpoolLines(bytes, lines, errorText)) return 0;
  quorin::TSpoolMessage message;
  quorin::ParseSpoolMessage(lines, 46000.5, message, errorText);
  int retry = 0;
  quorin::TDateTime next = 0;
  if (quorin::RescheduleSpoolLines(lines, 46000.5, retry, next)) {
    std::vector<std::string> again;
    if (!quorin::ReadSpoolLines(quorin::SpoolBytes(lines), again, errorText) || again != lines)
      std::abort();
  }
  return 0;
}
