// Any word file, as every kind of word-file search: loading never crashes,
// stays within the word limit, and the fast path agrees with the plain
// comparison.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "writer/actions/actionfilter.h"

// The directory is made once per process and reused by every input; if mkdtemp fails, the word
// file goes straight into /tmp/.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char name[] = "/tmp/quorin-wordfile-fuzz-XXXXXX";
    const char* made = ::mkdtemp(name);
    return made ? std::string(made) + "/" : std::string("/tmp/");
  }();
  {
    // The stream sits in its own block so it is closed and flushed before the rules read the file.
    std::ofstream out(dir + "W.TXT", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  quorin::TActionContext context;
  context.DataDir = dir;
  quorin::TActionFilter filter(context);
  const char* kinds[] = {"\\ORFILE W.TXT;", "\\ANDFILE W.TXT;", "\\NORFILE W.TXT;",
                         "\\NANDFILE W.TXT;"};
  // Rules 1 to 4 each take one word-file kind as Search1; Search2 alternates between "" and "a",
  // and the operand cycles through 0, 1 and 2, so the file is read under several operand
  // combinations.
  for (int n = 0; n < 4; ++n) {
    quorin::TActionColor& r = *filter.EnsureRule(n + 1);
    r.Search1 = kinds[n];
    r.Search2 = n % 2 ? "a" : "";
    r.Operand = static_cast<uint8_t>(n % 3);
  }
  // Rebuilding loads the word file into every rule, which is where the word limit is tested.
  filter.RebuildAll();
  for (int n = 1; n <= 4; ++n)
    if (filter.Rule(n)->WordCount > quorin::TWordBudget::kLimit) std::abort();
  // The input itself is used as a line, cut to at most 300 bytes.
  const std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 300));
  for (const std::string& line : {text, std::string("a b c"), std::string()})
    if (filter.MatchFast(line) != filter.MatchPlain(line)) std::abort();
  ::unlink((dir + "W.TXT").c_str());
  return 0;
}
