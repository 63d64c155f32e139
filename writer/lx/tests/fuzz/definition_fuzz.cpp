// Reads arbitrary bytes as a definition text, evaluates a line with the
// tree, and checks that writing, reading and writing again is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "writer/lx/lx_definition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = quorin::SplitLXDefinitionText(text);
  std::unique_ptr<quorin::TLXGroup> root;
  std::string err;
  quorin::ReadLXDefinition(lines, 0, root, err);
  root->OnResultFields = [](const quorin::TLXFieldResults&) {};
  root->Line = "PUMP1 ALARM 12.5 bar, on;off x";
  root->Evaluate();
  root->Line.assign(text.substr(0, 300));
  root->Evaluate();

  // An empty root name is not written and reads back as the default name;
  // every other value must survive the round trip.
  std::vector<std::string> once, twice, thrice;
  quorin::WriteLXDefinition(*root, once);
  std::unique_ptr<quorin::TLXGroup> back;
  if (!quorin::ReadLXDefinition(once, 0, back, err)) std::abort();
  quorin::WriteLXDefinition(*back, twice);
  if (!root->Name.empty() && once != twice) std::abort();
  if (!quorin::ReadLXDefinition(twice, 0, back, err)) std::abort();
  quorin::WriteLXDefinition(*back, thrice);
  if (twice != thrice) std::abort();
  return 0;
}
