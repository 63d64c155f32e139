// Lines per second through the filter groups as the intake drives them:
// fresh groups for four ports (default filters in every group, none
// configured), each line stamped with the real clock and run through
// PreFilters, its port's group and PostFilters.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/line.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/filtersgrp.h"
#include "writer/filters/tests/standin_filters.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPorts = 4;
constexpr double kTarget = 200000.0;

double LinesPerSecond(const quorin::TFilterRegistry& registry, int& filtersPerLine) {
  quorin::TFiltersGrp groups(quorin::SystemClock(), &registry);
  groups.EnsureDefaults(kPorts);
  filtersPerLine =
      groups.PreFilters->Count() + groups.FindPortGroup(0)->Count() + groups.PostFilters->Count();

  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i)
    texts.push_back("2026-12-12 13:05:" + std::to_string(10 + i % 50) + " ZONE 12 DETECTOR 0" +
                    std::to_string(i) + " FIRE ALARM ACTIVATED  BUILDING A FLOOR 3 ROOM 314");

  long lines = 0;
  long kept = 0;
  quorin::TQuorLine line;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (elapsed < std::chrono::seconds(1)) {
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

void Report(const char* what, const quorin::TFilterRegistry& registry) {
  int filters = 0;
  const double rate = LinesPerSecond(registry, filters);
  std::printf(
      "Filter groups, %s (%d filters per line, %d ports): %.0f lines/s "
      "(target >= %.0f lines/s, ratio %.2f)\n",
      what, filters, kPorts, rate, kTarget, rate / kTarget);
}

}  // namespace

int main(int, char**) {
  quorin::TFilterRegistry built;
  built.RegisterAllFilters();
  Report("line filters built so far", built);

  // Line filters not built yet stand in as filters that let every line pass,
  // so the chains carry their full default length.
  quorin::TFilterRegistry full;
  full.RegisterAllFilters();
  quorin::testing::PlugLineFilterStandIns(full);
  Report("all eleven default filters", full);
  return 0;
}
