/*
 * Implements the shared text, field, bit, size and date helpers with C library and POSIX calls.
 * Positions are 1-based throughout, and NthField builds on PosOfNthChar to find both ends of a
 * field.
 */
#include "common/utils.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/text.h"

namespace quorin {

int PosOfNthChar(std::string_view text, int n, char ch) {
  if (n < 1) return 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The returned position is the index plus 1, so 0 is free to mean "not found".
    if (text[i] == ch && ++count == n) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string NthField(std::string_view text, int n, char separator) {
  if (n <= 0 || text.empty()) return {};
  std::size_t start = 0;  // 0-based
  if (n > 1) {
    const int pos = PosOfNthChar(text, n - 1, separator);
    if (pos == 0) return {};
    // The 1-based position of the (n-1)-th separator is the 0-based index just after it.
    start = static_cast<std::size_t>(pos);
  }
  if (start > text.size()) return {};
  const int stopPos = PosOfNthChar(text, n, separator);
  const std::size_t stop = stopPos == 0 ? text.size() : static_cast<std::size_t>(stopPos) - 1;
  // For example, "a,b,,c" with n 3: the second comma gives start 4 and the third gives stop 4, so
  // the field is "". With n 4, start is 5, there is no fourth comma, stop is 6 and the field is
  // "c".
  return std::string(text.substr(start, stop - start));
}

std::string NthWord(std::string_view text, int n) {
  if (n < 1) return {};
  int word = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    const std::size_t begin = i;
    while (i < text.size() && text[i] != ' ') ++i;
    // Runs of blanks are skipped before each word, so leading, trailing and repeated blanks never
    // make empty words.
    if (++word == n) return std::string(text.substr(begin, i - begin));
  }
  return {};
}

void ReplaceFirstNoCase(std::string& text, std::string_view upperPattern,
                        std::string_view replacement) {
  if (upperPattern.empty()) return;
  // Case mapping keeps every byte in place, so positions carry over.
  const std::size_t pos = UpperCase(text).find(upperPattern);
  if (pos == std::string::npos) return;
  // upperPattern.size() is also the matched length in the original text, since upper-casing keeps
  // every byte.
  text.replace(pos, upperPattern.size(), replacement);
}

std::string PadRightWith(std::string_view text, char ch, int width) {
  std::string result(text);
  if (width > 0 && result.size() < static_cast<std::size_t>(width))
    result.append(static_cast<std::size_t>(width) - result.size(), ch);
  return result;
}

namespace {

// "1234567.891" as "1,234,567.89".
std::string TwoDecimalsWithThousands(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  std::string s(buf);
  const std::size_t digitsBegin = s[0] == '-' ? 1 : 0;
  std::size_t point = s.find('.');
  if (point == std::string::npos) point = s.size();
  // Commas go in from the right so earlier positions stay valid: "1234567.89" gets one before
  // index 4, then one before index 1. digitsBegin keeps a minus sign from counting as a digit.
  for (std::size_t i = point; i > digitsBegin + 3; i -= 3) s.insert(i - 3, 1, ',');
  return s;
}

}  // namespace

void FormatByteSize(std::string& unitText, std::string& numberText, int64_t size) {
  static constexpr struct {
    const char* name;
    int shift;
  } kUnits[] = {{"EB", 60}, {"PB", 50}, {"TB", 40}, {"GB", 30}, {"MB", 20}, {"KB", 10}};
  for (const auto& unit : kUnits) {
    const int64_t unitBytes = int64_t{1} << unit.shift;
    if (size >= unitBytes) {
      numberText = TwoDecimalsWithThousands(static_cast<double>(size) / unitBytes);
      unitText = unit.name;
      return;
    }
  }
  numberText = std::to_string(size);
  unitText = "bytes";
}

void ByteSizeText(std::string& text, int64_t size) {
  std::string unit, number;
  FormatByteSize(unit, number, size);
  text = number + " " + unit;
}

int LocalStandardBias() {
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // tm_gmtoff is seconds east of UTC, so UTC+1 gives -3600 / 60 = -60, the bias.
  if (localtime_r(&now, &tm) != nullptr && tm.tm_isdst == 0)
    return static_cast<int>(-tm.tm_gmtoff / 60);
  // In summer the current offset includes daylight saving; the zone's
  // standard offset is what tzset left in timezone (seconds west of UTC).
  return static_cast<int>(timezone / 60);
}

std::string Rfc822DateText(TDateTime dateTime) {
  return Rfc822DateText(dateTime, LocalStandardBias());
}

std::string Rfc822DateText(TDateTime dateTime, int biasMinutes) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const DateTimeParts p = DecodeDateTime(dateTime);
  const int offset = std::abs(biasMinutes);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%d %s %04d %02d:%02d:%02d %c%02d%02d", p.Day,
                kMonths[(p.Month - 1) % 12], p.Year, p.Hour, p.Minute, p.Second,
                biasMinutes <= 0 ? '+' : '-', offset / 60 % 100, offset % 60);
  return buf;
}

namespace {
uint32_t BitMask(int n) {
  // For example, n 1 is bit 0, n 33 wraps to bit 0 too, and n 0 becomes bit 31.
  return uint32_t{1} << ((static_cast<unsigned>(n) - 1u) & 31u);
}
}  // namespace

bool IntBitIsSet(int32_t value, int n) {
  return (static_cast<uint32_t>(value) & BitMask(n)) != 0;
}
bool CardBitIsSet(uint32_t value, int n) {
  return (value & BitMask(n)) != 0;
}

void SetIntBit(int32_t& value, int n, bool on) {
  uint32_t v = static_cast<uint32_t>(value);
  SetCardBit(v, n, on);
  value = static_cast<int32_t>(v);
}

void SetCardBit(uint32_t& value, int n, bool on) {
  if (on)
    value |= BitMask(n);
  else
    value &= ~BitMask(n);
}

void AddToInt64(int64_t& counter, int32_t amount) {
  // The sum is done in unsigned 64-bit arithmetic, where wrapping is defined; amount is
  // sign-extended first, so a negative one still subtracts.
  counter = static_cast<int64_t>(static_cast<uint64_t>(counter) +
                                 static_cast<uint64_t>(static_cast<int64_t>(amount)));
}

void AddToUInt64(uint64_t& counter, uint32_t amount) {
  counter += amount;
}

std::string LocalComputerName() {
  char buf[256] = {};
  // One byte is kept back and the buffer starts zeroed, so a truncated name still ends in a
  // terminator.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(buf);
}

}  // namespace quorin
