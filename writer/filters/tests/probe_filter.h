// A small filter for the tests: appends its one setting to the line, may
// empty the line or mark it, and records what the chain handed it.
#pragma once

#include <string>

#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/filters.h"

namespace quorin::testing {

class TProbeFilter : public TFilter {
 public:
  std::string DisplayName() const override { return "Probe"; }
  std::string ClassName() const override { return "TProbeFilter"; }
  bool HasSettings() const override { return !Append.empty(); }

  void Process(int channel, int port, const std::string& line) override {
    ++Calls;
    SeenChannel = channel;
    SeenPort = port;
    SeenLine = line;
    SeenColorNo = ColorNo;
    SeenBlink = Blink;
    SeenDateTime = DateTime;
    if (EmptyLine) Text.clear();
    Text += Append;
    if (MarkLine) {
      ColorNo = static_cast<uint8_t>(ColorNo + 1);
      Blink = 1;
      DateTime += 1;
    }
  }
  void SaveToXml(pugi::xml_node node) const override {
    TFilter::SaveToXml(node);
    xml::AddText(node, "Append", Append);
  }
  void LoadFromXml(pugi::xml_node node) override {
    TFilter::LoadFromXml(node);
    Append = xml::ReadText(node, "Append", "");
  }

  // Settings.
  std::string Append;
  bool EmptyLine = false;
  bool MarkLine = false;
  // What the chain handed over.
  int Calls = 0;
  int SeenChannel = 0, SeenPort = 0;
  std::string SeenLine;
  uint8_t SeenColorNo = 0, SeenBlink = 0;
  TDateTime SeenDateTime = 0;
};

// A second line filter without settings.
class TPlainFilter : public TFilter {
 public:
  std::string DisplayName() const override { return "Plain"; }
  std::string ClassName() const override { return "TPlainFilter"; }
};

// A registry of the two test filters and one entry whose class is not built.
inline void RegisterProbeFilters(TFilterRegistry& r) {
  r.RegisterFilterClass(&NewFilter<TProbeFilter>, "TProbeFilter", "Probe", true, true, false, 0);
  r.RegisterFilterClass(&NewFilter<TPlainFilter>, "TPlainFilter", "Plain", true, true, false, 1);
  r.RegisterFilterClass(nullptr, "TLaterFilter", "Later filter", true, true, false, 2);
  r.RegisterFilterClass(nullptr, "TPJLater", "Later job", false, true, true, 3);
}

inline TProbeFilter* Probe(const TFilters& chain, int i) {
  return dynamic_cast<TProbeFilter*>(chain.Items(i));
}

}  // namespace quorin::testing
