// Line assembly throughput: device-like text (lines of 20 to 120 characters
// ended by CR LF) handed to a port in blocks of 8192 bytes, the most one
// poll reads, with a line handler that takes every line as the intake does;
// beside it a plain line splitter on the same blocks. Medians of 5
// interleaved rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/launcher.h"
#include "writer/ports/config.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTargetMBs = 200.0;
constexpr int kBlock = 8192;

std::string SampleText(std::size_t size) {
  std::string text;
  unsigned seed = 12345;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t len = 20 + (seed >> 16) % 101;
    for (std::size_t i = 0; i < len; ++i)
      text += static_cast<char>(i % 9 == 8 ? ' ' : 'A' + (seed + i) % 26);
    text += "\r\n";
  }
  return text;
}

constexpr int kRounds = 5;
constexpr auto kRoundTime = std::chrono::milliseconds(300);

using quorin::bench::Median;

// MB/s of handing the text in blocks to take for a while.
template <typename Take>
double Round(const std::string& text, Take take) {
  std::size_t bytes = 0;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (elapsed < kRoundTime) {
    for (std::size_t at = 0; at < text.size(); at += kBlock)
      take(text.data() + at, std::min<std::size_t>(kBlock, text.size() - at));
    bytes += text.size();
    elapsed = Clock::now() - start;
  }
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main(int, char**) {
  const std::string text = SampleText(16u << 20);
  quorin::TSerIUnavailable port(quorin::TPortContext{}, "bench");
  long lines = 0;
  std::size_t chars = 0;
  port.OnLineStr = [&](quorin::TSerI*, int32_t, bool, const std::string& line, int32_t len) {
    ++lines;
    if (static_cast<std::size_t>(len) == line.size()) chars += line.size();
  };

  // The baseline: a plain splitter that cuts the same blocks at LF with
  // memchr and hands each line on as a string, carrying a part line over.
  long plainLines = 0;
  std::string pending;
  std::string plainLine;
  auto plain = [&](const char* data, std::size_t n) {
    const char* end = data + n;
    while (data < end) {
      const char* lf = static_cast<const char*>(std::memchr(data, '\n', end - data));
      if (!lf) {
        pending.append(data, end);
        return;
      }
      plainLine.assign(pending);
      plainLine.append(data, lf);
      pending.clear();
      if (!plainLine.empty() && plainLine.back() == '\r') plainLine.pop_back();
      plainLines += !plainLine.empty();
      data = lf + 1;
    }
  };

  std::vector<double> ours, baseline;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(Round(text, [&](const char* data, std::size_t n) {
      port.DataReceived(&port, 1, true, data, static_cast<int32_t>(n));
    }));
    baseline.push_back(Round(text, plain));
  }
  const double mbs = Median(ours);
  std::printf(
      "Port line assembly (blocks of %d bytes, %ld lines, %zu characters), medians of %d "
      "interleaved rounds: %.0f MB/s (target >= %.0f MB/s, ratio %.2f); a plain memchr line "
      "splitter on the same blocks %.0f MB/s (%ld lines)\n",
      kBlock, lines, chars, kRounds, mbs, kTargetMBs, mbs / kTargetMBs, Median(baseline),
      plainLines);
  return 0;
}
