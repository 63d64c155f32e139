// Compiles arbitrary bytes as a search pattern and matches it against a
// line made of the same bytes; every text must compile and match safely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "writer/lx/search_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quorin::TCompiledPattern p = quorin::CompilePattern(text);
  if (p.Kind > quorin::pkLX) std::abort();
  if (p.Kind == quorin::pkPlain && p.Mask.size() != p.Chars.size()) std::abort();
  int64_t pos = 0;
  const std::string line = std::string(text) + std::string(text);
  if (quorin::FindPattern(line, p.Mask, p.Chars, 0, 255, pos) &&
      !quorin::MatchPatternAt(line, p.Mask, p.Chars, pos))
    std::abort();
  quorin::FindPattern(text, p.Mask, p.Chars, -5, 1 << 30, pos);
  const std::string cut = quorin::DeleteSubstring(line, static_cast<int64_t>(size % 7) - 1,
                                                  static_cast<int64_t>(size % 13) - 2);
  quorin::InsertSubstring(cut, static_cast<int64_t>(size % 11) - 3, text);
  return 0;
}
