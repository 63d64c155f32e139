// Action rules against a flood of lines: an action filter of 255 rules (two
// patterns each, seven of them with an OR file of 1,000 words) over
// 1,000,000 lines; SEC (the Simple Event Correlator) with 255 equivalent
// rules against ours on the same lines, in interleaved rounds, after a check
// that both find the same matches (every rule matches the same number of
// lines on both sides; the run fails when they differ); the plain sliding
// comparison of every rule as the baseline of the fast path; and the time
// of one FindPattern of a 10-character pattern over a 255-character line in
// the worst cases, against the plain sliding comparison.
// SEC takes about a millisecond a line here, so by default the comparison
// takes the first 20,000 of the lines on both sides; a third argument "all"
// compares over every line. Figures are medians of 5 rounds.
// Usage: bench_actions <scratch directory> [lines [all]]

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/launcher.h"
#include "writer/actions/actionfilter.h"
#include "writer/lx/search_pattern.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

using quorin::bench::Median;

const char* const kUnits[] = {"PUMP", "VALVE", "FAN", "DOOR", "BOILER", "TANK", "MOTOR", "LIFT"};
const char* const kStates[] = {"ALARM", "FAULT", "WARNING", "RESET", "NORMAL", "TRIP"};

std::string Tag(int i) {
  return "TG" + std::to_string(10000 + i);
}

// One rule: Search1 "<state> <unit><n>", Search2 "ZONE <n>" (Or or And);
// every 32nd rule's Search1 is an OR file of 1,000 tags instead.
// For SEC the tags' common prefix is written once ([Tt][Gg] and then the
// digits), the fastest equivalent Perl expression of a case-insensitive
// word list (a case-insensitive alternation of 1,000 words is ten times
// slower).
struct RuleSpec {
  std::string Search1, Search2;
  bool And;
  int File;  // -1: none, else the file number
};

std::vector<RuleSpec> Rules() {
  std::vector<RuleSpec> r;
  for (int n = 1; n <= 255; ++n) {
    RuleSpec s;
    s.And = n % 3 == 0;
    s.Search2 = "ZONE " + std::to_string(n % 40);
    if (n % 32 == 0) {
      s.File = n / 32;
    } else {
      s.File = -1;
      s.Search1 = std::string(kStates[n % 6]) + " " + kUnits[n % 8] + std::to_string(n % 30);
    }
    r.push_back(s);
  }
  return r;
}

std::vector<std::string> Lines(size_t count) {
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  lines.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string l = "2024-05-0" + std::to_string(1 + rng() % 9) +
                    " 12:" + std::to_string(10 + rng() % 50) + " " + kStates[rng() % 6] + " " +
                    kUnits[rng() % 8] + std::to_string(rng() % 30) + " ZONE " +
                    std::to_string(rng() % 60) + " station " + std::to_string(rng() % 500) +
                    (rng() % 4 == 0 ? " tag " + Tag(static_cast<int>(rng() % 12000)) : "") +
                    " operator acknowledged, pressure 4.2 bar";
    lines.push_back(l);
  }
  return lines;
}

std::string RegexQuote(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) out += '\\';
    out += c;
  }
  return out;
}

// SEC's rule file: the same rules as regular expressions, every rule tried
// on every line (continue=TakeNext). With report, each match writes the
// rule's number to standard output, for the check of the matches; the timed
// rounds do nothing on a match.
void WriteSecRules(const std::string& path, const std::vector<RuleSpec>& rules, bool report) {
  std::ofstream out(path);
  int number = 0;
  for (const RuleSpec& r : rules) {
    ++number;
    std::string s1;
    if (r.File >= 0) {
      s1 = "(?:[Tt][Gg](?:";
      for (int w = 0; w < 1000; ++w) {
        if (w) s1 += '|';
        s1 += Tag(r.File * 1000 + w).substr(2);
      }
      s1 += "))";
    } else {
      s1 = RegexQuote(r.Search1);
    }
    const std::string s2 = RegexQuote(r.Search2);
    const std::string pattern =
        r.And ? "(?i)^(?=.*" + s1 + ")(?=.*" + s2 + ")" : "(?i)(?:" + s1 + "|" + s2 + ")";
    out << "type=Single\nptype=RegExp\npattern=" << pattern << "\ndesc=rule\naction="
        << (report ? "write - " + std::to_string(number) : std::string("none"))
        << "\ncontinue=TakeNext\n\n";
  }
}

