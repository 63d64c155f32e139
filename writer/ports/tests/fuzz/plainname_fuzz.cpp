// Any bytes as a name from outside: the plain name holds no "/", no NUL or
// control character, is never "." or "..", never hidden, and stays within
// its bound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "writer/ports/plainname.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  for (std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{8}, kMaxPlainNameLength}) {
    const std::string plain = PlainFileName(name, bound);
    if (plain.size() > bound) std::abort();
    if (plain == "." || plain == ".." || (!plain.empty() && plain[0] == '.')) std::abort();
    for (char c : plain)
      if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }
  std::string stem, ext;
  SplitExtension(name, stem, ext);
  if (stem + ext != name) std::abort();
  return 0;
}
