// Any bytes as a name from outside: the plain name holds no "/", no NUL or
// control character, is never "." or "..", never hidden, and stays within
// its bound; a UTF-8 name stays UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "writer/ports/plainname.h"

using namespace quorin;

namespace {

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  for (std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{8}, kMaxPlainNameLength}) {
    const std::string plain = PlainFileName(name, bound);
    if (plain.size() > bound) std::abort();
    if (IsUtf8(name) && !IsUtf8(plain)) std::abort();
    if (plain == "." || plain == ".." || (!plain.empty() && plain[0] == '.')) std::abort();
    for (char c : plain)
      if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }
  std::string stem, ext;
  SplitExtension(name, stem, ext);
  if (stem + ext != name) std::abort();
  return 0;
}
