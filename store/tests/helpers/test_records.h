// Lines whose content proves itself: the text carries its sequence number,
// a payload whose length varies, and a checksum over both; ColorNo, Bits and
// the date-time are derived from the number too. A record mixed from two
// writes fails the check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "common/line.h"

namespace quorin::testing {

inline uint32_t Fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Fits a text length of 40 and more.
inline TQuorLine TestLine(int64_t seq) {
  std::string body = "L" + std::to_string(seq) + " " + std::string(seq % 17, char('a' + seq % 26));
  char sum[16];
  std::snprintf(sum, sizeof sum, " #%08x", Fnv1a(body));
  TQuorLine line;
  line.Text = body + sum;
  line.DateTime = 40000.0 + static_cast<double>(seq);
  line.ColorNo = static_cast<uint8_t>(seq % 251);
  line.Blink = static_cast<uint8_t>(seq & 1);
  return line;
}

// The sequence number of a record written from TestLine, or none when any
// part of it does not match.
inline std::optional<int64_t> CheckTestLine(const std::string& text, double dateTime,
                                            uint8_t colorNo, uint8_t bits) {
  const std::size_t hash = text.rfind(" #");
  if (text.empty() || text[0] != 'L' || hash == std::string::npos) return std::nullopt;
  long long parsed = 0;
  if (std::sscanf(text.c_str() + 1, "%lld", &parsed) != 1) return std::nullopt;
  const int64_t seq = parsed;
  const TQuorLine expected = TestLine(seq);
  if (expected.Text != text || expected.DateTime != dateTime || expected.ColorNo != colorNo ||
      expected.Blink != bits)
    return std::nullopt;
  return seq;
}

}  // namespace quorin::testing
