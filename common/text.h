// 8-bit line text (Windows-1252) and its one conversion and case table.
// Lines are std::string bytes; every case mapping and every conversion to
// or from Unicode in the system goes through here, so a length never changes.
#pragma once

#include <string>
#include <string_view>

namespace quorin {

// Windows-1252 byte -> Unicode code point. The five unassigned bytes map to
// the C1 controls of the same value, so text survives a round trip.
char32_t Cp1252ToUnicode(unsigned char c);
// Unicode code point -> Windows-1252 byte; '?' when the code page lacks it.
unsigned char UnicodeToCp1252(char32_t u);

std::string Cp1252ToUtf8(std::string_view text);
// Invalid UTF-8 sequences (overlong forms and surrogates included) are
// taken byte for byte as Windows-1252.
std::string Utf8ToCp1252(std::string_view text);
// The same for texts that must mean exactly what they say (what a setting
// searches for): false, with out empty, when the text is not valid UTF-8 or
// holds a character Windows-1252 lacks.
bool Utf8ToCp1252Strict(std::string_view utf8, std::string& out);
// Whether the text is valid UTF-8 (no cut sequences, overlong forms or
// surrogates).
bool IsUtf8(std::string_view text);
// Whether every character of the UTF-8 text has a place in Windows-1252;
// another one would be kept as "?".
bool FitsCp1252(std::string_view utf8);
// A UTF-8 text as a Windows-1252 message shows it: a character the code
// page lacks as "<U+03A9>", a byte that is no UTF-8 as "<C0>".
std::string ShownUtf8(std::string_view utf8);
// The message for a typed text that does not fit; what names it ("The exit
// password").
std::string NotStorableText(std::string_view what);
// The same for a field of a window, named by its label or title.
std::string NotStorableField(std::string_view label);

// Case mapping by the code page's rules (letters with accents included).
char UpperChar(char c);
char LowerChar(char c);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// ASCII letters only.
// ASCII letters only, for names and keywords (never for line text).
char UpperAsciiChar(char c);
std::string UpperAscii(std::string_view text);
bool SameTextNoCase(std::string_view a, std::string_view b);

std::string Trim(std::string_view text);

inline constexpr std::string_view CRLF = "\r\n";

}  // namespace quorin
