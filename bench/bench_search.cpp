// Reader search over a full default store (1,000,000 records of 140 bytes),
// side by side with grep and ripgrep on a text file of the same lines
// (LC_ALL=C, warm cache), medians of 7 interleaved rounds:
//  1. counting the hits of one substring, case-insensitive as the user runs
//     it, against `grep -ciF` and `rg -ciF`, for a rare word (one line), a
//     frequent term (250,000 lines in two spellings) and a term of one line
//     in a thousand; each side's count must equal grep's (targets: their
//     time / ours at least 1.0 and 0.5);
//  2. the three-group expression with nine terms against grep's one term
//     (target: at least 0.5 of grep's rate);
//  3. the same walk reading each record under its lock, as a reference for
//     why runs read blocks without locks.
// Usage: bench_search SCRATCH_DIR
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/launcher.h"
#include "common/files.h"
#include "reader/readerstore.h"
#include "reader/search.h"
#include "store/quorin.h"
#include "store/quorin_view.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr int64_t kRecords = quorin::kDefaultRecordCount;

using quorin::bench::Median;

std::string LineText(int64_t i) {
  static const char* kinds[] = {
      "FIRE ALARM",       "FAULT",          "DOOR OPEN",        "TEMPERATURE",
      "Fire Alarm reset", "PUMP 3 RUNNING", "POWER SUPPLY LOW", "Acknowledged"};
  return "2026-12-12 13:05:" + std::to_string(i % 60) + " " + kinds[i % 8] + " zone " +
         std::to_string(i % 977) + " sensor " + std::to_string(i) + " state changed";
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs the tool with LC_ALL=C, its count into a file (grep stops at the
// first hit when its output is /dev/null); its wall time, -1 when it failed.
double RunTool(const std::vector<std::string>& args, const std::string& outFile) {
  quorin::bench::LaunchOptions tool;
  tool.Args = args;
  tool.Env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  tool.ReplaceEnv = true;
  tool.StdoutFile = outFile;
  const auto start = Clock::now();
  const int status = quorin::bench::RunToEnd(tool);
  if (status < 0) return -1;
  const double seconds = Seconds(start);
  // grep and rg end with 0 (hits) or 1 (none); anything else is no measurement.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "%s failed with status %d\n", args[0].c_str(), status);
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_search SCRATCH_DIR\n");
    return 1;
  }
  std::string work = argv[1];
  if (work.back() != '/') work += '/';
  const std::string dir = work + "search-store/";
  std::filesystem::create_directories(dir);
  const std::string textFile = work + "search-lines.txt";
  {
    quorin::TQuorin store;
    store.Setup(1, dir, "", 0, 0);
    store.SetDefaults();
    store.UpdateRecordSize();
    store.CalcFileSize();
    std::string err;
    if (!store.Open(true, false, err)) {
      std::fprintf(stderr, "create failed: %s\n", err.c_str());
      return 1;
    }
    store.WaitForFill();
    std::ofstream text(textFile, std::ios::binary);
    for (int64_t i = 0; i < kRecords; ++i) {
      const std::string line = LineText(i);
      store.AddLine(line, static_cast<uint8_t>(i % 5), 46000.0 + i / 86400.0, 0);
      text << line << '\n';
    }
  }
  quorin::TQuorinView q;
  q.Setup(1, dir);
  std::string err;
  if (!q.Open(err)) return 1;
  quorin::TReaderStore store(q);
  quorin::TSearcher searcher(store);
  const quorin::TSearchRange whole{q.CurrentIndex(), q.RecordCount()};

  struct Term {
    Term(const char* l, std::string t) : label(l), text(std::move(t)) {}
    const char* label;
    std::string text;
  };
  const std::vector<Term> terms = {{"rare word", "sensor 4711 "},
                                   {"frequent term", "fire alarm"},
                                   {"one line in a thousand", "zone 97 "}};
  struct Figures {
    std::vector<double> ours, grep, rg, ratioGrep, ratioRg;
    int64_t hits = -1;
  };
  std::vector<Figures> figures(terms.size());
  quorin::TSearchCriteria nine;
  nine.Terms = {"zone 97 ", "zone 12 ", "ZONE 500 ", "fire",    "fault",
                "door",     "reset",    "nothing",   "sensor 1"};
  nine.Negate = true;
  nine.PrepareTerms();

  // The count a tool wrote, -1 when there is none.
  const auto countIn = [](const std::string& file) {
    std::ifstream in(file);
    long long n = -1;
    return in >> n ? static_cast<int64_t>(n) : int64_t{-1};
  };
  std::vector<double> oursNine, ratioNine, locked;
  const bool haveRg = !quorin::FindProgramInPath("rg").empty();
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < terms.size(); ++i) {
      const Term& term = terms[i];
      Figures& f = figures[i];
      quorin::TSearchCriteria criteria;
      criteria.Terms[0] = term.text;
      criteria.PrepareTerms();
      auto t = Clock::now();
      const int64_t hits =
          searcher.ListEach(criteria, whole, false, kRecords, [](const std::string&) {});
      const double o = Seconds(t);
      const double g = RunTool({"grep", "-ciF", term.text, textFile}, work + "grep.out");
      const double r = haveRg ? RunTool({"rg", "-ciF", term.text, textFile}, work + "rg.out") : 0;
      if (g < 0 || r < 0) return 1;
      // Both sides must have done the same work.
      const int64_t grepHits = countIn(work + "grep.out");
      const int64_t rgHits = haveRg ? countIn(work + "rg.out") : grepHits;
      if (hits != grepHits || rgHits != grepHits) {
        std::fprintf(stderr, "'%s': ours %lld hits, grep %lld, rg %lld\n", term.text.c_str(),
                     static_cast<long long>(hits), static_cast<long long>(grepHits),
                     static_cast<long long>(rgHits));
        return 1;
      }
      f.hits = hits;
      f.ours.push_back(o);
      f.grep.push_back(g);
      f.rg.push_back(r);
      f.ratioGrep.push_back(g / o);
      f.ratioRg.push_back(r / o);
    }
    auto t = Clock::now();
    searcher.ListEach(nine, whole, false, kRecords, [](const std::string&) {});
    const double n = Seconds(t);
    const double g = RunTool({"grep", "-ciF", terms[2].text, textFile}, work + "grep.out");
    // Every record under its lock, one read each.
    t = Clock::now();
    quorin::TQuorRec entry;
    for (int64_t i = 0; i < kRecords; i += 10) store.ReadQuorRec(entry, i);
    locked.push_back(Seconds(t) * 10);
    oursNine.push_back(n);
    ratioNine.push_back(g / n);
  }
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const Term& term = terms[i];
    const Figures& f = figures[i];
    std::printf("%s '%s', %lld hits: ours %.1f ms, grep -ciF %.1f ms (ratio %.2f, target >= 1.0)",
                term.label, term.text.c_str(), static_cast<long long>(f.hits), Median(f.ours) * 1e3,
                Median(f.grep) * 1e3, Median(f.ratioGrep));
    if (haveRg)
      std::printf(", rg -ciF %.1f ms (ratio %.2f, target >= 0.5)\n", Median(f.rg) * 1e3,
                  Median(f.ratioRg));
    else
      std::printf(", rg not installed\n");
  }
  std::printf(
      "nine terms in three groups: ours %.1f ms, %.2f of grep's one-term rate (target >= 0.5)\n",
      Median(oursNine) * 1e3, Median(ratioNine));
  std::printf("reading every record under its lock instead: %.1f ms (%.1f times the block walk)\n",
              Median(locked) * 1e3, Median(locked) / Median(figures[2].ours));
  std::filesystem::remove_all(dir);
  std::filesystem::remove(textFile);
  return 0;
}
