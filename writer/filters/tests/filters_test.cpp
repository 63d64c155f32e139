/*
 * Tests the filter chain with probe filters, covering several areas. It checks how the text,
 * colour, blink and time pass through the enabled filters and how lookup by name and
 * bounds-checked edits behave. It checks loading and saving of the chain element, including kept
 * elements, and the appending of missing filters. It checks the editing protocol, in which a
 * filter makes its window and snapshot on the first Edit, restores the snapshot on CancelEdit and
 * reports CommitEdit to the registry. The last test checks that a window is destroyed while its
 * filter's settings are still alive.
 */
#include "writer/filters/filters.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/tests/probe_filter.h"

namespace quorin {
namespace {

using testing::Probe;
using testing::TProbeFilter;

// How one probe is set up: the text it appends, whether it empties or marks the line, and whether
// it is enabled.
struct ProbeSetup {
  std::string Append;
  bool Empty = false;
  bool Mark = false;
  bool Enabled = true;
};

// One table row: the probes, the chain's enabled flag, the input line, and the expected text,
// state and per-filter call counts.
struct ChainCase {
  const char* Title;
  std::vector<ProbeSetup> Filters;
  bool ChainEnabled;
  std::string Line;
  std::string WantText;
  uint8_t WantColorNo;
  uint8_t WantBlink;
  TDateTime WantDateTime;
  std::vector<int> WantCalls;
};

TEST(FilterChain, PassesTheLineStateThroughEnabledFiltersUntilTheTextIsEmpty) {
  // The caller starts every case with colour 3, blink 0, time 100.
  const ChainCase cases[] = {
      {"empty chain", {}, true, "abc", "abc", 3, 0, 100, {}},
      {"in order", {{"1"}, {"2"}}, true, "ab", "ab12", 3, 0, 100, {1, 1}},
      {"first empties", {{"", true}, {"x"}}, true, "ab", "", 3, 0, 100, {1, 0}},
      {"emptied in the middle", {{"1"}, {"", true}, {"x"}}, true, "ab", "", 3, 0, 100, {1, 1, 0}},
      {"disabled skipped",
       {{"1"}, {"2", false, false, false}, {"3"}},
       true,
       "a",
       "a13",
       3,
       0,
       100,
       {1, 0, 1}},
      {"disabled chain", {{"1", true, true}}, false, "abc", "abc", 3, 0, 100, {0}},
      {"empty line", {{"1"}}, true, "", "", 3, 0, 100, {0}},
      {"state passed on",
       {{"", false, true}, {"", false, true}},
       true,
       "a",
       "a",
       5,
       1,
       102,
       {1, 1}},
  };
  // In "state passed on", each of the two marks adds one to the colour and the time and sets
  // blink. A call count of 0 marks a filter that was disabled or never reached after the text went
  // empty.
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TFilters chain;
    for (const ProbeSetup& s : c.Filters) {
      auto f = std::make_unique<TProbeFilter>();
      f->Append = s.Append;
      f->EmptyLine = s.Empty;
      f->MarkLine = s.Mark;
      f->Enabled = s.Enabled;
      chain.Add(std::move(f));
    }
    // Colour, blink and time are set on the chain before Process, which replaces only Text.
    chain.Enabled = c.ChainEnabled;
    chain.ColorNo = 3;
    chain.Blink = 0;
    chain.DateTime = 100;
    chain.Process(4, 7, c.Line);
    EXPECT_EQ(chain.Text, c.WantText);
    EXPECT_EQ(chain.ColorNo, c.WantColorNo);
    EXPECT_EQ(chain.Blink, c.WantBlink);
    EXPECT_EQ(chain.DateTime, c.WantDateTime);
    // WantCalls holds one count per probe, checked against the number of times that probe's
    // Process was called.
    for (int i = 0; i < chain.Count(); ++i) EXPECT_EQ(Probe(chain, i)->Calls, c.WantCalls[i]) << i;
  }
}

TEST(FilterChain, EachFilterSeesWhatTheOneBeforeLeft) {
  TFilters chain;
  for (int i = 0; i < 2; ++i) {
    auto f = std::make_unique<TProbeFilter>();
    f->Append = "+";
    f->MarkLine = true;
    chain.Add(std::move(f));
  }
  chain.ColorNo = 0;
  chain.DateTime = 10;
  // The second probe records the first probe's output and raised state, together with the channel
  // and port, which pass through unchanged.
  chain.Process(2, 9, "x");
  const TProbeFilter& second = *Probe(chain, 1);
  EXPECT_EQ(second.SeenLine, "x+");
  EXPECT_EQ(second.SeenColorNo, 1);
  EXPECT_EQ(second.SeenBlink, 1);
  EXPECT_EQ(second.SeenDateTime, 11);
  EXPECT_EQ(second.SeenChannel, 2);
  EXPECT_EQ(second.SeenPort, 9);
  EXPECT_EQ(chain.Text, "x++");
}

TEST(FilterChain, IndexOfNameTrimsAndIgnoresCaseAndEditsStayInBounds) {
  TFilters chain;
  chain.Add(std::make_unique<testing::TPlainFilter>());
  chain.Add(std::make_unique<TProbeFilter>());
  // Trimming and case folding apply to the query, but a blank inside the name still fails to
  // match.
  EXPECT_EQ(chain.IndexOfName("  pROBE "), 1);
  EXPECT_EQ(chain.IndexOfName("plain"), 0);
  EXPECT_EQ(chain.IndexOfName("Pro be"), -1);
  chain.Exchange(0, 1);
  EXPECT_EQ(chain.IndexOfName("Probe"), 0);
  chain.Exchange(1, 2);  // out of range: nothing
  // Deleting past the end is also ignored, so both filters remain.
  chain.Delete(5);
  EXPECT_EQ(chain.Count(), 2);
  chain.Delete(0);
  EXPECT_EQ(chain.IndexOfName("Probe"), -1);
  chain.Clear();
  EXPECT_EQ(chain.Count(), 0);
}

class ChainXml : public ::testing::Test {
 protected:
  // The fixture's registry knows the probe classes, so chains can create them by name.
  ChainXml() { testing::RegisterProbeFilters(registry_); }

