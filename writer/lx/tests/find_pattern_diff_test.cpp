// FindPattern against the plain sliding comparison, over random lines and
// patterns (bytes 128-255, escapes and wildcards included) and over the
// lines where nearly every start almost matches.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "writer/lx/search_pattern.h"

namespace quorin {
namespace {

// Checks FindPattern against PlainFind, a reference search that tries MatchPatternAt at each start
// from the clamped from up to to or the text's end and takes the first hit. Check asserts that
// both agree on whether there is a match and where it is. PlainFind raises from to 1 and lifts to
// up to from, so from 0 and to -3 try only position 1. The tests feed it random patterns and
// texts, and dash lines where nearly every start fails late.
bool PlainFind(const std::string& text, const std::string& mask, const std::string& chars,
               int64_t from, int64_t to, int64_t& position) {
  if (from < 1) from = 1;
  if (to < from) to = from;
  for (int64_t p = from; p <= to && p <= static_cast<int64_t>(text.size()); ++p) {
    if (MatchPatternAt(text, mask, chars, p)) {
      position = p;
      return true;
    }
  }
  return false;
}

void Check(const std::string& text, const TCompiledPattern& p, int64_t from, int64_t to) {
  int64_t fast = -7, plain = -7;
  const bool f = FindPattern(text, p.Mask, p.Chars, from, to, fast);
  const bool q = PlainFind(text, p.Mask, p.Chars, from, to, plain);
  ASSERT_EQ(f, q) << "text [" << text << "] mask [" << p.Mask << "] from " << from << " to " << to;
  // Positions are compared only after a success; what a failed search leaves in its out parameter
  // is not checked.
  if (f) {
    ASSERT_EQ(fast, plain) << "text [" << text << "] mask [" << p.Mask << "]";
  }
}

TEST(FindPatternDifferential, AgreesWithThePlainComparison) {
  std::mt19937 rng(4711);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string alphabet = "-aAbB \xe4\xc4\xff\x9f\\;?x";
  auto randomText = [&](int maxLen, const std::string& letters) {
    std::string s;
    // Length is 0 to maxLen, and about one character in twelve is a random byte 128-255 instead of
    // one of letters.
    const int len = pick(maxLen + 1);
    for (int i = 0; i < len; ++i)
      s += pick(12) == 0 ? static_cast<char>(128 + pick(128))
                         : letters[static_cast<size_t>(pick(static_cast<int>(letters.size())))];
    return s;
  };
  // The last entry is a lone backslash, an escape that never reaches a closing semicolon.
  const char* escapes[] = {"\\?;", "\\45;", "\\esc;", "\\\\;", "\\aB;", "\\$ff;", "\\"};
  for (int i = 0; i < 20000; ++i) {
    // Narrow alphabets make long runs of near matches.
    const std::string letters = pick(2) ? alphabet : alphabet.substr(0, 1 + pick(3));
    std::string pattern;
    // There are 1 to 4 parts, each one an escape one time in four; otherwise it is random text of
    // up to 12 characters, or up to 80 one time in five.
    const int parts = 1 + pick(4);
    for (int k = 0; k < parts; ++k)
      pattern += pick(4) == 0 ? escapes[pick(7)] : randomText(pick(5) ? 12 : 80, letters);
    const TCompiledPattern p = CompilePattern(pattern);
    const std::string text = randomText(pick(3) ? 300 : 20, letters);
    // Mostly from 0 and to 255; one time in five, from falls in -5..34 or to in 0..299, which
    // tests the clamping at both ends.
    const int64_t from = pick(5) == 0 ? pick(40) - 5 : 0;
    const int64_t to = pick(5) == 0 ? pick(300) : 255;
    Check(text, p, from, to);
  }
}

TEST(FindPatternDifferential, NearMatchesEverywhere) {
  const std::string dashes(255, '-');
  for (const char* pattern :
       {"---------X", "-----X----", "X---------", "---------\\?;", "-\\?;-\\?;-\\?;-\\?;-X",
        "----------", "-------------------------------------------------------------------X"}) {
    SCOPED_TRACE(pattern);
    const TCompiledPattern p = CompilePattern(pattern);
    // The X sits at position 201 or 256, or as a lower-case x at 121.
    for (const std::string& line : {dashes, dashes.substr(0, 200) + "X", dashes + "X",
                                    dashes.substr(0, 120) + "x" + dashes.substr(0, 120)})
      for (int64_t from : {0, 1, 100, 250})
        for (int64_t to : {1, 120, 255, 400}) Check(line, p, from, to);
  }
}

}  // namespace
}  // namespace quorin
