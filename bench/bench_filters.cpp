// Lines per second through the filter groups as the intake drives them:
// fresh groups for four ports (default filters in every group, none
// configured), each line stamped with the real clock and run through
// PreFilters, its port's group and PostFilters; beside it the same groups
// with no filter in them. Medians of 5 interleaved rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/launcher.h"
#include "common/line.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/filtersgrp.h"
#include "writer/filters/tests/standin_filters.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPorts = 4;
constexpr double kTarget = 200000.0;

constexpr int kRounds = 5;
constexpr auto kRoundTime = std::chrono::milliseconds(300);

using quorin::bench::Median;

// Fresh groups for the ports from the registry's defaults, and the lines
// they are fed.
struct TBench {
  explicit TBench(const quorin::TFilterRegistry& registry)
      : groups(quorin::SystemClock(), &registry) {
    groups.EnsureDefaults(kPorts);
    filtersPerLine =
        groups.PreFilters->Count() + groups.FindPortGroup(0)->Count() + groups.PostFilters->Count();
    for (int i = 0; i < 64; ++i)
      texts.push_back("2026-12-12 13:05:" + std::to_string(10 + i % 50) + " ZONE 12 DETECTOR 0" +
                      std::to_string(i) + " FIRE ALARM ACTIVATED  BUILDING A FLOOR 3 ROOM 314");
  }

  // One round: lines per second for a while.
  double Round() {
    long lines = 0;
    long kept = 0;
    quorin::TQuorLine line;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < kRoundTime) {
      for (int k = 0; k < 1000; ++k, ++lines) {
        line.Text = texts[static_cast<size_t>(lines & 63)];
        if (groups.ProcessLine(quorin::TChannelIndex{static_cast<int>(lines % kPorts)},
                               quorin::TPortNumber{0}, line))
          ++kept;
      }
      elapsed = Clock::now() - start;
    }
    if (kept != lines) std::fprintf(stderr, "lines were lost: %ld of %ld\n", lines - kept, lines);
    return static_cast<double>(lines) / std::chrono::duration<double>(elapsed).count();
  }

  quorin::TFiltersGrp groups;
  int filtersPerLine = 0;
  std::vector<std::string> texts;
};

}  // namespace

int main(int, char**) {
  // The groups with no filter in them: stamping and the walk of the chains.
  quorin::TFilterRegistry bare;
  bare.RegisterAllFilters();
  // Every default line filter stands in as a filter that lets each line
  // pass, so the chains carry their full default length and the figure is
  // the framework's own cost per filter.
  quorin::TFilterRegistry full;
  full.RegisterAllFilters();
  quorin::testing::PlugLineFilterStandIns(full);

  TBench empty(bare);
  TBench chains(full);
  std::vector<double> emptyRates, chainRates;
  for (int round = 0; round < kRounds; ++round) {
    emptyRates.push_back(empty.Round());
    chainRates.push_back(chains.Round());
  }
  const double rate = Median(chainRates);
  std::printf(
      "Filter groups, %d ports, medians of %d interleaved rounds: %d filters per line %.0f "
      "lines/s (target >= %.0f lines/s, ratio %.2f); %d filters per line (the baseline) %.0f "
      "lines/s\n",
      kPorts, kRounds, chains.filtersPerLine, rate, kTarget, rate / kTarget, empty.filtersPerLine,
      Median(emptyRates));
  return 0;
}
