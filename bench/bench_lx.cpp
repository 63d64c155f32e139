// Line Extractor and search-pattern speed: evaluations per second of a
// 10-sentence, 40-rule tree on 120-character lines, and the time of one
// FindPattern of a 10-character pattern over a 255-character line.
// Usage: bench_lx <scratch directory> (unused: everything runs in memory).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "writer/lx/lx_comp.h"
#include "writer/lx/lx_definition.h"
#include "writer/lx/search_pattern.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each sentence: a tag field (word 1, gated by a keyword) and a value
// field (keyword + offset, and a block span): four rules per sentence.
std::vector<std::string> Definition() {
  std::vector<std::string> d = {"object LXGroup: TLXGroup"};
  for (int s = 1; s <= 10; ++s) {
    const std::string n = std::to_string(s);
    const std::vector<std::string> part = {"  object S" + n + ": TLXSentence",
                                           "    Name = 'S" + n + "'",
                                           "    object Tag: TLXField",
                                           "      FieldType = lx_Tag",
                                           "      Name = 'Tag'",
                                           "      object W: TLXPosRuleWordNo",
                                           "        WordNo = 1",
                                           "      end",
                                           "      object B: TLXBoolRule1",
                                           "        Keyword = 'unit" + n + "'",
                                           "      end",
                                           "    end",
                                           "    object Val: TLXField",
                                           "      DataType = lx_Double",
                                           "      Name = 'Val'",
                                           "      object K: TLXPosRuleStr",
                                           "        Keyword = 'value='",
                                           "        Offset = 6",
                                           "      end",
                                           "      object C: TLXPosRuleBlock",
                                           "        BlockNo = 3",
                                           "        Separator = ';'",
                                           "      end",
                                           "    end",
                                           "  end"};
    d.insert(d.end(), part.begin(), part.end());
  }
  d.push_back("end");
  return d;
}

std::string Line120(int i) {
  std::string line = "PUMP" + std::to_string(i % 50) + " UNIT" + std::to_string(i % 12) +
                     " status; value=" + std::to_string(i % 1000) + ".5 bar; alarm level " +
                     std::to_string(i % 7) + "; ";
  while (line.size() < 120) line += "filler text ";
  line.resize(120);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  quorin::TLXComp comp;
  comp.SetDefinition(Definition());
  std::string err;
  if (!comp.Rebuild(err)) {
    std::fprintf(stderr, "definition: %s\n", err.c_str());
    return 1;
  }
  long results = 0;
  comp.OnResultFields = [&](const quorin::TLXFieldResults& r) {
    results += static_cast<long>(r.size());
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 64; ++i) lines.push_back(Line120(i));

  long evals = 0;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (elapsed < std::chrono::seconds(1)) {
    for (int k = 0; k < 1000; ++k) comp.ProcessLine(lines[static_cast<std::size_t>(evals++ & 63)]);
    elapsed = Clock::now() - start;
  }
  const double perSecond =
      static_cast<double>(evals) / std::chrono::duration<double>(elapsed).count();
  std::printf(
      "LX evaluation (10 sentences, 40 rules, 120-char lines): %.0f evaluations/s "
      "(target >= 100000/s, ratio %.2f; %ld results)\n",
      perSecond, perSecond / 100000.0, results);

  const quorin::TCompiledPattern pattern = quorin::CompilePattern("TEMP\\?;HIGH!");
  struct Case {
    const char* what;
    std::string line;
  } cases[] = {
      {"typical line, no match",
       [] {
         std::string l;
         while (l.size() < 255) l += "Station 12 pump running, pressure nominal. ";
         l.resize(255);
         return l;
       }()},
      {"match at the end", std::string(245, 'x') + "temp HIGH!"},
      {"adversarial (every start nearly matches)",
       [] {
         std::string l;
         while (l.size() < 255) l += "TEMP HIGH?";
         l.resize(255);
         return l;
       }()},
  };
  for (const Case& c : cases) {
    const int rounds = 1000000;
    long found = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      int64_t pos = 0;
      found += quorin::FindPattern(c.line, pattern.Mask, pattern.Chars, 0, 255, pos) ? pos : 0;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / rounds;
    std::printf(
        "FindPattern, 10-char pattern, 255-char line, %s: %.0f ns "
        "(target <= 1000 ns, ratio %.2f; %ld)\n",
        c.what, ns, ns / 1000.0, found);
  }
  return 0;
}
