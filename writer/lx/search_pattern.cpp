#include "writer/lx/search_pattern.h"

#include <algorithm>
#include <array>

#include "common/convert.h"
#include "common/text.h"
#include "writer/lx/case_tables.h"

namespace quorin {
namespace {

using lx_detail::UpperTable;

void AppendPlain(char c, std::string& mask, std::string& chars) {
  mask += 'C';
  chars += UpperChar(c);
}

void AppendExact(char c, std::string& mask, std::string& chars) {
  mask += '=';
  chars += c;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextNoCase(text.substr(0, prefix.size()), prefix);
}

std::string From(std::string_view text, std::size_t oneBased) {
  return oneBased - 1 < text.size() ? std::string(text.substr(oneBased - 1)) : std::string();
}

}  // namespace

TCompiledPattern CompilePattern(std::string_view patternText) {
  TCompiledPattern p;
  std::string buffer;
  bool inEscape = false;
  for (char c : patternText) {
    if (inEscape) {
      if (c == ';') {
        CompilePatternEscape(buffer, p.Mask, p.Chars, p.Kind);
        buffer.clear();
        inEscape = false;
      } else {
        buffer += c;
      }
    } else if (c == '\\') {
      inEscape = true;
    } else {
      AppendPlain(c, p.Mask, p.Chars);
    }
  }
  if (inEscape) {
    AppendExact('\\', p.Mask, p.Chars);
    for (char c : buffer) AppendPlain(c, p.Mask, p.Chars);
  }
  return p;
}

void CompilePatternEscape(std::string_view e, std::string& mask, std::string& chars,
                          uint8_t& kind) {
  int32_t code = 0;
  if (ParseInt32(e, code) && code >= 1 && code <= 255) {
    AppendExact(static_cast<char>(code), mask, chars);
  } else if (SameTextNoCase(e, "ESC")) {
    AppendExact(27, mask, chars);
  } else if (e == "\\") {
    AppendExact('\\', mask, chars);
  } else if (e == "?") {
    mask += '?';
    chars += '?';
  } else if (StartsNoCase(e, "FILE")) {
    mask = From(e, 6);
    chars.clear();
    kind = pkOrFile;
  } else if (StartsNoCase(e, "ORFILE")) {
    mask = From(e, 8);
    chars.clear();
    kind = pkOrFile;
  } else if (StartsNoCase(e, "ANDFILE")) {
    mask = From(e, 9);
    chars.clear();
    kind = pkAndFile;
  } else if (StartsNoCase(e, "NORFILE")) {
    mask = From(e, 9);
    chars.clear();
    kind = pkNorFile;
  } else if (StartsNoCase(e, "NANDFILE")) {
    mask = From(e, 10);
    chars.clear();
    kind = pkNandFile;
  } else if (StartsNoCase(e, "LX")) {
    mask.clear();
    chars = From(e, 4);
    kind = pkLX;
  } else {
    for (char c : e) AppendExact(c, mask, chars);
  }
}

bool PatternCharMatches(char textChar, char maskLetter, char patternChar) {
  if (maskLetter == '=') return textChar == patternChar;
  if (maskLetter == 'C') return UpperTable()[static_cast<unsigned char>(textChar)] == patternChar;
  return true;
}

namespace {

// The pattern against the text from t on; the caller has checked that the
// whole mask lies inside the text.
inline bool MatchesHere(const char* t, std::string_view mask, std::string_view chars,
                        const std::array<char, 256>& upper) {
  for (std::size_t k = 0; k < mask.size(); ++k) {
    const char m = mask[k];
    if (m != '=' && m != 'C') continue;
    // A mask longer than its characters cannot match at the missing ones.
    if (k >= chars.size()) return false;
    const char c = m == 'C' ? upper[static_cast<unsigned char>(t[k])] : t[k];
    if (c != chars[k]) return false;
  }
  return true;
}

}  // namespace

bool MatchPatternAt(std::string_view text, std::string_view mask, std::string_view chars,
                    int64_t position) {
  // Written so that no sum can overflow, whatever position a caller passes.
  const auto room = static_cast<int64_t>(text.size()) - static_cast<int64_t>(mask.size());
  if (position < 1 || position - 1 > room) return false;
  return MatchesHere(text.data() + (position - 1), mask, chars, UpperTable());
}

namespace {

// For each upper-case character the characters that upper-case to it.
struct FoldClasses {
  std::array<std::array<unsigned char, 8>, 256> Members{};
  std::array<uint8_t, 256> Count{};
  FoldClasses() {
    const auto& upper = UpperTable();
    for (int c = 0; c < 256; ++c) {
      const auto u = static_cast<unsigned char>(upper[static_cast<size_t>(c)]);
      if (Count[u] < Members[u].size()) Members[u][Count[u]++] = static_cast<unsigned char>(c);
    }
  }
};

const FoldClasses& Folds() {
  static const FoldClasses folds;
  return folds;
}

// The bit-parallel search from start position p on (1-based): bit k of the
// state says that the first k+1 positions of the pattern (at most 64 of
// them) match the text ending here. Time linear in the text, whatever the
// pattern; the positions past the 64th are compared at each candidate.
template <class Word>
bool FindBitParallelIn(std::string_view text, std::string_view mask, std::string_view chars,
                       int64_t p, int64_t last, int64_t& position) {
  const size_t head = std::min<size_t>(mask.size(), sizeof(Word) * 8);
  Word table[256] = {};
  Word any = 0;
  const FoldClasses& folds = Folds();
  for (size_t k = 0; k < head; ++k) {
    const auto bit = static_cast<Word>(Word{1} << k);
    const char m = mask[k];
    if (m != '=' && m != 'C') {
      any |= bit;
      continue;
    }
    if (k >= chars.size()) return false;  // such a position never matches
    const auto c = static_cast<unsigned char>(chars[k]);
    if (m == '=') {
      table[c] |= bit;
    } else {
      for (uint8_t i = 0; i < folds.Count[c]; ++i) table[folds.Members[c][i]] |= bit;
    }
  }
  const auto done = static_cast<Word>(Word{1} << (head - 1));
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  Word state = 0;
  // The last text index a match of the head starting at or before last ends on.
  const int64_t end = last - 1 + static_cast<int64_t>(head) - 1;
  for (int64_t i = p - 1; i <= end; ++i) {
    state = static_cast<Word>(((state << 1) | 1) & (table[t[i]] | any));
    if (!(state & done)) continue;
    const int64_t start = i - static_cast<int64_t>(head) + 2;
    if (head == mask.size() || MatchesHere(text.data() + (start - 1), mask, chars, UpperTable())) {
      position = start;
      return true;
    }
  }
  return false;
}

// The narrowest state word that holds the pattern keeps the table small.
[[gnu::noinline]] bool FindBitParallel(std::string_view text, std::string_view mask,
                                       std::string_view chars, int64_t p, int64_t last,
                                       int64_t& position) {
  if (mask.size() <= 16) return FindBitParallelIn<uint16_t>(text, mask, chars, p, last, position);
  if (mask.size() <= 32) return FindBitParallelIn<uint32_t>(text, mask, chars, p, last, position);
  return FindBitParallelIn<uint64_t>(text, mask, chars, p, last, position);
}

}  // namespace

bool FindPattern(std::string_view text, std::string_view mask, std::string_view chars,
                 int64_t fromPos, int64_t toPos, int64_t& position) {
  if (fromPos < 1) fromPos = 1;
  if (toPos < fromPos) toPos = fromPos;
  const auto textLen = static_cast<int64_t>(text.size());
  const auto maskLen = static_cast<int64_t>(mask.size());
  // Starts past this one leave too few characters for the whole pattern.
  const int64_t last = std::min({toPos, textLen, textLen - maskLen + 1});
  const auto& upper = UpperTable();
  if (maskLen == 0) {
    if (fromPos > last) return false;
    position = fromPos;
    return true;
  }
  // The first position filters most starts without entering the full
  // compare. Where many starts pass it (a line of dashes searched for
  // dashes), the search goes on bit-parallel, so no line costs more than a
  // few hundred steps.
  const char m0 = mask[0];
  const bool exact0 = m0 == '=';
  const bool fold0 = m0 == 'C';
  const char c0 = chars.empty() ? 0 : chars[0];
  if ((exact0 || fold0) && chars.empty()) return false;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto u0 = static_cast<unsigned char>(c0);
  int budget = 16;
  int64_t p = fromPos;
  while (p <= last) {
    // Skip the starts whose first character differs.
    if (exact0) {
      while (p <= last && t[p - 1] != u0) ++p;
    } else if (fold0) {
      while (p <= last && upper[t[p - 1]] != c0) ++p;
    }
    if (p > last) break;
    if (--budget < 0) return FindBitParallel(text, mask, chars, p, last, position);
    if (MatchesHere(text.data() + (p - 1), mask, chars, upper)) {
      position = p;
      return true;
    }
    ++p;
  }
  return false;
}

std::string DeleteSubstring(std::string_view s, int64_t position, int64_t count) {
  const auto len = static_cast<int64_t>(s.size());
  if (position < 1 || position > len || count <= 0) return std::string(s);
  const int64_t end = count > len - position + 1 ? len + 1 : position + count;
  std::string out(s.substr(0, static_cast<std::size_t>(position - 1)));
  out += s.substr(static_cast<std::size_t>(end - 1));
  return out;
}

std::string InsertSubstring(std::string_view s, int64_t position, std::string_view t) {
  const auto len = static_cast<int64_t>(s.size());
  position = std::clamp<int64_t>(position, 1, len + 1);
  std::string out(s.substr(0, static_cast<std::size_t>(position - 1)));
  out += t;
  out += s.substr(static_cast<std::size_t>(position - 1));
  return out;
}

bool ResolveLXPattern(const TCompiledPattern& pattern, const LXValueSource& values,
                      std::string& value) {
  if (pattern.Kind != pkLX) return false;
  value = values.Lookup(pattern.Chars);
  return !value.empty();
}

}  // namespace quorin
