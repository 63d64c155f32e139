// Any server bytes, fed whole and then one byte at a time: the dialogue
// never crashes and reaches the same outcome and output both ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay/smtpdialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quorin::TSmtpDialogue whole, pieces;
  whole.Start("a@b", "c@d", {"Subject: x", "", ".dot", "body"});
  pieces.Start("a@b", "c@d", {"Subject: x", "", ".dot", "body"});
  std::string outWhole, outPieces;
  const auto a = whole.Feed(bytes, outWhole);
  auto b = pieces.Outcome();
  for (size_t i = 0; i < size; ++i) b = pieces.Feed(bytes.substr(i, 1), outPieces);
  if (a != b || outWhole != outPieces) std::abort();
  return 0;
}
