/*
 * Tests for TFiltersGrp. It reads a Filters2 element into named filter groups, and EnsureDefaults
 * adds any missing standard groups and default filters. Each line goes through PreFilters, the
 * group of its port and PostFilters, or through Internal alone, and saving writes the groups back
 * with anything unusable kept in place. The fixture shares a fixed clock and a registry of probe
 * filters. Load and Save go through XML text, and Tag appends a probe so a line's Text shows which
 * groups it passed. Every test loads before it calls EnsureDefaults.
 */
#include "writer/filters/filtersgrp.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/colors.h"
#include "common/settings.h"
#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/tests/probe_filter.h"
#include "writer/filters/tests/standin_filters.h"

namespace quorin {
namespace {

using testing::TProbeFilter;

// A fixed instant, so every stamp the groups take from the clock is the same on each run.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// Names come out in group order: groups from the document come first, in document order, and
// EnsureDefaults appends the groups it adds.
std::vector<std::string> GroupNames(const TFiltersGrp& g) {
  std::vector<std::string> names;
  for (int i = 0; i < g.Count(); ++i) names.push_back(g.Groups(i)->Name);
  return names;
}

class FilterGroups : public ::testing::Test {
 protected:
  // Members are built in declaration order, so clock_ and registry_ exist before groups_ receives
  // them; the probe filters are registered before any test body loads a document.
  FilterGroups() : clock_(kNow), groups_(clock_, &registry_) {
    testing::RegisterProbeFilters(registry_);
  }

  // A parse failure is only a non-fatal expectation, so LoadFromXml still runs. The result is true
  // only when err is empty afterwards, so callers pass an empty err.
  bool Load(TFiltersGrp& g, const std::string& filters2Text, std::string& err) {
    pugi::xml_document doc;
    std::string parseErr;
    EXPECT_TRUE(xml::LoadFromString(doc, filters2Text, parseErr)) << parseErr;
    g.LoadFromXml(doc.document_element(), err);
    return err.empty();
  }

  // Wraps the groups in a fresh Filters2 root; the expected texts show SaveToString writing CRLF
  // line ends and two-space indentation.
  std::string Save(const TFiltersGrp& g) {
    pugi::xml_document doc;
    g.SaveToXml(doc.append_child("Filters2"));
    return xml::SaveToString(doc);
  }

  // Gives every group a probe that appends the group's tag.
  void Tag(TFilters* g, const std::string& tag) {
    // A failed ASSERT here returns only from this helper, and the test goes on.
    ASSERT_NE(g, nullptr);
    auto p = std::make_unique<TProbeFilter>();
    p->Append = tag;
    g->Add(std::move(p));
  }

