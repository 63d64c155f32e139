// Small routines over 8-bit texts, fields, bits, byte sizes and mail dates
// that all three programs share. Every function is re-entrant and may be
// called from any thread; none throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/datetime.h"

namespace quorin {

// Fields and words. Positions and counts are 1-based.

// 1-based position of the n-th occurrence of ch; 0 when there are fewer.
int PosOfNthChar(std::string_view text, int n, char ch);
// The n-th field of text split at every separator; empty fields count.
// n <= 0, an empty text or n beyond the last field give "".
std::string NthField(std::string_view text, int n, char separator);
// The n-th word where words are separated by runs of blanks (32 only).
std::string NthWord(std::string_view text, int n);
// Replaces the first occurrence of upperPattern (already upper-cased by the
// caller) found in the upper-cased text; the rest of the text is kept as given.
void ReplaceFirstNoCase(std::string& text, std::string_view upperPattern,
                        std::string_view replacement);
// text followed by as many ch as make it at least width characters long.
std::string PadRightWith(std::string_view text, char ch, int width);

// Byte sizes: "1.50" and "KB" for 1536; below 1024 the plain number and
// "bytes". Always "." for decimals and "," between thousands.
void FormatByteSize(std::string& unitText, std::string& numberText, int64_t size);
void ByteSizeText(std::string& text, int64_t size);

// Mail date text, e.g. "5 Mar 2013 14:07:09 +0100". The zone comes from the
// local time zone's standard bias (minutes to add to local time to get UTC,
// so -60 for UTC+1); daylight saving is not applied.
std::string Rfc822DateText(TDateTime dateTime);
std::string Rfc822DateText(TDateTime dateTime, int biasMinutes);
// The local time zone's standard bias in minutes; 0 when it cannot be told.
int LocalStandardBias();

// Bits: n counts from 1 for the least significant bit; only (n - 1) mod 32
// is used.
bool IntBitIsSet(int32_t value, int n);
bool CardBitIsSet(uint32_t value, int n);
void SetIntBit(int32_t& value, int n, bool on);
void SetCardBit(uint32_t& value, int n, bool on);
// Byte counters: the sum wraps around instead of overflowing.
void AddToInt64(int64_t& counter, int32_t amount);
void AddToUInt64(uint64_t& counter, uint32_t amount);

// The computer's network name (at most 255 characters); "" on failure.
std::string LocalComputerName();

}  // namespace quorin
