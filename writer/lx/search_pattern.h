// Search patterns: the text language of action-rule search texts and of the
// Replace words filter. A pattern compiles to one mask letter and one
// character per position, or names a word-list file or a key of the line
// extraction database. Positions are 1-based.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorin {

enum TPatternKind : uint8_t {
  pkPlain = 0,
  pkOrFile = 1,
  pkAndFile = 2,
  pkNorFile = 3,
  pkNandFile = 4,
  pkLX = 5
};

// Mask letters: 'C' matches the upper-cased text character, '=' the exact
// byte, '?' anything. For the file kinds Mask holds the file name; for pkLX
// Chars holds the database key.
struct TCompiledPattern {
  std::string Mask;
  std::string Chars;
  uint8_t Kind = pkPlain;
};

TCompiledPattern CompilePattern(std::string_view patternText);
void CompilePatternEscape(std::string_view escapeText, std::string& mask, std::string& chars,
                          uint8_t& kind);

bool PatternCharMatches(char textChar, char maskLetter, char patternChar);
bool MatchPatternAt(std::string_view text, std::string_view mask, std::string_view chars,
                    int64_t position);
// First start position in fromPos..toPos (clamped to the text) where the
// pattern matches; a match may run past toPos.
bool FindPattern(std::string_view text, std::string_view mask, std::string_view chars,
                 int64_t fromPos, int64_t toPos, int64_t& position);

// Positions outside the text delete nothing; an insert before the first
// character goes to the front, one past the end appends.
std::string DeleteSubstring(std::string_view s, int64_t position, int64_t count);
std::string InsertSubstring(std::string_view s, int64_t position, std::string_view t);

// The values that an LX escape names. The line extraction database
// implements it; lookups ignore letter case.
class LXValueSource {
 public:
  virtual ~LXValueSource() = default;
  // Empty when the key is absent.
  virtual std::string Lookup(std::string_view key) const = 0;
};

// The value behind a pattern of kind pkLX; false for other kinds and for a
// key without a value.
bool ResolveLXPattern(const TCompiledPattern& pattern, const LXValueSource& values,
                      std::string& value);

}  // namespace quorin