  pugi::xml_node Parse(const char* text) {
    std::string err;
    EXPECT_TRUE(xml::LoadFromString(doc_, text, err)) << err;
    return doc_.document_element();
  }

  // True when everything loaded.
  static bool LoadChain(TFilters& chain, pugi::xml_node node, std::string& notes) {
    chain.LoadFromXml(node, notes);
    return notes.empty();
  }

  TFilterRegistry registry_;
  pugi::xml_document doc_;
};

TEST_F(ChainXml, LoadsByElementTextAndDefaultsToEnabled) {
  TFilters chain(&registry_);
  std::string err;
  // Element names play no part in choosing the class. An Enabled of "maybe" inside a filter adds
  // no chain note and leaves that filter enabled.
  EXPECT_TRUE(LoadChain(chain,
                        Parse("<Port1>"
                              "<Whatever>  pRoBe <Append>!</Append></Whatever>"
                              "<TProbeFilter>Probe<Enabled>False</Enabled></TProbeFilter>"
                              "<TPlainFilter>Plain<Enabled>maybe</Enabled></TPlainFilter>"
                              "</Port1>"),
                        err))
      << err;
  EXPECT_EQ(chain.Name, "Port1");
  EXPECT_TRUE(chain.Enabled);
  ASSERT_EQ(chain.Count(), 3);
  EXPECT_EQ(Probe(chain, 0)->Append, "!");
  EXPECT_TRUE(chain.Items(0)->Enabled);
  EXPECT_FALSE(chain.Items(1)->Enabled);
  EXPECT_TRUE(chain.Items(2)->Enabled);
  // Filters created by name carry their entry's TypeId: Probe is 0 and Plain is 1 in this
  // registry.
  EXPECT_EQ(chain.Items(0)->TypeId, 0);
  EXPECT_EQ(chain.Items(2)->TypeId, 1);
}

TEST_F(ChainXml, KeepsUnknownAndUnbuiltElementsInTheirPlaces) {
  // Two probes surround an unavailable filter and an unknown element, and the chain keeps all four
  // in their places.
  const char* text =
      "<Port1><Enabled>False</Enabled>"
      "<TProbeFilter>Probe<Enabled>True</Enabled><Append>a</Append></TProbeFilter>"
      "<TLaterFilter>Later filter<Enabled>True</Enabled><Key>1</Key></TLaterFilter>"
      "<TOther attr=\"1\">Nobody knows<Deep><X>y</X></Deep></TOther>"
      "<TProbeFilter>Probe<Enabled>True</Enabled><Append>b</Append></TProbeFilter>"
      "</Port1>";
  TFilters chain(&registry_);
  std::string err;
  EXPECT_FALSE(LoadChain(chain, Parse(text), err));
  EXPECT_NE(err.find("\"Later filter\" in \"Port1\" is not available"), std::string::npos) << err;
  EXPECT_NE(err.find("Unknown filter element <TOther> \"Nobody knows\""), std::string::npos) << err;
  EXPECT_FALSE(chain.Enabled);
  ASSERT_EQ(chain.Count(), 4);
  // Only the known but unavailable filter gets a TypeId from its registry entry.
  EXPECT_EQ(chain.Items(1)->TypeId, 2);

  chain.ColorNo = 0;
  chain.Process(0, 0, "x");
  EXPECT_EQ(chain.Text, "x");  // a disabled chain
  chain.Enabled = true;
  chain.Process(0, 0, "x");
  // Only the two probes act, appending a and then b. The kept elements let the line through
  // untouched.
  EXPECT_EQ(chain.Text, "xab");  // kept elements let the line pass

  pugi::xml_document out;
  pugi::xml_node node = out.append_child("Port1");
  xml::AddBool(node, "Enabled", false);
  chain.SaveToXml(node);
  pugi::xml_document in;
  std::string e2;
  ASSERT_TRUE(xml::LoadFromString(in, text, e2));
  // Saving under a new Port1 with Enabled False reproduces the loaded text exactly, with the kept
  // elements back in their original places.
  EXPECT_EQ(xml::SaveToString(out), xml::SaveToString(in));

  // The setup window may switch a kept element off and on again.
  TFilter& other = *chain.Items(2);
  other.Enabled = false;
  pugi::xml_document off;
  // Switched off, the kept element adds an Enabled False child and keeps its attribute. Its Deep
  // child is still present: its text reads back empty rather than as the missing default.
  other.SaveToXml(off.append_child(other.ClassName().c_str()));
  EXPECT_EQ(xml::ReadText(off.document_element(), "Enabled", "missing"), "False");
  EXPECT_EQ(xml::ReadText(off.document_element(), "Deep", "missing"), "");
  EXPECT_EQ(std::string(off.document_element().attribute("attr").value()), "1");
  other.Enabled = true;
  pugi::xml_document on;
  other.SaveToXml(on.append_child(other.ClassName().c_str()));
  // Switched on again, it writes no Enabled child, just as the loaded element had none.
  EXPECT_FALSE(xml::Child(on.document_element(), "Enabled"));
}

TEST_F(ChainXml, SavesOnlyFiltersWithSettingsUnlessSaveAll) {
  TFilters chain(&registry_);
  // Only the disabled probe with Append text counts as having settings. It alone is saved, with
  // its text escaped.
  chain.Add(std::make_unique<testing::TPlainFilter>());
  auto p = std::make_unique<TProbeFilter>();
  p->Append = "<&>";
  p->Enabled = false;
  chain.Add(std::move(p));
  chain.Add(std::make_unique<TProbeFilter>());

  pugi::xml_document out;
  chain.SaveToXml(out.append_child("G"));
  EXPECT_EQ(xml::SaveToString(out),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<G>\r\n"
            "  <TProbeFilter>Probe<Enabled>False</Enabled>\r\n"
            "    <Append>&lt;&amp;&gt;</Append>\r\n  </TProbeFilter>\r\n</G>\r\n");

  // With SaveAll, all three filters are written, and no Enabled element of the chain itself
  // appears.
  chain.SaveAll = true;
  pugi::xml_document all;
  chain.SaveToXml(all.append_child("Actions"));
  int n = 0;
  for (pugi::xml_node c : all.document_element().children()) {
    ++n;
    EXPECT_NE(std::string(c.name()), "Enabled");
  }
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(chain.AnyHasSettings());
}

TEST_F(ChainXml, AddMissingFiltersAppendsDefaultsAndASettinglessFilterComesBackLast) {
  TFilters chain(&registry_);
  auto plain = std::make_unique<testing::TPlainFilter>();
  plain->Enabled = false;
  chain.Add(std::move(plain));
  auto probe = std::make_unique<TProbeFilter>();
  probe->Append = "p";
  chain.Add(std::move(probe));

  pugi::xml_document doc;
  // The disabled plain filter has no settings and is not saved. AddMissingFilters then appends a
  // new, enabled Plain with TypeId 0 after the probe.
  chain.SaveToXml(doc.append_child("PreFilters"));
  TFilters loaded(&registry_);
  std::string err;
  ASSERT_TRUE(LoadChain(loaded, doc.document_element(), err)) << err;
  loaded.AddMissingFilters();
  ASSERT_EQ(loaded.Count(), 2);  // the entries without a class add nothing
  EXPECT_EQ(loaded.Items(0)->DisplayName(), "Probe");
  EXPECT_EQ(loaded.Items(1)->DisplayName(), "Plain");
  EXPECT_TRUE(loaded.Items(1)->Enabled);
  EXPECT_EQ(loaded.Items(1)->TypeId, 0);
  // A second call finds both names present and adds nothing.
  loaded.AddMissingFilters();
  EXPECT_EQ(loaded.Count(), 2);
}

// A window that only counts what the protocol does with it.
struct FakeWindowLog {
  int Created = 0, Shown = 0, Destroyed = 0;
};

// Counts creation, showing and destruction, so the tests can see when a window is made and ended.
class FakeWindow : public TFilterWindow {
 public:
  explicit FakeWindow(FakeWindowLog& log) : log_(log) { ++log_.Created; }
  ~FakeWindow() override { ++log_.Destroyed; }
  void ShowWindow() override { ++log_.Shown; }

