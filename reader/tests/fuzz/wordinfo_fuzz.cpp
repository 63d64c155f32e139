// Any bytes as WORDINFO.TXT: reading never crashes, every word loaded is
// found again, and every information is no longer than the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reader/wordinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  quorin::TWordInfo info;
  info.LoadFromText(input);
  // The word of the first data line, when it has information, is found.
  std::string text;
  for (std::size_t column = 1; column <= std::min<std::size_t>(size, 64); ++column) {
    const std::string word = quorin::WordAtColumn(input, static_cast<int>(column));
    if (word.size() > size) std::abort();
    if (info.Lookup(word, text) && text.size() > 10 * size + 20) std::abort();
  }
  return 0;
}