quorin::bench::LaunchOptions SecOptions(const std::string& dir, const std::string& conf) {
  quorin::bench::LaunchOptions sec;
  sec.Args = {"sec",      "--conf=" + conf, "--input=" + dir + "/sec-lines.txt",
              "--notail", "--nointevents",  "--quiet"};
  sec.StderrFile = "/dev/null";
  return sec;
}

// SEC's rate over the lines; -1 when it failed.
double RunSec(const std::string& dir, size_t lines) {
  const auto t0 = Clock::now();
  const int status = quorin::bench::RunToEnd(SecOptions(dir, dir + "/rules.sec"));
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!quorin::bench::ExitedWell(status)) return -1;
  return static_cast<double>(lines) / s;
}

// How many lines each rule matches, by SEC; empty when it failed.
std::map<int, long> SecMatches(const std::string& dir) {
  quorin::bench::LaunchOptions sec = SecOptions(dir, dir + "/report.sec");
  sec.StdoutFile = dir + "/sec-matches.txt";
  std::map<int, long> counts;
  if (!quorin::bench::ExitedWell(quorin::bench::RunToEnd(sec))) return counts;
  std::ifstream in(sec.StdoutFile);
  int rule = 0;
  while (in >> rule) ++counts[rule];
  return counts;
}

