// Line Extractor and search-pattern speed: evaluations per second of a
// 10-sentence, 40-rule tree on 120-character lines, and the time of one
// FindPattern of a 10-character pattern over a 255-character line. Then
// the Line Extractor filter storing into the line extraction database
// (10,000 distinct keys) against the extractor alone, and a database
// lookup among 999,999 keys against a plain hash map of the same keys,
// and Replace LX with 10,000 to 999,999 keys against the walk over every
// key, each as the median of interleaved rounds.
// Usage: bench_lx <scratch directory> (unused: everything runs in memory).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/launcher.h"
#include "common/text.h"
#include "writer/lx/filter/lxfilter.h"
#include "writer/lx/lx_comp.h"
#include "writer/lx/lx_database.h"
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

using quorin::bench::Median;

// Lines per second of body over the lines, for about a fifth of a second.
template <class Body>
double LinesPerSecond(const std::vector<std::string>& lines, Body body) {
  long n = 0;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (elapsed < std::chrono::milliseconds(200)) {
    for (int k = 0; k < 1000; ++k) body(lines[static_cast<std::size_t>(n++) % lines.size()]);
    elapsed = Clock::now() - start;
  }
  return static_cast<double>(n) / std::chrono::duration<double>(elapsed).count();
}

void BenchFilterAndDatabase() {
  // 10,000 distinct tags: the database grows to 10,000 keys, then updates.
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; ++i) {
    std::string line = Line120(i);
    line.replace(0, line.find(" status"),
                 "PUMP" + std::to_string(i) + " UNIT" + std::to_string(1 + i % 10));
    line.resize(120, ' ');
    lines.push_back(line);
  }
  quorin::TLXDatabase database;
  quorin::TLXFilter filter(database);
  filter.Extractor().SetDefinition(Definition());
  filter.Extractor().Rebuild();
  quorin::TLXComp alone;
  alone.SetDefinition(Definition());
  alone.Rebuild();
  long results = 0;
  alone.OnResultFields = [&](const quorin::TLXFieldResults& r) {
    results += static_cast<long>(r.size());
  };
  for (const std::string& l : lines) filter.Process(0, 0, l);  // fill once

  std::vector<double> withDb, extractorOnly;
  for (int round = 0; round < 7; ++round) {
    extractorOnly.push_back(
        LinesPerSecond(lines, [&](const std::string& l) { alone.ProcessLine(l); }));
    withDb.push_back(LinesPerSecond(lines, [&](const std::string& l) { filter.Process(0, 0, l); }));
  }
  const double f = Median(withDb);
  const double e = Median(extractorOnly);
  std::printf(
      "LX filter + database (%zu keys), median of 7 rounds: %.0f lines/s; extractor alone "
      "%.0f lines/s (database costs %.1f%%) (target >= 100000/s, ratio %.2f; %ld)\n",
      database.Count(), f, e, 100.0 * (e / f - 1.0), f / 100000.0, results);
}

void BenchLookup() {
  constexpr size_t kKeys = quorin::TLXDatabase::kMaxKeys;
  quorin::TLXDatabase database;
  std::unordered_map<std::string, std::string> plain;
  std::vector<std::string> probes;
  for (size_t i = 0; i < kKeys; ++i) {
    const std::string key = "Station" + std::to_string(i * 7919 % kKeys) + ".Temp";
    database.StoreValue(key, "21.5");
    plain.emplace(quorin::UpperCase(key), "21.5");
    if (i % 97 == 0) probes.push_back(quorin::UpperCase(key));  // looked up in another case
  }
  const int rounds = 2000000;
  auto time = [&](auto lookup) {
    size_t found = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i)
      found += lookup(probes[static_cast<size_t>(i) % probes.size()]);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / rounds;
    return found > 0 ? ns : -1.0;
  };
  std::vector<double> db, map;
  for (int round = 0; round < 7; ++round) {
    map.push_back(time([&](const std::string& k) { return plain.find(k)->second.size(); }));
    db.push_back(time([&](const std::string& k) { return database.Lookup(k).size(); }));
  }
  std::printf(
      "LX database lookup among %zu keys, letter case ignored, median of 7 rounds: %.0f ns; "
      "plain hash map of upper-cased keys: %.0f ns (target <= 1000 ns, ratio %.2f)\n",
      database.Count(), Median(db), Median(map), Median(db) / 1000.0);
}

