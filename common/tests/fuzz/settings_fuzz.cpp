// Any bytes as QUORIN.XML: reading never crashes, a loaded document saves to
// a text that loads again, and reading and saving that text changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/colors.h"
#include "common/settings.h"
#include "common/xmldoc.h"

namespace {

using namespace quorin;

// The owners of the hooked elements keep their children's texts, as the
// port manager, filter groups, scheduler and store keep their settings.
struct FakeOwner {
  std::vector<std::string> Items;

  TSettingsSection Hook() {
    return {[this](pugi::xml_node node, std::string& errorText) {
              Items.clear();
              for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
                Items.push_back(xml::NodeText(c));
              errorText.clear();
              return true;
            },
            [this](pugi::xml_node node) { Save(node); }};
  }
  void Save(pugi::xml_node node) const {
    xml::RemoveChildren(node);
    for (const std::string& s : Items) xml::AddText(node, "Item", s);
  }
};

struct Program {
  TColorTables Colors;
  FakeOwner Serial, Filters, Scheduler, Store;
  TSettingsDocument Doc{"/nonexistent/", Colors};

  Program() {
    Doc.Hooks.Serial = Serial.Hook();
    Doc.Hooks.Filters2 = Filters.Hook();
    Doc.Hooks.Scheduler = Scheduler.Hook();
    Doc.Hooks.WriteDatFile = [this](pugi::xml_node n) { Store.Save(n); };
  }
  // Reads the document as the writer's start does; the store reads DatFile.
  std::string ReadAndSave() {
    std::string err;
    if (!Doc.ReadValues(err)) Fail("ReadValues failed with accepting hooks", err);
    std::string ignored;
    Store.Hook().LoadFromXml(Doc.DatFileNode(), ignored);
    return Doc.SaveToString();
  }
  [[noreturn]] static void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Program first;
  std::string err;
  if (!first.Doc.LoadFromString(input, err)) {
    if (err.empty()) Program::Fail("rejected without a reason", "");
    return 0;
  }
  const std::string saved = first.ReadAndSave();

  Program second;
  if (!second.Doc.LoadFromString(saved, err)) Program::Fail("saved document does not load", err);
  const std::string again = second.ReadAndSave();
  if (again != saved) Program::Fail("second save differs", saved + "\n----\n" + again);
  return 0;
}
