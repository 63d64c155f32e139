/*
 * Exercises the rule-editing helpers: checking a search text, including word files it names and
 * files those name in turn, before it reaches a rule; writing one cell of a rule; building and
 * recognising word-file escapes and cell captions; and editing a rule's job list or the whole rule
 * set with cancel restoring a snapshot. The fixture plugs the action classes into a registry and
 * builds an action filter whose data directory is a temporary one, so the word files the tests
 * write are found there.
 */
#include "writer/actions/ruleedit.h"

#include <gtest/gtest.h>

#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "writer/actions/actionfilter.h"
#include "writer/actions/jobs.h"
#include "writer/actions/registration.h"
#include "writer/filters/filterarr.h"
#include "writer/lx/search_pattern.h"

namespace quorin {
namespace {

using testing::TempDir;
using testing::WriteFile;

// The context names the temporary directory as the data directory and routes messages to a
// recording service, so no dialog opens.
struct Fixture {
  Fixture() {
    registry.RegisterAllFilters();
    std::string err;
    TActionContext context{dir.Path(), "", &messages};
    context.Registry = &registry;
    EXPECT_TRUE(PlugActionClasses(registry, context, err)) << err;
    filter = std::make_unique<TActionFilter>(context);
    filter->SetRegistry(&registry);
  }
  // MatchPlain returns one bit per rule, indexed by the rule number itself rather than from zero.
  bool Matches(int rule, const std::string& line) {
    return filter->MatchPlain(line).test(static_cast<size_t>(rule));
  }