 private:
  FakeWindowLog& log_;
};

class EditProtocol : public ::testing::Test {
 protected:
  EditProtocol() {
    testing::RegisterProbeFilters(registry_);
    std::string err;
    // Every probe that uses this registry gets a FakeWindow, and each commit is counted.
    EXPECT_TRUE(registry_.PlugFilterWindow(
        "TProbeFilter",
        [this](TFilter&) -> std::unique_ptr<TFilterWindow> {
          return std::make_unique<FakeWindow>(log_);
        },
        err));
    registry_.OnCommitEdit = [this](TFilter&) { ++commits_; };
  }

  TFilterRegistry registry_;
  FakeWindowLog log_;
  int commits_ = 0;
};

TEST_F(EditProtocol, CancelAfterApplyReturnsToTheStateWhenEditingBegan) {
  TProbeFilter f;
  f.SetRegistry(&registry_);
  f.Append = "first";
  // The first Edit makes the window and takes the snapshot. The second Edit only shows the window
  // again.
  f.Edit();
  EXPECT_TRUE(f.Editing);
  f.Append = "applied";  // what Apply does: the live object changes
  f.Enabled = false;
  f.Edit();  // shown again: no second snapshot
  EXPECT_EQ(log_.Created, 1);
  EXPECT_EQ(log_.Shown, 2);
  f.Append = "applied twice";
  // Cancel restores both Append and Enabled to the first snapshot, past two applies, and nothing
  // is committed.
  f.CancelEdit();
  EXPECT_EQ(f.Append, "first");
  EXPECT_TRUE(f.Enabled);
  EXPECT_FALSE(f.Editing);
  // ReleaseWindow destroys the window and clears the filter's pointer to it.
  f.ReleaseWindow();
  EXPECT_EQ(log_.Destroyed, 1);
  EXPECT_EQ(f.Window(), nullptr);
  EXPECT_EQ(commits_, 0);
}

TEST_F(EditProtocol, OkCommitsAndTheNextEditSnapshotsAgain) {
  TProbeFilter f;
  f.SetRegistry(&registry_);
  f.Edit();
  f.Append = "ok";
  // CommitEdit reports to OnCommitEdit and ends editing. The next Edit makes a new window and
  // snapshots "ok", which Cancel then returns to.
  f.CommitEdit();
  f.ReleaseWindow();
  EXPECT_EQ(commits_, 1);
  EXPECT_FALSE(f.Editing);
  f.Edit();
  f.Append = "later";
  f.CancelEdit();
  EXPECT_EQ(f.Append, "ok");
  EXPECT_EQ(log_.Created, 2);
}

TEST_F(EditProtocol, EveryFilterOwnsItsWindowAndFreesItFirstWhenDeleted) {
  TFilters chain(&registry_);
  chain.Add(registry_.CreateFilterByName("Probe"));
  // A filter added without a registry gets the chain's, so both filters can make their own
  // windows.
  chain.Add(std::make_unique<TProbeFilter>());  // the chain's registry makes its window
  chain.Items(0)->Edit();
  chain.Items(1)->Edit();
  EXPECT_EQ(log_.Created, 2);
  EXPECT_NE(chain.Items(0)->Window(), chain.Items(1)->Window());
  // Delete and Clear each destroy the windows of the filters they remove.
  chain.Delete(0);
  EXPECT_EQ(log_.Destroyed, 1);
  chain.Clear();
  EXPECT_EQ(log_.Destroyed, 2);
}

TEST_F(EditProtocol, AClassWithoutWindowTakesNoEdit) {
  testing::TPlainFilter f;
  f.SetRegistry(&registry_);
  // With no window plugged for this class, Edit makes no window and does not start editing.
  f.Edit();
  EXPECT_FALSE(f.Editing);
  EXPECT_EQ(f.Window(), nullptr);
}

// A window that reads its filter's own settings when it goes, as a window
// that keeps its controls in step with the object does.
class ReadingWindow : public TFilterWindow {
 public:
  ReadingWindow(TProbeFilter& probe, std::string& seen) : probe_(probe), seen_(seen) {}
  // The destructor reads the filter's Append, so it needs the filter still alive when the window
  // goes.
  ~ReadingWindow() override { seen_ = probe_.Append; }
  void ShowWindow() override {}

