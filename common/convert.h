// Text-to-number conversions with the system's error texts. One number
// syntax everywhere: leading blanks skipped, optional sign, decimal digits or
// hexadecimal after "$", "x" or "0x"; anything else (trailing blanks too) fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorin {

// The bare parsers. Hexadecimal may use the full unsigned width of the
// target (so "$FFFFFFFF" is -1 as a 32-bit value); decimal must fit.
bool ParseInt32(std::string_view text, int32_t& value);
bool ParseInt64(std::string_view text, int64_t& value);

bool StrToIntMsg(std::string_view text, int32_t& value, std::string_view context,
                 std::string& errorText);
bool StrToInt64Msg(std::string_view text, int64_t& value, std::string_view context,
                   std::string& errorText);
bool StrToWordMsg(std::string_view text, uint16_t& value, std::string_view context,
                  std::string& errorText);
// Ok is only ever cleared, so several conversions can share one Ok.
bool StrToIntDefMsg(std::string_view text, std::string_view what, int32_t& value,
                    bool emptyGivesDefault, int32_t defaultValue, bool& ok, std::string& errorText);
bool StrToInt64DefMsg(std::string_view text, std::string_view what, int64_t& value,
                      bool emptyGivesDefault, int64_t defaultValue, bool& ok,
                      std::string& errorText);
bool StrToBoolLoose(std::string_view text);

// Plain conversions with a default, for values read from files.
int32_t StrToIntDef(std::string_view text, int32_t defaultValue);
int64_t StrToInt64Def(std::string_view text, int64_t defaultValue);

}  // namespace quorin
