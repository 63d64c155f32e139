// Lines per second through one chain holding one configured filter of each
// kind built here (exclude and replace characters, format string, mark port,
// insert time, colour mark, replace words, extract time, exclude port),
// against the same chain with every filter switched off, measured in
// interleaved rounds on the same lines. Prints the medians of 7 rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/launcher.h"
#include "writer/filters/filters.h"
#include "writer/linefilters/charfilters.h"
#include "writer/linefilters/extracttime.h"
#include "writer/linefilters/markfilters.h"
#include "writer/linefilters/replaceword.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr double kTarget = 200000.0;
constexpr int kRounds = 7;

// Reports each clock set as done and changes nothing, so no run of the chain can alter the
// machine's clock.
struct NoClockSetter : quorin::TClockSetter {
  bool SetLocalDateTime(quorin::TDateTime, std::string&) override { return true; }
};

// Builds the same nine filters in the same order every time it is called, so the configured chain
// and the switched-off chain hold identical filters and differ only in their Enabled flags.
void FillChain(quorin::TFilters& chain, const quorin::TLineFilterServices& s) {
  auto exclude = std::make_unique<quorin::TExcludeCharFilter>(s);
  exclude->ExcludeSet = quorin::TExcludeCharFilter::ParseSetText("12;13;7");
  chain.Add(std::move(exclude));
  auto repl = std::make_unique<quorin::TReplaceCharFilter>(s);
  repl->AddPair('\t', ' ');
  repl->AddPair('_', '-');
  chain.Add(std::move(repl));
  auto fmt = std::make_unique<quorin::TFmtStrFilter>(s);
  fmt->FormatString = "++-";
  fmt->Normalise();
  chain.Add(std::move(fmt));
  auto mark = std::make_unique<quorin::TMarkPortFilter>(s);
  mark->Entries = {{"P1 ", 1}};
  chain.Add(std::move(mark));
  auto ins = std::make_unique<quorin::TInsertTimeFilter>(s);
  ins->Pos = 1;
  chain.Add(std::move(ins));
  auto color = std::make_unique<quorin::TColorMarkFilter>(s);
  color->ColorMarkingEnabled = true;
  color->ColorNoToMark = 4;
  chain.Add(std::move(color));
  auto words = std::make_unique<quorin::TReplaceWordFilter>(s);
  words->SetTables({{"FIRE ALARM", "Fire alarm"},
                    {"DETECTOR", "Det."},
                    {"BUILDING", "Bldg"},
                    {"ACTIVATED", "on"},
                    {"ZONE\\?;12", "Zone twelve"},
                    {"RESET", "Reset"},
                    {"FAULT", "Fault"},
                    {"FLOOR", "Fl."}});
  chain.Add(std::move(words));
  auto extract = std::make_unique<quorin::TExtractTimeFilter>(s);
  extract->DateFormat = "yyyy-mm-dd";
  extract->TimeFormat = "HH:mm:ss";
  extract->MinimumTimeDiff = 100000;  // never set: the match work alone is measured
  extract->Prepare();
  chain.Add(std::move(extract));
  chain.Add(std::make_unique<quorin::TExclPortFilter>(s));
}

// Runs the chain over the 64 texts in turn for at least 300 ms, reading the clock only once per
// 1000 lines so the clock's own cost stays small. The rate uses the measured elapsed time: for
// example, 1,000,000 lines in 0.31 s gives about 3.2 million lines/s. kept gains one for each line
// that leaves text behind.
double Round(quorin::TFilters& chain, const std::vector<std::string>& texts, long& kept) {
  long lines = 0;
  const auto start = SteadyClock::now();
  auto elapsed = SteadyClock::duration::zero();
  while (elapsed < std::chrono::milliseconds(300)) {
    for (int k = 0; k < 1000; ++k, ++lines) {
      // The colour number is reset before each line so that a value left by the previous line does
      // not carry over.
      chain.ColorNo = 0;
      // lines & 63 equals lines % 64 here because lines is never negative, so the 64 texts repeat
      // in order.
      chain.Process(0, 0, texts[static_cast<size_t>(lines & 63)]);
      if (!chain.Text.empty()) ++kept;
    }
    elapsed = SteadyClock::now() - start;
  }
  return static_cast<double>(lines) / std::chrono::duration<double>(elapsed).count();
}

using quorin::bench::Median;

}  // namespace

int main(int, char**) {
  NoClockSetter setter;
  quorin::TLineFilterServices services;
  services.ClockSetter = &setter;
  services.PortCount = [] { return 4; };
  quorin::TFilters configured, switchedOff;
  FillChain(configured, services);
  FillChain(switchedOff, services);
  // Every filter is switched off but stays in the chain, so this chain's rate is the walk over
  // nine filters with no filter work.
  for (int i = 0; i < switchedOff.Count(); ++i) switchedOff.Items(i)->Enabled = false;

  std::vector<std::string> texts;
  // Each text begins with a date and a time whose seconds run from 10 to 59, and carries a tab, an
  // underscore and the words the word table replaces.
  for (int i = 0; i < 64; ++i)
    texts.push_back("2026-12-12 13:05:" + std::to_string(10 + i % 50) + " ZONE 12 DETECTOR 0" +
                    std::to_string(i) + " FIRE ALARM ACTIVATED\tBUILDING A FLOOR 3 ROOM_314");

  std::vector<double> on, off;
  long kept = 0;
  // Rounds alternate between the two chains so both meet the same machine conditions.
  for (int r = 0; r < kRounds; ++r) {
    on.push_back(Round(configured, texts, kept));
    off.push_back(Round(switchedOff, texts, kept));
  }
  const double rate = Median(on);
  std::printf(
      "Line filters, one configured filter of each of %d kinds in one chain: %.0f lines/s "
      "(median of %d rounds; target >= %.0f lines/s, ratio %.2f); the same chain switched "
      "off: %.0f lines/s\n",
      configured.Count(), rate, kRounds, kTarget, rate / kTarget, Median(off));
  // This is the configured chain's output for the last line of its last round.
  std::printf("Sample: %s\n", configured.Text.c_str());
  // kept is summed over both chains, so the run fails only if no line of either chain left any
  // text.
  return kept > 0 ? 0 : 1;
}
