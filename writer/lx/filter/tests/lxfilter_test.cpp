/*
 * Tests drive TLXFilter and TPJReplaceLX through XML loads, direct Process calls, a filter chain
 * and the registry, and check what reaches the TLXDatabase. kDefinition takes each line's first
 * word as the tag and the word after "val" as the value. The tests expect tags stored upper-cased
 * and looked up whatever their case.
 */
#include "writer/lx/filter/lxfilter.h"

#include <gtest/gtest.h>

#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/filters.h"

namespace quorin {
namespace {

// "Tagged": the first word is the tag, the word after "val" the value.
const std::vector<std::string> kDefinition = {
    "object LXGroup: TLXGroup",
    "  object Tagged: TLXSentence",
    "    Name = 'Tagged'",
    "    object Tag1: TLXField",
    "      FieldType = lx_Tag",
    "      Name = 'Tag1'",
    "      object W: TLXPosRuleWordNo",
    "        WordNo = 1",
    "      end",
    "    end",
    "    object Val: TLXField",
    "      Name = 'Val'",
    "      object K: TLXPosRuleStr",
    "        Keyword = 'val'",
    "        Offset = 4",
    "      end",
    "    end",
    "  end",
    "end",
};

// Builds the element as SaveToXml writes it, with Enabled and one L<i> child per line, then loads
// it into f.
void LoadDefinition(TLXFilter& f, const std::vector<std::string>& lines, bool enabled = true) {
  pugi::xml_document doc;
  pugi::xml_node node = doc.append_child("TLXFilter");
  xml::AddBool(node, "Enabled", enabled);
  pugi::xml_node data = node.append_child("Data");
  for (size_t i = 0; i < lines.size(); ++i) xml::AddText(data, "L" + std::to_string(i), lines[i]);
  f.LoadFromXml(node);
}

TEST(LXFilter, LinesFillTheDatabaseAndLeaveTheLineAlone) {
  TLXDatabase db;
  TLXFilter f(db);
  LoadDefinition(f, kDefinition);
  f.Text = "pump1 val 12.5";
  f.ColorNo = 7;
  f.Process(0, 0, f.Text);
  // Same tag in another case, so the test expects it to replace the first entry: one key, value
  // "13".
  f.Text = "Pump1 val 13";
  f.Process(0, 0, f.Text);
  ASSERT_EQ(db.Count(), 1u);
  EXPECT_EQ(db.Keys()[0], "PUMP1");
  EXPECT_EQ(db.Values()[0], "13");
  // Text and ColorNo unchanged show the filter only reads the line.
  EXPECT_EQ(f.Text, "Pump1 val 13");
  EXPECT_EQ(f.ColorNo, 7);
}

TEST(LXFilter, SavesAndLoadsItsDefinition) {
  TLXDatabase db;
  TLXFilter f(db);
  // A fresh filter holds only the empty tree's 4 lines.
  EXPECT_FALSE(f.HasSettings());
  LoadDefinition(f, kDefinition, false);
  EXPECT_TRUE(f.HasSettings());
  EXPECT_FALSE(f.Enabled);

  pugi::xml_document doc;
  pugi::xml_node node = doc.append_child("TLXFilter");
  f.SaveToXml(node);
  EXPECT_EQ(xml::NodeText(node), "Line Extractor");
  EXPECT_FALSE(xml::ReadBool(node, "Enabled", true));
  const pugi::xml_node data = xml::Child(node, "Data");
  ASSERT_TRUE(data);
  EXPECT_EQ(xml::ReadText(data, "L0", ""), "object LXGroup: TLXGroup");

  // copy writes into the same db, so the lookup below sees its result.
  TLXFilter copy(db);
  copy.LoadFromXml(node);
  EXPECT_FALSE(copy.Enabled);
  copy.Text = "boiler val 80";
  copy.Process(0, 0, copy.Text);
  EXPECT_EQ(db.Lookup("Boiler"), "80");

  // Without "Data" the definition stays.
  pugi::xml_document bare;
  pugi::xml_node b = bare.append_child("TLXFilter");
  copy.LoadFromXml(b);
  EXPECT_TRUE(copy.HasSettings());
  // The test expects Enabled back at true when the element has no Enabled child.
  EXPECT_TRUE(copy.Enabled);
}

TEST(LXFilter, DefinitionThatExtractsNothingOrHugeValues) {
  TLXDatabase db;
  TLXFilter f(db);
  LoadDefinition(f, kDefinition);
  f.Process(0, 0, "");
  // Neither line yields a tag and a value, so nothing is stored.
  f.Process(0, 0, "onlyoneword");
  const std::string huge(100000, 'x');
  f.Process(0, 0, "big val " + huge);
  ASSERT_EQ(db.Count(), 1u);
  // A 100000-character value is stored whole.
  EXPECT_EQ(db.Lookup("BIG").size(), huge.size());
  // A definition that does not read leaves the filter working.
  LoadDefinition(f, {"object X: TNoSuchClass", "end"});
  // No expectation follows: the call only has to return.
  f.Process(0, 0, "big val 1");
}

// A definition with junk lines, a property its object lacks, a value that
// does not fit and a class nobody knows: the working part of the tree is
// kept and works, and the filter says what it skipped, also through the
// chain that loads it.
TEST(LXFilter, BadDefinitionKeepsItsWorkingPartAndSaysWhatIsNot) {
  std::vector<std::string> lines(kDefinition.begin(), kDefinition.end() - 1);
  lines.insert(lines.begin() + 2, "this is junk");
  lines.insert(lines.begin() + 3, "    Colour = 'red'");
  lines.insert(lines.begin() + 9, "        WordNo = many");
  const std::vector<std::string> tail = {"  object Other: TLXSentence", "    object F: TNoSuchRule",
                                         "    end", "  end", "end"};
  lines.insert(lines.end(), tail.begin(), tail.end());
  TLXDatabase db;
  TLXFilter f(db);
  LoadDefinition(f, lines);
  const std::string notes = f.LoadNotes();
  // Each part must appear somewhere in the notes; their order is not checked.
  for (const char* part :
       {"Line 3 'this is junk' is skipped: it is no object, property or end line.",
        "Line 4 'Colour = 'red'' is skipped: \"Colour\" is no property of "
        "TLXSentence.",
        "Line 10 'WordNo = many' is skipped", "Could not find class definition: 'F: TNoSuchRule'",
        "The definition is not read on from there."})
    EXPECT_NE(notes.find(part), std::string::npos) << part << " in\n" << notes;
  f.Process(0, 0, "pump1 val 12.5");
  // The part of the tree before the unknown class still extracts.
  EXPECT_EQ(db.Lookup("PUMP1"), "12.5");

  TFilterRegistry registry;
  registry.RegisterAllFilters();
  std::string err;
  ASSERT_TRUE(PlugLXFilterClasses(registry, db, err)) << err;
  pugi::xml_document doc;
  pugi::xml_node group = doc.append_child("PostFilters");
  // A fresh filter's saved element supplies the Data node, whose children are then swapped for the
  // bad lines.
  TLXFilter(db).SaveToXml(group.append_child("TLXFilter"));
  pugi::xml_node data = xml::Child(group.first_child(), "Data");
  data.remove_children();
  for (size_t i = 0; i < lines.size(); ++i) xml::AddText(data, "L" + std::to_string(i), lines[i]);
  TFilters chain(&registry);
  std::string chainNotes;
  chain.LoadFromXml(group, chainNotes);
  // Position 0: the chain's notes begin with this filter's notes, prefixed with its display name
  // and group.
  EXPECT_EQ(chainNotes.find("Filter \"Line Extractor\" in \"PostFilters\": Line Extractor "
                            "definition:\nLine 3 'this is junk'"),
            0u)
      << chainNotes;

  LoadDefinition(f, kDefinition);  // a sound definition has nothing to say
  EXPECT_EQ(f.LoadNotes(), "");
}

// Records only the last test line; the result log is ignored.
class RecordingDialog : public LXDialogView {
 public:
  void SetTestLine(const std::string& line) override { testLine = line; }
  void ClearResultLog() override {}
  void AddResultLogLine(const std::string&) override {}
  std::string testLine;
};

// A chain passes the filter by while its tree has no enabled rule and no
// dialog shows the lines; as soon as either changes, by a new definition,
// an open dialog or an edit of the tree, lines reach it again.
TEST(LXFilter, AChainPassesItByOnlyWhileItCanDoNothing) {
  TLXDatabase db;
  TFilters chain(nullptr);
  chain.Add(std::make_unique<TLXFilter>(db));
  auto& f = static_cast<TLXFilter&>(*chain.Items(0));
  // An empty tree with no dialog leaves every line alone.
  EXPECT_TRUE(f.LeavesLineAlone("a val 1"));

  RecordingDialog dialog;
  f.Extractor().SetDialog(&dialog);
  // With a dialog set, the line reaches the filter even though the tree is empty.
  chain.Process(0, 0, "shown val 1");
  EXPECT_EQ(dialog.testLine, "shown val 1");
  f.Extractor().SetDialog(nullptr);

  LoadDefinition(f, kDefinition);
  chain.Process(0, 0, "pump1 val 12.5");
  ASSERT_EQ(db.Count(), 1u);

  // Guard holds the lock during the edit and refreshes the idle flag when it goes, so
  // LeavesLineAlone sees the change at once.
  const auto setDisabled = [&f](bool disabled) {
    TLXComp::Guard guard(f.Extractor());
    f.Extractor().Group().Children.at(0)->Disabled = disabled;
  };
  setDisabled(true);
  // With the only sentence disabled and no dialog, the filter is idle again.
  EXPECT_TRUE(f.LeavesLineAlone("pump2 val 1"));
  chain.Process(0, 0, "pump2 val 1");
  // The chain passes the filter by, so no entry is added.
  EXPECT_EQ(db.Count(), 1u);
  setDisabled(false);
  chain.Process(0, 0, "pump3 val 1");
  EXPECT_EQ(db.Count(), 2u);
  // The chain's text comes out as it went in.
  EXPECT_EQ(chain.Text, "pump3 val 1");
}

TEST(LXFilter, RegistryBuildsBothClassesOverOneDatabase) {
  TFilterRegistry registry;
  registry.RegisterAllFilters();
  TLXDatabase db;
  std::string err;
  ASSERT_TRUE(PlugLXFilterClasses(registry, db, err)) << err;

  // The test expects the lookup by display name to ignore case.
  std::unique_ptr<TFilter> lx = registry.CreateFilterByName("line extractor");
  ASSERT_TRUE(lx);
  LoadDefinition(static_cast<TLXFilter&>(*lx), kDefinition);
  lx->Process(0, 0, "TAG val x");
  // Leaves two entries: TAG with "x" and X with "y".
  lx->Process(0, 0, "x val y");

  std::unique_ptr<TFilter> job = registry.CreateFilterByName("Replace LX");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->TypeId, registry.FindByName("Replace LX")->TypeId);
  EXPECT_TRUE(job->HasSettings());
  job->Text = "a tag";
  job->Process(-1, -1, job->Text);
  // The test expects "a y": "tag" becomes "x" through the first entry, and that "x" becomes "y"
  // through the second.
  EXPECT_EQ(job->Text, "a y");
}

}  // namespace
}  // namespace quorin