// The plain sliding comparison, as the baseline of FindPattern.
bool PlainFind(const std::string& text, const std::string& mask, const std::string& chars) {
  const size_t n = text.size(), m = mask.size();
  for (size_t p = 0; p < 255 && p + m <= n; ++p) {
    size_t k = 0;
    while (k < m && quorin::PatternCharMatches(text[p + k], mask[k], chars[k])) ++k;
    if (k == m) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_actions <scratch directory> [lines [all]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
  const size_t secCount =
      argc > 3 && std::string(argv[3]) == "all" ? count : std::min<size_t>(count, 20000);
  const std::vector<RuleSpec> specs = Rules();
  const std::vector<std::string> lines = Lines(count);

  for (int f = 0; f < 8; ++f) {
    std::ofstream words(dir + "/W" + std::to_string(f + 1) + ".TXT");
    for (int w = 0; w < 1000; ++w) words << Tag((f + 1) * 1000 + w) << "\r\n";
  }
  quorin::TActionContext context;
  context.DataDir = dir + "/";
  quorin::TActionFilter filter(context);
  for (int n = 1; n <= 255; ++n) {
    const RuleSpec& s = specs[static_cast<size_t>(n - 1)];
    quorin::TActionColor& r = *filter.EnsureRule(n);
    r.Search1 = s.File >= 0 ? "\\ORFILE W" + std::to_string(s.File) + ".TXT;" : s.Search1;
    r.Search2 = s.Search2;
    r.Operand = s.And ? quorin::opAnd : quorin::opOr;
  }
  filter.RebuildAll();
  {
    std::ofstream in(dir + "/sec-lines.txt");
    for (size_t i = 0; i < secCount; ++i) in << lines[i] << '\n';
  }
  WriteSecRules(dir + "/rules.sec", specs, false);
  WriteSecRules(dir + "/report.sec", specs, true);
  const std::vector<std::string> compared(lines.begin(),
                                          lines.begin() + static_cast<std::ptrdiff_t>(secCount));

  // Both sides must find the same: how many lines each rule matches, and
  // ours colours each line with its highest matching rule.
  std::map<int, long> ourMatches;
  long wrongColour = 0;
  for (const std::string& l : compared) {
    const auto matched = filter.MatchFast(l);
    int highest = 0;
    for (int n = 1; n <= quorin::TActionFilter::kMaxRules; ++n)
      if (matched.test(static_cast<size_t>(n))) {
        ++ourMatches[n];
        highest = n;
      }
    filter.Text = l;
    filter.ColorNo = 0;
    filter.Process(0, 0, l);
    wrongColour += filter.ColorNo != highest;
  }
  const std::map<int, long> secMatches = SecMatches(dir);
  if (secMatches.empty()) {
    std::printf("SEC could not be run (is the sec package installed?)\n");
    return 1;
  }
  long ourTotal = 0, secTotal = 0, rulesDiffering = 0;
  for (int n = 1; n <= quorin::TActionFilter::kMaxRules; ++n) {
    const long ours = ourMatches.count(n) ? ourMatches.at(n) : 0;
    const long theirs = secMatches.count(n) ? secMatches.at(n) : 0;
    ourTotal += ours;
    secTotal += theirs;
    if (ours != theirs) {
      if (rulesDiffering++ < 5)
        std::printf("rule %d matches %ld lines here, %ld in SEC\n", n, ours, theirs);
    }
  }
  std::printf(
      "Matches over the %zu compared lines: ours %ld, SEC %ld (rule by rule: %ld rules differ); "
      "lines coloured other than by their highest matching rule: %ld\n",
      secCount, ourTotal, secTotal, rulesDiffering, wrongColour);
  if (rulesDiffering != 0 || wrongColour != 0 || ourTotal == 0) {
    std::printf("FAILED: the two sides do not find the same matches\n");
    return 1;
  }

  // Ours over the compared lines, passed over often enough to time, and
  // SEC over the same lines, in interleaved rounds; ours over all lines.
  const size_t passes = std::max<size_t>(1, 200000 / secCount);
  std::vector<double> ours, oursCompared, sec;
  long matches = 0;
  const auto runOurs = [&](const std::vector<std::string>& over, size_t times) {
    const auto t0 = Clock::now();
    for (size_t k = 0; k < times; ++k)
      for (const std::string& l : over) {
        filter.Text = l;
        filter.ColorNo = 0;
        filter.Process(0, 0, l);
        matches += filter.ColorNo != 0;
      }
    return static_cast<double>(over.size() * times) /
           std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      oursCompared.push_back(runOurs(compared, passes));
      sec.push_back(RunSec(dir, secCount));
    } else {
      sec.push_back(RunSec(dir, secCount));
      oursCompared.push_back(runOurs(compared, passes));
    }
    ours.push_back(runOurs(lines, 1));
    if (sec.back() < 0) {
      std::printf("SEC failed\n");
      return 1;
    }
  }
  const double oursRate = Median(ours), comparedRate = Median(oursCompared), secRate = Median(sec);
  std::printf(
      "Action filter, 255 rules, %zu lines: %.0f lines/s (target >= 100000, ratio %.2f; "
      "%ld coloured lines over all rounds)\n",
      lines.size(), oursRate, oursRate / 100000.0, matches);
  std::printf(
      "Against SEC, 255 equivalent rules, the same %zu lines on both sides (the same matches): "
      "ours %.0f lines/s, SEC %.0f lines/s; ours / SEC = %.1f (target >= 5)\n",
      secCount, comparedRate, secRate, comparedRate / secRate);

  // The plain comparison of every rule on a slice of the lines.
  std::vector<double> plain;
  const size_t slice = std::min<size_t>(lines.size(), 20000);
  for (int round = 0; round < kRounds; ++round) {
    size_t hits = 0;
    const auto t0 = Clock::now();
    for (size_t i = 0; i < slice; ++i) hits += filter.MatchPlain(lines[i]).any();
    plain.push_back(static_cast<double>(slice) /
                    std::chrono::duration<double>(Clock::now() - t0).count());
    if (hits == slice + 1) std::printf(" ");
  }
  std::printf("Plain comparison of every rule (baseline): %.0f lines/s; fast path %.1f times it\n",
              Median(plain), oursRate / Median(plain));

  // FindPattern's worst cases: every start position almost matches.
  struct Case {
    const char* What;
    std::string Pattern, Line;
  } cases[] = {
      {"9 dashes and X over dashes", "---------X", std::string(255, '-')},
      {"dashes with X inside over dashes", "-----X----", std::string(255, '-')},
      {"X and 9 dashes over dashes", "X---------", std::string(255, '-')},
      {"wildcards and a letter over letters", "a\\?;a\\?;a\\?;a\\?;ab", std::string(255, 'a')},
      {"typical alarm line", "HIGH LEVEL", lines[0] + lines[1] + lines[2]},
  };
  for (Case& c : cases) {
    c.Line.resize(std::min<size_t>(c.Line.size(), 255));
    const quorin::TCompiledPattern p = quorin::CompilePattern(c.Pattern);
    std::vector<double> fast, base;
    long found = 0;
    const int calls = 200000;
    for (int round = 0; round < kRounds; ++round) {
      auto t0 = Clock::now();
      for (int i = 0; i < calls; ++i) {
        int64_t pos = 0;
        found += quorin::FindPattern(c.Line, p.Mask, p.Chars, 0, 255, pos);
      }
      fast.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls);
      t0 = Clock::now();
      for (int i = 0; i < calls; ++i) found += PlainFind(c.Line, p.Mask, p.Chars);
      base.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls);
    }
    std::printf(
        "FindPattern, %zu-char pattern, %zu-char line, %s: %.0f ns (target <= 1000 ns, "
        "ratio %.2f); plain comparison %.0f ns (%ld)\n",
        p.Mask.size(), c.Line.size(), c.What, Median(fast), Median(fast) / 1000.0, Median(base),
        found);
  }
  return 0;
}