// Replace LX over 120-character lines that hold three keys each, with the
// database at 10,000, 100,000 and 999,999 keys: the time per line through
// the index, flat in the database's size, against the walk over every key.
// Every line the walk did comes out the same both ways.
void BenchReplaceLX() {
  const size_t sizes[] = {10000, 100000, quorin::TLXDatabase::kMaxKeys};
  std::vector<std::unique_ptr<quorin::TLXDatabase>> databases;
  for (size_t size : sizes) {
    auto db = std::make_unique<quorin::TLXDatabase>();
    for (size_t i = 0; i < size; ++i)
      db->StoreValue("TAG" + std::to_string(i * 7919 % size), "v" + std::to_string(i));
    databases.push_back(std::move(db));
  }
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    // Keys below 10,000 are in every database.
    std::string line = "alarm tag" + std::to_string(i * 37 % 10000) + " zone " +
                       std::to_string(i % 9) + " level TAG" + std::to_string(i * 53 % 10000) +
                       " reset by Tag" + std::to_string(i * 11 % 10000) + ";";
    while (line.size() < 120) line += " filler text";
    line.resize(120);
    lines.push_back(line);
  }
  const size_t walkedLines[] = {40, 8, 2};  // the walk over every key is slow
  std::vector<double> fast[3], walk[3];
  size_t differing = 0, walkedTotal = 0, replaced = 0;
  for (int round = 0; round < 7; ++round) {
    for (size_t d = 0; d < 3; ++d) {
      const quorin::TLXDatabase& db = *databases[d];
      std::vector<std::string> out(lines.begin(), lines.end());
      auto t0 = Clock::now();
      for (std::string& l : out) db.ReplaceLX(l);
      fast[d].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                        static_cast<double>(out.size()));
      std::vector<std::string> walked(lines.begin(),
                                      lines.begin() + static_cast<std::ptrdiff_t>(walkedLines[d]));
      t0 = Clock::now();
      for (std::string& l : walked) db.ReplaceLXByWalk(l);
      walk[d].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                        static_cast<double>(walked.size()));
      for (size_t i = 0; i < walked.size(); ++i) {
        differing += walked[i] != out[i];
        replaced += walked[i] != lines[i];
      }
      walkedTotal += walked.size();
    }
  }
  std::printf("Replace LX per 120-char line with 3 keys, median of 7 interleaved rounds:\n");
  for (size_t d = 0; d < 3; ++d)
    std::printf("  %7zu keys: index %.2f us, walk over every key %.1f us (%.0fx)\n", sizes[d],
                Median(fast[d]), Median(walk[d]), Median(walk[d]) / Median(fast[d]));
  std::printf(
      "  99x the keys: index %.2fx the time, walk %.0fx (target: the index flat in the number of "
      "keys); %zu of %zu walked lines replaced, %zu differ\n",
      Median(fast[2]) / Median(fast[0]), Median(walk[2]) / Median(walk[0]), replaced, walkedTotal,
      differing);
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

  struct Case {
    const char* what;
    std::string line;
    const char* pattern = "TEMP\\?;HIGH!";
  } cases[] = {
      {"typical line, no match",
       [] {
         std::string l;
         while (l.size() < 255) l += "Station 12 pump running, pressure nominal. ";
         l.resize(255);
         return l;
       }()},
      {"match at the end", std::string(245, 'x') + "temp HIGH!"},
      // Every start matches all but the last position: a printout
      // separator searched for a separator that ends in X.
      {"adversarial (every start nearly matches)", std::string(255, '-'), "---------X"},
  };
  for (const Case& c : cases) {
    const quorin::TCompiledPattern pattern = quorin::CompilePattern(c.pattern);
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
  BenchFilterAndDatabase();
  BenchLookup();
  BenchReplaceLX();
  return 0;
}
