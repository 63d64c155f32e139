// Any bytes through a port's receive path. Byte 0 and 1 are the CR and LF
// codes, byte 2 the block size, byte 3 the dump flags, the rest the data.
// Line assembly delivers every byte that is neither NUL nor an end-of-line
// code, in order, in non-empty lines of at most 4096 characters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "writer/ports/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorin;
  if (size < 4) return 0;
  const unsigned char cr = data[0], lf = data[1];
  const std::size_t block = 1 + data[2] * 37u;
  const unsigned char flags = data[3];
  const std::string input(reinterpret_cast<const char*>(data) + 4, size - 4);

  TSerIUnavailable port(TPortContext{}, "fuzz");
  port.CRChar = cr;
  port.LFChar = lf;
  port.DebugEnabled = (flags & 1) != 0;
  port.DumpChar = (flags & 2) != 0;
  port.DumpDec = (flags & 4) != 0;
  port.DumpHex = (flags & 8) != 0;
  port.ModBusMode = (flags & 16) != 0;
  port.ModBusReg32 = (flags & 32) != 0;
  port.DebugGapMs = flags >> 6;
  std::string joined;
  port.OnLineStr = [&](TSerI*, int32_t, bool, const std::string& line, int32_t len) {
    if (line.empty() || line.size() > 4096 || static_cast<std::size_t>(len) != line.size())
      std::abort();
    joined += line;
  };
  for (std::size_t at = 0; at < input.size(); at += block) {
    const std::string part = input.substr(at, block);
    port.DataReceived(&port, 1, true, part.data(), static_cast<int32_t>(part.size()));
  }
  const unsigned char end = cr != 0 ? cr : lf;
  if (port.DebugEnabled.load() || end == 0) return 0;
  // Twice: after a NUL with CR code 0, a lone LF would pair with it.
  const char ends[2] = {static_cast<char>(end), static_cast<char>(end)};
  port.DataReceived(&port, 1, true, ends, 2);

  std::string expected;
  for (const char c : input) {
    const auto u = static_cast<unsigned char>(c);
    if (u != 0 && u != cr && u != lf) expected += c;
  }
  if (joined != expected) {
    std::fprintf(stderr, "line assembly lost or changed bytes\n");
    std::abort();
  }
  return 0;
}
