/*
 * Reads QUORMAIL.INI text line by line and keeps only the keys found inside a [General] section.
 * Any other section header stops reading until the next [General], and lines before the first
 * header are skipped.
 */
#include "relay/relayini.h"

#include "common/convert.h"
#include "common/text.h"

namespace quorin {

TRelayIni ParseRelayIni(std::string_view text) {
  TRelayIni ini;
  bool inGeneral = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    // This skips one terminator only, so a CR LF pair leaves an empty line that the next check
    // drops.
    start = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header with no ']' also ends the section.
      inGeneral =
          close != std::string::npos && SameTextNoCase(Trim(line.substr(1, close - 1)), "GENERAL");
      continue;
    }
    const size_t eq = line.find('=');
    if (!inGeneral || eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (SameTextNoCase(key, "PHONEBOOKENTRY")) {
      ini.PhoneBookEntry = value;
    } else if (SameTextNoCase(key, "RASTIMEOUT")) {
      int32_t v = 0;
      // A value that is not a number, or is negative, gives the default 15; 0 is kept.
      ini.RasTimeout = ParseInt32(value, v) && v >= 0 ? v : 15;
    }
  }
  return ini;
}

}  // namespace quorin
