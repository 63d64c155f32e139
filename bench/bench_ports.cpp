// Line assembly throughput: device-like text (lines of 20 to 120 characters
// ended by CR LF) handed to a port in blocks of 8192 bytes, the most one
// poll reads, with a line handler that takes every line as the intake does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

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

  std::size_t bytes = 0;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  while (elapsed < std::chrono::seconds(1)) {
    for (std::size_t at = 0; at < text.size(); at += kBlock) {
      const std::size_t n = std::min<std::size_t>(kBlock, text.size() - at);
      port.DataReceived(&port, 1, true, text.data() + at, static_cast<int32_t>(n));
    }
    bytes += text.size();
    elapsed = Clock::now() - start;
  }
  const double mbs =
      static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
  std::printf(
      "Port line assembly (blocks of %d bytes, %ld lines, %zu characters): %.0f MB/s "
      "(target >= %.0f MB/s, ratio %.2f)\n",
      kBlock, lines, chars, mbs, kTargetMBs, mbs / kTargetMBs);
  return 0;
}
