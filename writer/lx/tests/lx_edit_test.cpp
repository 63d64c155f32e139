/*
 * Exercises the editing helpers for a rule tree: adding children under numbered names, deleting a
 * child by object identity, renaming with a case-insensitive name check, setting properties from
 * editor text, mapping a mouse x coordinate to a character position, and sending test lines to a
 * dialog view. Each test builds its own tree or component, and the last one loads a definition
 * from text and rebuilds before any line is processed.
 */
#include "writer/lx/lx_edit.h"

#include <gtest/gtest.h>

#include "writer/lx/lx_comp.h"
#include "writer/lx/lx_definition.h"

namespace quorin {
namespace {

// The lookup result is dereferenced without a check, so only class names present in the class
// table may be passed.
std::unique_ptr<TLXRule> (*Creator(std::string_view cls))() {
  return FindLXRuleClass(cls)->Create;
}

TEST(LXEdit, DeletesTheObjectItIsGivenAmongSiblingsOfOneName) {
  // A hand-written definition may hold two siblings of one name.
  TLXGroup root;
  TLXRule* first = AddLXChild(root, Creator("TLXSentence"), "Sentence");
  TLXRule* second = AddLXChild(root, Creator("TLXSentence"), "Sentence");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Name, "Sentence1");
  EXPECT_EQ(second->Name, "Sentence2");
  EXPECT_EQ(second->Parent, &root);
  // The second child now differs from the first only in case, so a lookup by name would reach the
  // first; the delete below must still remove the second object.
  second->Name = "sentence1";
  EXPECT_EQ(LXChildIndex(root, second), 1);
  EXPECT_TRUE(DeleteLXChild(root, second));
  ASSERT_EQ(root.Children.size(), 1u);
  EXPECT_EQ(root.Children[0].get(), first);
  EXPECT_FALSE(DeleteLXChild(root, second));  // no longer a child: nothing happens
  TLXGroup other;
  // A group that is not the parent refuses the delete, and root keeps its one child.
  EXPECT_FALSE(DeleteLXChild(other, first));
  EXPECT_EQ(root.Children.size(), 1u);
}

TEST(LXEdit, RenamesOnlyToAFreeName) {
  TLXGroup root;
  TLXRule* a = AddLXChild(root, Creator("TLXField"), "Field");
  AddLXChild(root, Creator("TLXField"), "Field");
  std::string err;
  // FIELD2 matches the second child's Field2 once case is ignored, so the rename is refused with
  // an error that names the clash.
  EXPECT_FALSE(RenameLXRule(*a, "FIELD2", err));
  EXPECT_NE(err.find("taken"), std::string::npos);
  EXPECT_FALSE(RenameLXRule(*a, "", err));
  EXPECT_EQ(a->Name, "Field1");
  EXPECT_TRUE(RenameLXRule(*a, "FIELD1", err));  // its own name in another case
  EXPECT_TRUE(RenameLXRule(*a, "Tag", err));
  EXPECT_EQ(a->Name, "Tag");
}

TEST(LXEdit, PropertyEditorsTakeOnlyWhatFits) {
  TLXPosRuleBlock block;
  const struct {
    const char* prop;
    const char* text;
    bool taken;
    const char* shown;
  } cases[] = {
      {"BlockNo", "7", true, "7"},          {"BlockNo", "-9999", false, "7"},
      {"BlockNo", "x", false, "7"},         {"BlockNo", "", false, "7"},
      {"BlockNo", "-3", true, "-3"},        {"Separator", ";;", true, ";"},
      {"Separator", "", false, ";"},        {"BoolOp", "lx_Or", true, "lx_Or"},
      {"BoolOp", "lx_Xor", false, "lx_Or"}, {"Disabled", "True", true, "True"},
  };
  // A refused text leaves the old value, so each shown value carries over from the last accepted
  // case; the editor keeps only the first character of ;; and refuses -9999 while taking -3.
  for (const auto& c : cases) {
    const TLXProperty* prop = FindLXProperty(block, c.prop);
    ASSERT_NE(prop, nullptr) << c.prop;
    EXPECT_EQ(SetLXPropertyFromEditor(block, *prop, c.text), c.taken) << c.prop << " " << c.text;
    EXPECT_EQ(LXPropertyText(block, *prop), c.shown) << c.prop << " " << c.text;
  }
}

TEST(LXEdit, MousePositionNeverDividesByZero) {
  const struct {
    int x, width, length, pos;
  } cases[] = {{0, 100, 10, 1}, {25, 100, 10, 3}, {99, 100, 10, 10}, {5, 0, 0, 0},
               {5, 100, 0, 0},  {5, 3, 10, 0},    {-1, 100, 10, 0}};
  // The expected positions fit x*length/width rounded down plus one, e.g. 25*10/100 = 2, plus one
  // gives 3; zero width or length, a width below the length, and a negative x all give 0.
  for (const auto& c : cases)
    EXPECT_EQ(LXMousePosition(c.x, c.width, c.length), c.pos) << c.x << " " << c.width;
}

TEST(LXEdit, TestLinesReachTheDialogButNotTheResultHandler) {
  TLXComp comp;
  comp.SetDefinition(SplitLXDefinitionText(
      "object LXGroup: TLXGroup\r\n  Name = 'LXGroup'\r\n  object S: TLXSentence\r\n"
      "    Name = 'S'\r\n    object F: TLXField\r\n      Name = 'F'\r\n"
      "      object P: TLXPosRule1\r\n        Name = 'P'\r\n        Position = 1\r\n"
      "      end\r\n    end\r\n  end\r\nend\r\n"));
  comp.Rebuild();
  int handed = 0;
  comp.OnResultFields = [&](const TLXFieldResults&) { ++handed; };
  struct View : LXDialogView {
    void SetTestLine(const std::string& l) override { line = l; }
    void ClearResultLog() override { log.clear(); }
    void AddResultLogLine(const std::string& l) override { log.push_back(l); }
    std::string line;
    std::vector<std::string> log;
  } view;
  comp.SetDialog(&view);
  comp.ProcessTestLine("AB CD");
  // A test line is shown and logged in the view but never reaches OnResultFields.
  EXPECT_EQ(handed, 0);
  EXPECT_EQ(view.line, "AB CD");
  EXPECT_EQ(view.log, (std::vector<std::string>{"S.F.Value = \"AB\""}));
  comp.ProcessLine("XY");
  EXPECT_EQ(handed, 1);
  // Only the XY entry remains, so the log is cleared before each line's results are added.
  EXPECT_EQ(view.log, (std::vector<std::string>{"S.F.Value = \"XY\""}));
  comp.ProcessTestLine("QQ");
  EXPECT_EQ(handed, 1);
  // comp is declared before view and is destroyed after it, so its pointer to the view is cleared
  // first.
  comp.SetDialog(nullptr);
}

}  // namespace
}  // namespace quorin
