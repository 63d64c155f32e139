// The relay's reading of one mail spool file, its due test, the header and
// body lines it sends, and the retry schedule that rewrites the retry
// fields. Functions over bytes and lines: no file or socket in here.
//
// Thread: any; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"

namespace quorin {

// Delay before retry n (1..12), in days; index 0 is unused.
inline constexpr double kRetryDelays[13] = {0,         1.0 / 4320, 1.0 / 720, 1.0 / 480, 1.0 / 144,
                                            1.0 / 144, 1.0 / 144,  1.0 / 48,  1.0 / 12,  1.0 / 8,
                                            1.0 / 4,   1.0 / 4,    1.0 / 4};
inline constexpr int kMaxRetries = 12;
// More body lines than this make a file malformed rather than a huge message.
inline constexpr int kMaxBodyLines = 100000;

// Splits spool bytes into lines: CR ends a line, LF and NUL are dropped.
// Reads the 19 fixed lines, then as many body lines as line 18 gives (none
// when it is not a number above 0); lines missing at the end of the bytes
// are empty, so a short file reads whole. False, with the reason, when
// line 18 counts more than kMaxBodyLines.
bool ReadSpoolLines(std::string_view bytes, std::vector<std::string>& lines,
                    std::string& errorText);
// The lines back as bytes, each ended by CR LF.
std::string SpoolBytes(const std::vector<std::string>& lines);

// The next-try field: days since 1899-12-30 as a decimal number, "." as
// the decimal separator, up to 15 significant digits.
std::string NextTryText(TDateTime value);
bool ParseNextTry(std::string_view text, TDateTime& value);

struct TSpoolMessage {
  std::string SmtpHost;
  std::string SmtpPort;
  std::string MailFrom;
  std::string RcptTo;
  // Header lines, an empty line, then the body lines.
  std::vector<std::string> MessageLines;
};

// NoNextTry: line 15 is neither empty nor a time; Malformed: fewer lines
// than a spool file has.
enum class TSpoolDue { Due, NotDue, NoNextTry, Malformed };

// Due when now is strictly later than the next try; an empty next try is
// due at once. The reason of NoNextTry and Malformed goes to errorText.
TSpoolDue ParseSpoolMessage(const std::vector<std::string>& lines, TDateTime now,
                            TSpoolMessage& message, std::string& errorText);

// Counts one more retry into lines 14 and 15 (next try = now + its delay)
// and returns true; false, lines unchanged, when the retries are used up.
bool RescheduleSpoolLines(std::vector<std::string>& lines, TDateTime now, int& retry,
                          TDateTime& nextTry);

}  // namespace quorin
