/*
 * Parses integer text in one shared syntax, then wraps that parse in variants that return a
 * default, write an error text, or clear a shared flag. ParseMagnitude reads blanks, sign, prefix
 * and digits into an unsigned magnitude under an overflow limit. ParseSigned turns that magnitude
 * into the signed type. The exported functions only choose the type, the range and the message
 * around it.
 */
#include "common/convert.h"

#include <limits>

#include "common/text.h"

namespace quorin {
namespace {

// Parses into a magnitude; returns false on syntax errors or when the
// magnitude exceeds maxMagnitude.
bool ParseMagnitude(std::string_view text, bool& negative, bool& hex, uint64_t& magnitude,
                    uint64_t maxDecimal, uint64_t maxHex) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  negative = false;
  // Only one sign is taken, so "--5", or a blank after the sign, then fails as a non-digit.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Nothing left after blanks, sign and prefix fails, so "", "-" and "0x" are rejected.
  if (i >= text.size()) return false;
  const uint64_t limit = hex ? maxHex : maxDecimal;
  magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    const unsigned base = hex ? 16 : 10;
    // The check comes before the multiply, so the uint64 never wraps. For int32 decimal the limit
    // is 2147483648. With magnitude 214748364, digit 8 passes ((2147483648-8)/10 = 214748364) and
    // digit 9 fails.
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  return true;
}

template <typename T>
bool ParseSigned(std::string_view text, T& value) {
  using U = std::make_unsigned_t<T>;
  bool negative, hex;
  uint64_t mag;
  // The limit is one above the type's maximum, so the magnitude of the most negative value still
  // parses. For int64 this is 2^63, which still fits in uint64.
  const uint64_t maxDec = static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1;
  if (!ParseMagnitude(text, negative, hex, mag, maxDec, std::numeric_limits<U>::max()))
    return false;
  if (hex) {
    const U u = static_cast<U>(mag);
    // Hex negation is done in the unsigned type, so "-$1" and "$FFFFFFFF" both give -1 as int32.
    value = static_cast<T>(negative ? static_cast<U>(0u - u) : u);
    return true;
  }
  // The extra value that maxDec allows is valid only when negative: "2147483648" fails, while
  // "-2147483648" gives INT32_MIN.
  if (!negative && mag == maxDec) return false;
  value = negative ? static_cast<T>(0 - static_cast<U>(mag)) : static_cast<T>(mag);
  return true;
}

const char* kIntegerText = "' to integer value. ";

}  // namespace

bool ParseInt32(std::string_view text, int32_t& value) {
  return ParseSigned(text, value);
}
bool ParseInt64(std::string_view text, int64_t& value) {
  return ParseSigned(text, value);
}

bool StrToIntMsg(std::string_view text, int32_t& value, std::string_view context,
                 std::string& errorText) {
  if (ParseInt32(text, value)) return true;
  value = 0;
  errorText = "Error converting '" + std::string(text) + kIntegerText + std::string(context);
  return false;
}

bool StrToInt64Msg(std::string_view text, int64_t& value, std::string_view context,
                   std::string& errorText) {
  if (ParseInt64(text, value)) return true;
  value = 0;
  errorText = "Error converting '" + std::string(text) + kIntegerText + std::string(context);
  return false;
}

bool StrToWordMsg(std::string_view text, uint16_t& value, std::string_view context,
                  std::string& errorText) {
  int64_t v;
  // The text is parsed as 64-bit and then range-checked, so "$FFFF" gives 65535 while "-1" and
  // "$10000" fail.
  if (ParseInt64(text, v) && v >= 0 && v <= 65535) {
    value = static_cast<uint16_t>(v);
    return true;
  }
  value = 0;
  errorText =
      "Error converting '" + std::string(text) + "' to word (0-65535). " + std::string(context);
  return false;
}

namespace {
template <typename T>
bool DefMsg(std::string_view text, std::string_view what, T& value, bool emptyGivesDefault,
            T defaultValue, bool& ok, std::string& errorText) {
  // When emptyGivesDefault is false, an empty text reaches the parser and fails like any other bad
  // text.
  if (text.empty() && emptyGivesDefault) {
    value = defaultValue;
    return true;
  }
  if (ParseSigned(text, value)) return true;
  // On failure ParseSigned has not assigned value, so it keeps what the caller had in it.
  ok = false;
  errorText = what.empty() ? "Error converting '" + std::string(text) + "' to integer value."
                           : "Error converting '" + std::string(text) + "' to " + std::string(what);
  return false;
}
}  // namespace

bool StrToIntDefMsg(std::string_view text, std::string_view what, int32_t& value,
                    bool emptyGivesDefault, int32_t defaultValue, bool& ok,
                    std::string& errorText) {
  return DefMsg(text, what, value, emptyGivesDefault, defaultValue, ok, errorText);
}

bool StrToInt64DefMsg(std::string_view text, std::string_view what, int64_t& value,
                      bool emptyGivesDefault, int64_t defaultValue, bool& ok,
                      std::string& errorText) {
  return DefMsg(text, what, value, emptyGivesDefault, defaultValue, ok, errorText);
}

bool StrToBoolLoose(std::string_view text) {
  const std::string u = UpperCase(text);
  // The comparison runs after UpperCase, so "y", "yes", "True" and "TRUEx" count as true, and "0",
  // "no" and empty give false.
  return u == "1" || u.starts_with("Y") || u.starts_with("TRUE");
}

int32_t StrToIntDef(std::string_view text, int32_t defaultValue) {
  int32_t v;
  // Any text the parser rejects, including empty text or trailing blanks, gives defaultValue.
  return ParseInt32(text, v) ? v : defaultValue;
}

int64_t StrToInt64Def(std::string_view text, int64_t defaultValue) {
  int64_t v;
  return ParseInt64(text, v) ? v : defaultValue;
}

}  // namespace quorin
