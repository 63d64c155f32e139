/*
 * Table-driven tests pin down how a search pattern text compiles into a mask, a character string
 * and a kind, and how the compiled form then matches, searches a window of start positions, edits
 * substrings and looks up a key. CompilePattern feeds MatchPatternAt and FindPattern. A mask
 * letter of 'C' compares the text character, upper-cased, with an already upper-cased pattern
 * character. '=' compares exactly. '?' and, as shown, an unknown letter such as 'Z' accept any
 * character. Positions are 1-based throughout.
 */
#include "writer/lx/search_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "common/text.h"

namespace quorin {
namespace {

// Expected output of one compile. For the file kinds the mask holds the file name, and for the LX
// kind the characters hold the key.
struct CompileCase {
  std::string text;
  std::string mask;
  std::string chars;
  uint8_t kind;
};

TEST(CompilePattern, Table) {
  // A numeric escape in decimal or $-prefixed hex from 0 to 255 becomes one exact byte; a leading
  // space or '+' is accepted. Out of range or malformed codes (256, -1, a trailing space) stay as
  // literal text compared exactly. "\\0;" gives the character '0'. A backslash with no ';' stays a
  // literal backslash. The last file directive wins, and text before it is dropped: "\\ORFILE f;z"
  // gives mask "fC".
  const CompileCase cases[] = {
      {"", "", "", pkPlain},
      {"alarm", "CCCCC", "ALARM", pkPlain},
      {"\\abc;", "===", "abc", pkPlain},
      {"\\27;", "=", "\x1b", pkPlain},
      {"\\$1B;", "=", "\x1b", pkPlain},
      {"\\esc;", "=", "\x1b", pkPlain},
      {"\\EsC;", "=", "\x1b", pkPlain},
      {"\\ 65;", "=", "A", pkPlain},
      {"\\+65;", "=", "A", pkPlain},
      {"\\255;", "=", "\xff", pkPlain},
      {"\\0;", "=", "0", pkPlain},
      {"\\256;", "===", "256", pkPlain},
      {"\\-1;", "==", "-1", pkPlain},
      {"\\65 ;", "===", "65 ", pkPlain},
      {"\\\\;", "=", "\\", pkPlain},
      {"\\?;", "?", "?", pkPlain},
      {"a\\?;b", "C?C", "A?B", pkPlain},
      {"\\;", "", "", pkPlain},
      {"x\\;y", "CC", "XY", pkPlain},
      {"\\", "=", "\\", pkPlain},
      {"ab\\cd", "CC=CC", "AB\\CD", pkPlain},
      {"ab\\c\\d", "CC=CCC", "AB\\C\\D", pkPlain},
      {"\xe9t\xe9", "CCC", "\xc9T\xc9", pkPlain},
      {"\\FILE:c:\\w.txt;", "c:\\w.txt", "", pkOrFile},
      {"\\FILE;", "", "", pkOrFile},
      {"\\file x;", "x", "", pkOrFile},
      {"\\ORFILE words.txt;", "words.txt", "", pkOrFile},
      {"\\ANDFILE a;", "a", "", pkAndFile},
      {"\\NORFILE a;", "a", "", pkNorFile},
      {"\\nandfile a;", "a", "", pkNandFile},
      {"ab\\ORFILE f;", "f", "", pkOrFile},
      {"\\ORFILE f;z", "fC", "Z", pkOrFile},
      {"\\ORFILE f;\\ANDFILE g;", "g", "", pkAndFile},
      {"\\LX Temp;", "", "Temp", pkLX},
      {"\\lx:Key;", "", "Key", pkLX},
      {"\\LX;", "", "", pkLX},
  };
  for (const CompileCase& c : cases) {
    const TCompiledPattern p = CompilePattern(c.text);
    EXPECT_EQ(p.Mask, c.mask) << c.text;
    EXPECT_EQ(p.Chars, c.chars) << c.text;
    EXPECT_EQ(p.Kind, c.kind) << c.text;
  }
}

// Compiles the pattern and tests it at one 1-based start position of the text.
bool Matches(const std::string& pattern, const std::string& text, int64_t at) {
  const TCompiledPattern p = CompilePattern(pattern);
  return MatchPatternAt(text, p.Mask, p.Chars, at);
}

// "abc" in "xxabc" matches at 3 only. An empty pattern matches up to length + 1, so "" in "abc"
// holds at 4 but not at 5. Position 0 and the int64 extremes fail without overflowing.
TEST(MatchPatternAt, Table) {
  struct Case {
    std::string pattern, text;
    int64_t at;
    bool match;
  } cases[] = {
      {"alarm", "ALARM", 1, true},
      {"alarm", "Alarm", 1, true},
      {"alarm", "alarm", 1, true},
      {"ALARM", "alarm", 1, true},
      {"\\abc;", "abc", 1, true},
      {"\\abc;", "ABC", 1, false},
      {"\\abc;", "Abc", 1, false},
      {"a\\?;c", "abc", 1, true},
      {"a\\?;c", "a c", 1, true},
      {"\\?;\\?;\\?;", "xyz", 2, false},
      {"\\?;\\?;\\?;", "xyz", 1, true},
      {"abc", "xxabc", 3, true},
      {"abc", "xxabc", 4, false},
      {"abc", "xxabc", 0, false},
      {"", "abc", 4, true},
      {"", "abc", 5, false},
      {"", "", 1, true},
      {"\\27;", "\x1b", 1, true},
      {"\xe9", "\xc9", 1, true},
      {"\xe9", "\xe9", 1, true},
      {"abc", "xxabc", INT64_MAX, false},
      {"", "abc", INT64_MAX, false},
      {"abc", "xxabc", INT64_MIN, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Matches(c.pattern, c.text, c.at), c.match) << c.pattern << " in " << c.text;
}

// A 'C' position with no character left fails, while a '?' position needs none.
TEST(MatchPatternAt, MaskWithoutCharactersDoesNotMatchThere) {
  EXPECT_FALSE(MatchPatternAt("ab", "CC", "A", 1));
  EXPECT_TRUE(MatchPatternAt("ab", "C?", "A", 1));
}

// With 'C' the text character is upper-cased before comparing, so ('a', 'C', 'a') fails. The
// pattern characters must already be upper case, as CompilePattern makes them.
TEST(PatternCharMatches, MaskLetters) {
  EXPECT_TRUE(PatternCharMatches('a', 'C', 'A'));
  EXPECT_FALSE(PatternCharMatches('a', 'C', 'a'));
  EXPECT_TRUE(PatternCharMatches('a', '=', 'a'));
  EXPECT_FALSE(PatternCharMatches('A', '=', 'a'));
  EXPECT_TRUE(PatternCharMatches('x', '?', '?'));
  EXPECT_TRUE(PatternCharMatches('x', 'Z', 'q'));
}

// FindPattern stores the 1-based start in pos, and FromPos/ToPos bound that start. A FromPos of 0
// or INT64_MIN begins at 1, so "fire" in "x FIRE y fire" is found at 3 and, from 4 on, at 10.
TEST(FindPattern, Window) {
  const TCompiledPattern p = CompilePattern("fire");
  int64_t pos = 0;
  std::string line = "x FIRE y fire";
  ASSERT_TRUE(FindPattern(line, p.Mask, p.Chars, 0, 255, pos));
  EXPECT_EQ(pos, 3);
  ASSERT_TRUE(FindPattern(line, p.Mask, p.Chars, 4, 255, pos));
  EXPECT_EQ(pos, 10);
  EXPECT_FALSE(FindPattern(line, p.Mask, p.Chars, 11, 255, pos));
  // ToPos bounds the start only.
  ASSERT_TRUE(FindPattern(line, p.Mask, p.Chars, 1, 3, pos));
  EXPECT_EQ(pos, 3);
  // ToPos below FromPos tries FromPos alone.
  EXPECT_TRUE(FindPattern(line, p.Mask, p.Chars, 3, 1, pos));
  EXPECT_FALSE(FindPattern(line, p.Mask, p.Chars, 4, 1, pos));

  // 254 dots put "fire" at 255, still inside ToPos 255; one more dot moves it to 256 and out of
  // the window.
  const std::string at255 = std::string(254, '.') + "fire";
  ASSERT_TRUE(FindPattern(at255, p.Mask, p.Chars, 0, 255, pos));
  EXPECT_EQ(pos, 255);
  const std::string at256 = std::string(255, '.') + "fire";
  EXPECT_FALSE(FindPattern(at256, p.Mask, p.Chars, 0, 255, pos));

  EXPECT_FALSE(FindPattern("", p.Mask, p.Chars, 0, 255, pos));
  EXPECT_FALSE(FindPattern(line, p.Mask, p.Chars, INT64_MAX, INT64_MAX, pos));
  ASSERT_TRUE(FindPattern(line, p.Mask, p.Chars, INT64_MIN, INT64_MAX, pos));
  EXPECT_EQ(pos, 3);
  // An empty pattern is found at the first position of a non-empty text.
  ASSERT_TRUE(FindPattern("ab", "", "", 0, 255, pos));
  EXPECT_EQ(pos, 1);
}

// A start outside 1..length or a count of 0 or below leaves the string unchanged, and a count
// running past the end is clipped. InsertSubstring clamps its position to 1..length + 1, so 99
// appends and -3 prepends.
TEST(Substrings, DeleteAndInsert) {
  EXPECT_EQ(DeleteSubstring("abcdef", 2, 3), "aef");
  EXPECT_EQ(DeleteSubstring("abcdef", 4, 100), "abc");
  EXPECT_EQ(DeleteSubstring("abcdef", 6, 1), "abcde");
  EXPECT_EQ(DeleteSubstring("abcdef", 7, 1), "abcdef");
  EXPECT_EQ(DeleteSubstring("abcdef", 0, 2), "abcdef");
  EXPECT_EQ(DeleteSubstring("abcdef", 2, 0), "abcdef");
  EXPECT_EQ(DeleteSubstring("abcdef", 2, -5), "abcdef");
  EXPECT_EQ(DeleteSubstring("", 1, 1), "");
  EXPECT_EQ(InsertSubstring("abc", 1, "X"), "Xabc");
  EXPECT_EQ(InsertSubstring("abc", 2, "X"), "aXbc");
  EXPECT_EQ(InsertSubstring("abc", 4, "X"), "abcX");
  EXPECT_EQ(InsertSubstring("abc", 99, "X"), "abcX");
  EXPECT_EQ(InsertSubstring("abc", -3, "X"), "Xabc");
  EXPECT_EQ(InsertSubstring("", 1, "X"), "X");
}

// Test value source: a case-insensitive key lookup that returns an empty string when the key is
// absent.
class MapValues : public LXValueSource {
 public:
  std::string Lookup(std::string_view key) const override {
    for (const auto& [k, v] : values)
      if (SameTextNoCase(k, key)) return v;
    return {};
  }
  std::map<std::string, std::string> values;
};

// Resolution succeeds only for an LX pattern whose key yields a non-empty value, so a stored empty
// value reads as not found.
TEST(ResolveLXPattern, LooksTheKeyUp) {
  MapValues db;
  db.values["Temp"] = "21.5";
  db.values["Empty"] = "";
  std::string value;
  EXPECT_TRUE(ResolveLXPattern(CompilePattern("\\LX temp;"), db, value));
  EXPECT_EQ(value, "21.5");
  EXPECT_FALSE(ResolveLXPattern(CompilePattern("\\LX Press;"), db, value));
  EXPECT_FALSE(ResolveLXPattern(CompilePattern("\\LX Empty;"), db, value));
  EXPECT_FALSE(ResolveLXPattern(CompilePattern("Temp"), db, value));
}

}  // namespace
}  // namespace quorin