  TempDir dir;
  TRecordingMessageBoxService messages;
  TFilterRegistry registry;
  std::unique_ptr<TActionFilter> filter;
};

// NESTED.TXT names WORDS.TXT, so an accepted file is followed into the files it names. LOOPA and
// LOOPB name each other, and HOLE names a file that does not exist.
TEST(RuleEdit, SearchTextsAreCheckedBeforeTheyAreUsed) {
  TempDir dir;
  WriteFile(dir.File("WORDS.TXT"), "alarm\r\nfire\r\n");
  WriteFile(dir.File("NESTED.TXT"), "pump\n\\ORFILE WORDS.TXT;\n");
  WriteFile(dir.File("SELF.TXT"), "one\n\\ANDFILE SELF.TXT;\n");
  WriteFile(dir.File("LOOPA.TXT"), "\\ORFILE LOOPB.TXT;\n");
  WriteFile(dir.File("LOOPB.TXT"), "\\NORFILE LOOPA.TXT;\n");
  WriteFile(dir.File("HOLE.TXT"), "x\n\\ORFILE GONE.TXT;\n");
  const struct {
    const char* text;
    bool ok;
    const char* inMessage;
  } cases[] = {
      {"", true, ""},
      {"ALARM\\27;X\\?;", true, ""},
      {"\\LX key;", true, ""},  // a database key takes no part, but is no fault
      {"\\ORFILE WORDS.TXT;", true, ""},
      {"\\NANDFILE NESTED.TXT;", true, ""},
      {"ALARM\\27", false, "without its closing"},
      {"\\ORFILE WORDS.TXT", false, "without its closing"},
      {"\\ORFILE ;", false, "names no word file"},
      {"\\ORFILE MISSING.TXT;", false, "MISSING.TXT is missing"},
      {"\\ORFILE HOLE.TXT;", false, "GONE.TXT is missing"},
      {"\\ORFILE SELF.TXT;", false, "SELF.TXT names itself"},
      {"\\ORFILE LOOPA.TXT;", false, "LOOPA.TXT names itself through"},
  };
  // For accepted texts the expected fragment is empty, which find always locates, so only the
  // result is really checked.
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(CheckSearchText(c.text, dir.Path(), err), c.ok) << c.text;
    EXPECT_NE(err.find(c.inMessage), std::string::npos) << c.text << ": " << err;
  }
}

TEST(RuleEdit, ARefusedTextLeavesTheRuleInForce) {
  Fixture f;
  std::string err;
  // SetSearchText rebuilds the rule itself, so the rule matches at once with no separate rebuild.
  ASSERT_TRUE(SetSearchText(*f.filter, 7, acSearch1, "ALARM", err)) << err;
  EXPECT_TRUE(f.Matches(7, "fire ALARM"));
  // The refused word file leaves both the stored text and the matching of the rule as they were.
  EXPECT_FALSE(SetSearchText(*f.filter, 7, acSearch1, "\\ORFILE NOFILE.TXT;", err));
  EXPECT_EQ(f.filter->Rule(7)->Search1, "ALARM");
  EXPECT_TRUE(f.Matches(7, "fire ALARM"));
  // Rule numbers run from 1 to 255; 0, 256 and -1 are refused with the same message.
  for (const int bad : {0, 256, -1}) {
    EXPECT_FALSE(SetSearchText(*f.filter, bad, acSearch1, "X", err));
    EXPECT_NE(err.find("groups are 1 to 255"), std::string::npos) << err;
  }
  // The operand column is not a search column and so is refused as a target.
  EXPECT_FALSE(SetSearchText(*f.filter, 7, acOper, "X", err));
  // The second search with its operand, taken at once.
  ASSERT_TRUE(SetSearchText(*f.filter, 7, acSearch2, "TEST", err)) << err;
  // The operand is set on the rule directly and is used by the next match without a rebuild.
  f.filter->Rule(7)->Operand = opAndNot;
  EXPECT_FALSE(f.Matches(7, "ALARM TEST"));
  EXPECT_TRUE(f.Matches(7, "ALARM real"));
}

TEST(RuleEdit, WordFileEscapesAndCellTexts) {
  EXPECT_EQ(WordFileEscape(pkNorFile, "/d/W.TXT"), "\\NORFILE /d/W.TXT;");
  // The new name is built from the directory, the column and the rule number; the result is
  // compared as a whole.
  EXPECT_EQ(NewWordFileName("/c/", acSearch1, 17), "/c/QUOW217.TXT");
  std::string changed;
  ASSERT_TRUE(ChangeWordFileKind("\\ORFILE /c/QUOW217.TXT;", pkNorFile, changed));
  EXPECT_EQ(changed, "\\NORFILE /c/QUOW217.TXT;");
  EXPECT_FALSE(ChangeWordFileKind("plain", pkNorFile, changed));
  const struct {
    const char* text;
    const char* caption;
    uint8_t kind;
  } cells[] = {{"alarm", "alarm", pkPlain},
               {"\\ORFILE /c/QUOW217.TXT;", "ORfile:QUOW217.TXT", pkOrFile},
               {"\\NANDFILE W.TXT;", "NANDfile:W.TXT", pkNandFile},
               {"\\LX tag;", "", pkLX}};
  // kind starts at 99 so the test can tell that SearchCellCaption always writes it, even where the
  // caption is empty, as for an LX key.
  for (const auto& c : cells) {
    uint8_t kind = 99;
    EXPECT_EQ(SearchCellCaption(c.text, kind), c.caption);
    EXPECT_EQ(kind, c.kind) << c.text;
  }
  // A paste keeps only its first line and is cut to kMaxPasteLength, so 1200 characters come back
  // at that length.
  EXPECT_EQ(PastedCellText("first\r\nsecond"), "first");
  EXPECT_EQ(PastedCellText(std::string(1200, 'x')).size(), kMaxPasteLength);
  // Operands cycle Or, And, AndNot and back to Or; an unknown value such as 9 restarts at Or.
  EXPECT_EQ(NextOperand(opOr), opAnd);
  EXPECT_EQ(NextOperand(opAnd), opAndNot);
  EXPECT_EQ(NextOperand(opAndNot), opOr);
  EXPECT_EQ(NextOperand(9), opOr);
}

TEST(RuleEdit, CancelledJobListEditGivesBackTheListWithItsSettings) {
  Fixture f;
  TActionColor& rule = *f.filter->EnsureRule(3);
  std::string err;
  {
    // Adds go straight into the rule, and names match without regard to case, so "delete LINE"
    // adds "Delete line". This edit ends without Cancel, and its two jobs stay in the rule.
    TJobListEdit edit(rule);
    ASSERT_TRUE(edit.Add("Insert line", err)) << err;
    ASSERT_TRUE(edit.Add("delete LINE", err)) << err;
    EXPECT_FALSE(edit.Add("No such job", err));
    EXPECT_NE(err.find("No such job"), std::string::npos);
    EXPECT_EQ(edit.Names(), (std::vector<std::string>{"Insert line", "Delete line"}));
  }
  // Names come from the registry, so the count depends on the classes plugged in the fixture.
  EXPECT_EQ(TJobListEdit::AvailableNames(f.registry).size(), 26u);
  // A setting changed after the first edit must come back on cancel, which proves the second edit
  // keeps whole jobs and not just their names.
  dynamic_cast<TPJInsertLine&>(*rule.Jobs.Items(0)).Lines = {"INSERTED"};
  TJobListEdit edit(rule);
  // Moves past either end are refused and return false, changing nothing.
  EXPECT_TRUE(edit.MoveDown(0));
  EXPECT_FALSE(edit.MoveDown(1));
  EXPECT_FALSE(edit.MoveUp(0));
  EXPECT_EQ(edit.Names(), (std::vector<std::string>{"Delete line", "Insert line"}));
  // Index 5 is out of range and is ignored, while DeleteAll empties the rule's list at once.
  edit.Delete(5);  // outside: nothing
  edit.DeleteAll();
  EXPECT_EQ(rule.Jobs.Count(), 0);
  // Cancel restores the order and the job objects as they were when this edit began, with the list
  // name unchanged.
  edit.Cancel();
  EXPECT_EQ(edit.Names(), (std::vector<std::string>{"Insert line", "Delete line"}));
  EXPECT_EQ(dynamic_cast<TPJInsertLine&>(*rule.Jobs.Items(0)).Lines,
            (std::vector<std::string>{"INSERTED"}));
  EXPECT_EQ(rule.Jobs.Name, "Actions");
}

TEST(RuleEdit, CancelledRuleEditGivesBackExactlyTheRulesOfTheSnapshot) {
  Fixture f;
  std::string err;
  ASSERT_TRUE(SetSearchText(*f.filter, 2, acSearch1, "KEPT", err));
  // The snapshot holds rule 2 as "KEPT"; everything after it, including clearing every rule, is
  // undone by CancelEdit.
  f.filter->TakeSnapshot();
  ASSERT_TRUE(SetSearchText(*f.filter, 2, acSearch1, "CHANGED", err));
  ASSERT_TRUE(SetSearchText(*f.filter, 9, acSearch1, "NEW", err));
  f.filter->ClearRules();
  f.filter->CancelEdit();
  EXPECT_EQ(f.filter->Rule(2)->Search1, "KEPT");
  // Rule 9 did not exist at the snapshot and must be absent afterwards, not merely emptied, and
  // matching must be rebuilt to match.
  EXPECT_EQ(f.filter->Rule(9), nullptr);
  EXPECT_FALSE(f.Matches(9, "NEW"));
  EXPECT_TRUE(f.Matches(2, "KEPT"));
}

}  // namespace
}  // namespace quorin
