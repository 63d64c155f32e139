// Reader search over a full default store (1,000,000 records of 140 bytes),
// side by side with grep and ripgrep on a text file of the same lines
// (LC_ALL=C, warm cache), medians of 7 interleaved rounds:
//  1. counting the hits of one substring, case-insensitive as the user runs
//     it, against `grep -ciF` and `rg -ciF` (targets: their time / ours at
//     least 1.0 and 0.5);
//  2. the three-group expression with nine terms against grep's one term
//     (target: at least 0.5 of grep's rate);
//  3. the same walk reading each record under its lock, as a reference for
//     why runs read blocks without locks.
// Usage: bench_search SCRATCH_DIR
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "reader/readerstore.h"
#include "reader/search.h"
#include "store/quorin.h"
#include "store/quorin_view.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr int64_t kRecords = quorin::kDefaultRecordCount;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string LineText(int64_t i) {
  static const char* kinds[] = {"FIRE ALARM", "FAULT",          "DOOR OPEN",        "TEMPERATURE",
                                "RESET",      "PUMP 3 RUNNING", "POWER SUPPLY LOW", "Acknowledged"};
  return "2026-12-12 13:05:" + std::to_string(i % 60) + " " + kinds[i % 8] + " zone " +
         std::to_string(i % 977) + " sensor " + std::to_string(i) + " state changed";
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs the tool with LC_ALL=C, its count into a file (grep stops at the
// first hit when its output is /dev/null); its wall time.
double RunTool(const std::vector<std::string>& args, const std::string& outFile) {
  std::vector<std::string> env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> a = args;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  const double seconds = Seconds(start);
  // grep and rg end with 0 (hits) or 1 (none); anything else is no measurement.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "%s failed with status %d\n", a[0].c_str(), status);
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

  quorin::TSearchCriteria one;
  one.Terms[0] = "zone 97 ";  // about one line in a thousand
  one.PrepareTerms();
  quorin::TSearchCriteria nine;
  nine.Terms = {"zone 97 ", "zone 12 ", "ZONE 500 ", "fire",    "fault",
                "door",     "reset",    "nothing",   "sensor 1"};
  nine.Negate = true;
  nine.PrepareTerms();

  std::vector<double> ours, oursNine, locked, grep, rg, ratioGrep, ratioRg, ratioNine;
  std::size_t hits = 0;
  const bool haveRg = !quorin::FindProgramInPath("rg").empty();
  for (int round = 0; round < kRounds; ++round) {
    auto t = Clock::now();
    hits = searcher.List(one, whole, false, kRecords, true).size();
    const double o = Seconds(t);
    t = Clock::now();
    searcher.List(nine, whole, false, kRecords, true);
    const double n = Seconds(t);
    const double g = RunTool({"grep", "-ciF", one.Terms[0], textFile}, work + "grep.out");
    const double r = haveRg ? RunTool({"rg", "-ciF", one.Terms[0], textFile}, work + "rg.out") : 0;
    // Every record under its lock, one read each.
    t = Clock::now();
    quorin::TQuorRec entry;
    for (int64_t i = 0; i < kRecords; i += 10) store.ReadQuorRec(entry, i);
    const double l = Seconds(t) * 10;
    ours.push_back(o);
    oursNine.push_back(n);
    grep.push_back(g);
    rg.push_back(r);
    locked.push_back(l);
    ratioGrep.push_back(g / o);
    ratioRg.push_back(r / o);
    ratioNine.push_back(g / n);
  }
  std::printf(
      "one substring, %zu hits: ours %.1f ms, grep -ciF %.1f ms (ratio %.2f, target >= 1.0)", hits,
      Median(ours) * 1e3, Median(grep) * 1e3, Median(ratioGrep));
  if (haveRg)
    std::printf(", rg -ciF %.1f ms (ratio %.2f, target >= 0.5)\n", Median(rg) * 1e3,
                Median(ratioRg));
  else
    std::printf(", rg not installed\n");
  std::printf(
      "nine terms in three groups: ours %.1f ms, %.2f of grep's one-term rate (target >= 0.5)\n",
      Median(oursNine) * 1e3, Median(ratioNine));
  std::printf("reading every record under its lock instead: %.1f ms (%.1f times the block walk)\n",
              Median(locked) * 1e3, Median(locked) / Median(ours));
  std::filesystem::remove_all(dir);
  std::filesystem::remove(textFile);
  return 0;
}