  FixedClock clock_;
  TFilterRegistry registry_;
  TFiltersGrp groups_;
};

TEST_F(FilterGroups, AFreshDocumentGetsTheStandardGroupsWithTheDefaultFilters) {
  TFilterRegistry real;
  real.RegisterAllFilters();
  testing::PlugLineFilterStandIns(real);
  TFiltersGrp g(clock_, &real);
  std::string err;
  pugi::xml_document doc;
  g.LoadFromXml(doc.append_child("Filters2"), err);
  EXPECT_EQ(err, "");
  // For two ports the standard order is PreFilters, the port groups, PostFilters, then Internal.
  g.EnsureDefaults(2);
  EXPECT_EQ(GroupNames(g),
            (std::vector<std::string>{"PreFilters", "Port1", "Port2", "PostFilters", "Internal"}));
  for (int i = 0; i < g.Count(); ++i) {
    ASSERT_EQ(g.Groups(i)->Count(), 11);
    for (int j = 0; j < 11; ++j)
      EXPECT_EQ(g.Groups(i)->Items(j)->DisplayName(), kDefaultFilterOrder[j]);
  }
  // None of them holds settings: only the groups and their "Enabled" are saved.
  EXPECT_EQ(Save(g),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Filters2>\r\n"
            "  <PreFilters>\r\n    <Enabled>True</Enabled>\r\n  </PreFilters>\r\n"
            "  <Port1>\r\n    <Enabled>True</Enabled>\r\n  </Port1>\r\n"
            "  <Port2>\r\n    <Enabled>True</Enabled>\r\n  </Port2>\r\n"
            "  <PostFilters>\r\n    <Enabled>True</Enabled>\r\n  </PostFilters>\r\n"
            "  <Internal>\r\n    <Enabled>True</Enabled>\r\n  </Internal>\r\n"
            "</Filters2>\r\n");
}

// Group names match without regard to case, and a port group is found by the number in its name,
// not by its position. Here Port1 is added after port3 and still serves channel 0.
TEST_F(FilterGroups, ALineOfAPortPassesTheGroupOfThatPortWhateverTheDocumentOrder) {
  std::string err;
  ASSERT_TRUE(Load(groups_, "<Filters2><Port2/><Internal/><port3/></Filters2>", err)) << err;
  groups_.EnsureDefaults(3);
  EXPECT_EQ(GroupNames(groups_), (std::vector<std::string>{"Port2", "Internal", "port3",
                                                           "PreFilters", "Port1", "PostFilters"}));
  EXPECT_EQ(groups_.PortGroupCount(), 3);
  Tag(groups_.PreFilters, "<pre>");
  Tag(groups_.FindByName("port1"), "<1>");
  Tag(groups_.FindByName("PORT2"), "<2>");
  Tag(groups_.FindByName("Port3"), "<3>");
  Tag(groups_.PostFilters, "<post>");
  Tag(groups_.Internal, "<int>");

  // Channel c goes through the group of port c+1, e.g. channel 2 reaches port3. Channel 3 has no
  // group, so only PreFilters and PostFilters run, and negative channels pass Internal alone. The
  // Port value does not choose a group.
  struct Case {
    int Channel, Port;
    const char* Want;
  } cases[] = {
      {0, 5, "x<pre><1><post>"}, {1, 5, "x<pre><2><post>"}, {2, 5, "x<pre><3><post>"},
      {3, 5, "x<pre><post>"},    {-2, 5, "x<int>"},         {-1, 5, "x<int>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Channel);
    // Each call starts Text again from the new line; nothing carries over from the previous case.
    groups_.ProcessLine(c.Channel, c.Port, "x");
    EXPECT_EQ(groups_.Text, c.Want);
  }
  // Injected lines reach the Internal group with port 0.
  groups_.ProcessLine(-2, 5, "y");
  // The last item of each group is the probe from Tag. Internal sees port 0 whatever was passed,
  // while PostFilters sees the caller's port 5.
  EXPECT_EQ(testing::Probe(*groups_.Internal, groups_.Internal->Count() - 1)->SeenPort, 0);
  groups_.ProcessLine(1, 5, "y");
  EXPECT_EQ(testing::Probe(*groups_.PostFilters, groups_.PostFilters->Count() - 1)->SeenPort, 5);
  // FindPortGroup takes a zero-based channel index, so 1 finds Port2 and 3 finds nothing;
  // PortGroups is ordered by port number.
  EXPECT_EQ(groups_.FindPortGroup(1), groups_.FindByName("Port2"));
  EXPECT_EQ(groups_.FindPortGroup(3), nullptr);
  EXPECT_EQ(groups_.PortGroups[0], groups_.FindByName("Port1"));
}

// The marker in PreFilters adds 1 to ColorNo and DateTime and sets Blink. The emptier in port 1's
// group clears the text, which stops the chain before PostFilters.
TEST_F(FilterGroups, EveryLineIsStampedAndStartsWithoutColourOrBlink) {
  groups_.EnsureDefaults(1);
  auto marker = std::make_unique<TProbeFilter>();
  marker->MarkLine = true;
  groups_.PreFilters->Add(std::move(marker));
  auto emptier = std::make_unique<TProbeFilter>();
  emptier->EmptyLine = true;
  groups_.FindPortGroup(0)->Add(std::move(emptier));
  auto after = std::make_unique<TProbeFilter>();
  TProbeFilter* afterPtr = after.get();
  groups_.PostFilters->Add(std::move(after));

  TQuorLine line;
  line.Text = "abc";
  line.ColorNo = 9;
  line.Blink = 1;
  // Starting from ColorNo 9 and Blink 1, the line is reset to 0/0 and stamped with now, then the
  // marker makes it ColorNo 1, Blink 1 and now+1. ProcessLine returns false because the text ended
  // empty.
  EXPECT_FALSE(groups_.ProcessLine(TChannelIndex{0}, TPortNumber{1}, line));
  const TDateTime now = NowDateTime(clock_);
  EXPECT_EQ(line.Text, "");
  EXPECT_EQ(line.DateTime, now + 1);  // stamped, then moved on by the marker
  EXPECT_EQ(line.ColorNo, 1);
  EXPECT_EQ(line.Blink, 1);
  EXPECT_EQ(afterPtr->Calls, 0);

  // The clock moves a day on, yet the Internal line below keeps DateTime now+1, so a channel -2
  // line is not restamped here. Its colour and blink are still reset.
  clock_.Set(kNow + std::chrono::hours(24));
  line.Text = "def";
  EXPECT_TRUE(groups_.ProcessLine(TChannelIndex{-2}, TPortNumber{0}, line));
  EXPECT_EQ(line.Text, "def");
  EXPECT_EQ(line.DateTime, now + 1);
  EXPECT_EQ(line.ColorNo, 0);
  EXPECT_EQ(line.Blink, 0);
}

// RemovePortsBeyond(n) keeps the groups of ports 1..n; with 0, only PreFilters, PostFilters and
// Internal remain.
TEST_F(FilterGroups, RemovingPortsKeepsTheGroupOfTheLastPort) {
  groups_.EnsureDefaults(3);
  ASSERT_EQ(groups_.PortGroupCount(), 3);
  groups_.RemovePortsBeyond(1);
  EXPECT_EQ(GroupNames(groups_),
            (std::vector<std::string>{"PreFilters", "Port1", "PostFilters", "Internal"}));
  EXPECT_NE(groups_.FindPortGroup(0), nullptr);
  EXPECT_EQ(groups_.FindPortGroup(1), nullptr);
  groups_.RemovePortsBeyond(0);
  EXPECT_EQ(groups_.PortGroupCount(), 0);
  EXPECT_EQ(groups_.Count(), 3);
}

// The lowercase prefilters and Port01 (port number 1) repeat existing groups. Junk and PortX (no
// port number) are unknown. TLaterFilter is registered without a class, and TOdd is not registered
// at all.
TEST_F(FilterGroups, SavingWritesOneElementPerGroupAndKeepsWhatItCannotUse) {
  const std::string text =
      "<Filters2>"
      "<PreFilters><Enabled>False</Enabled>"
      "<TProbeFilter>Probe<Enabled>True</Enabled><Append>1</Append></TProbeFilter></PreFilters>"
      "<prefilters><Enabled>True</Enabled><X>y</X></prefilters>"
      "<Port1><TLaterFilter>Later filter<Enabled>False</Enabled><K>v</K></TLaterFilter>"
      "<TOdd>No such filter</TOdd></Port1>"
      "<Port01><Enabled>True</Enabled></Port01>"
      "<Junk>some text<Inner a=\"b\"/></Junk>"
      "<Port7><Enabled>yes-ish</Enabled></Port7>"
      "<PortX/>"
      "</Filters2>";
  std::string err;
  EXPECT_FALSE(Load(groups_, text, err));
  for (const char* part :
       {"Filter group \"prefilters\" appears more than once",
        "Filter group \"Port01\" appears more than once", "Unknown element <Junk>",
        "Unknown element <PortX>", "\"Later filter\" in \"Port1\" is not available",
        "Unknown filter element <TOdd> \"No such filter\""})
    EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
  // The four unusable group-level elements (prefilters, Port01, Junk, PortX) are kept, not
  // dropped. The unreadable Enabled of Port7 falls back to True.
  EXPECT_EQ(groups_.Count(), 3);  // PreFilters, Port1, Port7
  EXPECT_EQ(groups_.KeptCount(), 4);
  EXPECT_FALSE(groups_.PreFilters->Enabled);
  EXPECT_TRUE(groups_.FindPortGroup(6)->Enabled);  // junk reads as the default

  // The save must contain every kept element and each unusable filter verbatim, settings included.
  groups_.EnsureDefaults(1);
  const std::string first = Save(groups_);
  for (const char* part : {"<prefilters>", "<Port01>", "<Junk>some text<Inner a=\"b\" />",
                           "<TLaterFilter>Later filter<Enabled>False</Enabled>", "<K>v</K>",
                           "<TOdd>No such filter</TOdd>", "<PortX />", "<Port7>"})
    EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;

  // Loading the saved text and saving it again must give the same text, so kept parts are written
  // once, at stable places.
  TFiltersGrp again(clock_, &registry_);
  std::string err2;
  Load(again, first, err2);
  again.EnsureDefaults(1);
  EXPECT_EQ(Save(again), first);

  // Removing every port takes the kept second group of port 1 along.
  again.RemovePortsBeyond(0);
  const std::string afterRemove = Save(again);
  for (const char* gone : {"<Port1>", "<Port01>", "<Port7>"})
    EXPECT_EQ(afterRemove.find(gone), std::string::npos) << gone << "\n" << afterRemove;
  EXPECT_NE(afterRemove.find("<PortX />"), std::string::npos);
  EXPECT_NE(afterRemove.find("<prefilters>"), std::string::npos);
}

// A group keeps its attributes, comments and unknown children at their places among its filters.
TEST_F(FilterGroups, AGroupKeepsItsCommentsAndUnknownChildrenAndReportsAJunkEnabled) {
  const std::string text =
      "<Filters2>"
      "<PreFilters note=\"mine\"><!-- before Enabled --><Enabled>True</Enabled>"
      "<!-- before the probe --><TProbeFilter>Probe<Append>1</Append></TProbeFilter>"
      "<Extra><Deep a=\"b\"/></Extra><!-- at the end --></PreFilters>"
      "<Port1><Enabled>maybe</Enabled></Port1>"
      "</Filters2>";
  std::string err;
  // The load reports failure because an Enabled that is neither True nor False is reported,
  // although that group still reads as enabled.
  EXPECT_FALSE(Load(groups_, text, err));
  EXPECT_NE(err.find("Filter group \"Port1\": Enabled \"maybe\" is neither True nor False"),
            std::string::npos)
      << err;
  EXPECT_TRUE(groups_.FindPortGroup(0)->Enabled);

  const std::string saved = Save(groups_);
  for (const char* part :
       {"<PreFilters note=\"mine\">\r\n    <!-- before Enabled -->\r\n    <Enabled>True</Enabled>"
        "\r\n    <!-- before the probe -->\r\n    <TProbeFilter>",
        "<Extra>\r\n      <Deep a=\"b\" />\r\n    </Extra>\r\n    <!-- at the end -->\r\n  "
        "</PreFilters>"})
    EXPECT_NE(saved.find(part), std::string::npos) << part << "\n" << saved;

  // Saved once more, nothing doubles.
  TFiltersGrp again(clock_, &registry_);
  // Reloading the saved text must not add second copies of the comments or unknown children.
  std::string err2;
  Load(again, saved, err2);
  EXPECT_EQ(Save(again), saved);
}

// Whitespace-only group content is not written back; each group saves with just its Enabled, and
// that reads back identically.
TEST_F(FilterGroups, AGroupOfBlanksOnlySavesWithoutThemAndReadsBackTheSame) {
  std::string err;
  ASSERT_TRUE(Load(groups_, "<Filters2><Port2> </Port2><Port3>\r\n\t</Port3></Filters2>", err))
      << err;
  const std::string saved = Save(groups_);
  for (const char* group : {"Port2", "Port3"})
    EXPECT_NE(saved.find(std::string("<") + group + ">\r\n    <Enabled>True</Enabled>\r\n  </" +
                         group + ">"),
              std::string::npos)
        << saved;
  TFiltersGrp again(clock_, &registry_);
  ASSERT_TRUE(Load(again, saved, err)) << err;
  EXPECT_EQ(Save(again), saved);
}

// The probe's setting holds XML special characters and a non-ASCII byte, which must survive
// escaping and reloading.
TEST_F(FilterGroups, ARoundTripOfASavedDocumentIsIdentical) {
  std::string err;
  ASSERT_TRUE(Load(groups_, "<Filters2/>", err));
  groups_.EnsureDefaults(2);
  Tag(groups_.FindPortGroup(1), "\xE9<&>\"");
  // Item 0 is the group's default untagged probe.
  groups_.FindPortGroup(1)->Items(0)->Enabled = false;  // Probe, without settings
  groups_.Internal->Enabled = false;
  const std::string first = Save(groups_);

  TFiltersGrp again(clock_, &registry_);
  ASSERT_TRUE(Load(again, first, err)) << err;
  again.EnsureDefaults(2);
  EXPECT_EQ(Save(again), first);
  EXPECT_FALSE(again.Internal->Enabled);
  // The tagged probe stands for the untagged one, which had no settings to save.
  const TFilters& port2 = *again.FindPortGroup(1);
  // After reload the group holds the tagged probe, then Plain. EnsureDefaults adds no second probe
  // because the group already has one.
  ASSERT_EQ(port2.Count(), 2);
  EXPECT_EQ(testing::Probe(port2, 0)->Append, "\xE9<&>\"");
  EXPECT_EQ(port2.Items(1)->DisplayName(), "Plain");
}

// Case does not matter, one space may follow Port, and leading zeros are read. No digits, trailing
// characters, signs, other characters or too large a number all give 0.
TEST_F(FilterGroups, PortNumbersOfGroupNames) {
  struct Case {
    const char* Name;
    int Want;
  } cases[] = {{"Port1", 1},  {"port12", 12}, {"PORT 3", 3},     {"Port007", 7},
               {"Port", 0},   {"PortX", 0},   {"Port1x", 0},     {"Port-1", 0},
               {"Port$1", 0}, {"Porta1", 0},  {"PreFilters", 0}, {"Port99999", 0}};
  for (const Case& c : cases) EXPECT_EQ(TFiltersGrp::PortNumberOfName(c.Name), c.Want) << c.Name;
}

// BindFilterGroups hooks the groups to the settings document's Filters2 element, and load problems
// go to the notes callback instead of failing ReadValues.
TEST_F(FilterGroups, TheSettingsDocumentReadsAndSavesTheGroupsInPlace) {
  TColorTables colors;
  TSettingsDocument settings("/nonexistent/", colors);
  std::string notes;
  BindFilterGroups(settings.Hooks.Filters2, groups_, [&](const std::string& n) { notes = n; });
  std::string err;
  ASSERT_TRUE(settings.LoadFromString(
      "<QuorinRoot><Extra>x</Extra><Filters2><Port1><TOdd>Odd</TOdd></Port1>"
      "<PreFilters><TProbeFilter>Probe<Enabled>True</Enabled><Append>!</Append></TProbeFilter>"
      "</PreFilters></Filters2><Serial/></QuorinRoot>",
      err))
      << err;
  ASSERT_TRUE(settings.ReadValues(err)) << err;  // a kept element does not end the read
  EXPECT_NE(notes.find("Unknown filter element <TOdd>"), std::string::npos) << notes;
  groups_.EnsureDefaults(1);
  // Channel 0 passes the PreFilters probe, which appends its "!" setting.
  groups_.ProcessLine(0, 0, "a");
  EXPECT_EQ(groups_.Text, "a!");

  const std::string first = settings.SaveToString();
  // Filters2 is saved at its original place between the elements around it.
  EXPECT_LT(first.find("<Extra>"), first.find("<Filters2>"));
  EXPECT_LT(first.find("<Filters2>"), first.find("<Serial"));
  EXPECT_NE(first.find("<TOdd>Odd</TOdd>"), std::string::npos) << first;

  TFiltersGrp again(clock_, &registry_);
  TSettingsDocument reread("/nonexistent/", colors);
  // A null notes callback is accepted.
  BindFilterGroups(reread.Hooks.Filters2, again, nullptr);
  ASSERT_TRUE(reread.LoadFromString(first, err)) << err;
  ASSERT_TRUE(reread.ReadValues(err)) << err;
  again.EnsureDefaults(1);
  EXPECT_EQ(reread.SaveToString(), first);
}

}  // namespace
}  // namespace quorin