 private:
  TProbeFilter& probe_;
  std::string& seen_;
};

TEST(EditProtocolOrder, AWindowGoesWhileItsFilterIsStillWhole) {
  std::string seen;
  TFilterRegistry registry;
  testing::RegisterProbeFilters(registry);
  std::string err;
  ASSERT_TRUE(registry.PlugFilterWindow(
      "TProbeFilter",
      [&seen](TFilter& f) -> std::unique_ptr<TFilterWindow> {
        return std::make_unique<ReadingWindow>(dynamic_cast<TProbeFilter&>(f), seen);
      },
      err));
  const std::string setting(100, 'x');  // past the small-string buffer: freed with the filter
  {
    TFilters chain(&registry);
    for (int i = 0; i < 3; ++i) {
      auto probe = std::make_unique<TProbeFilter>();
      probe->Append = setting;
      probe->SetRegistry(&registry);
      // Each probe's window is open before it joins the chain, so Delete, Clear and the chain's
      // destructor each have a window to close.
      probe->Edit();
      chain.Add(std::move(probe));
    }
    chain.Delete(0);
    EXPECT_EQ(seen, setting);
    seen.clear();
    chain.Clear();
    EXPECT_EQ(seen, setting);
    seen.clear();
    auto probe = std::make_unique<TProbeFilter>();
    probe->Append = setting;
    probe->SetRegistry(&registry);
    probe->Edit();
    chain.Add(std::move(probe));
  }
  // The last probe's window was closed by the chain's destructor, which calls Clear.
  EXPECT_EQ(seen, setting);
}

}  // namespace
}  // namespace quorin
