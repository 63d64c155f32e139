/*
 * Tests evaluation of the rule tree: a group holds sentences, sentences hold fields, and fields
 * hold position rules and true/false rules. Evaluating the group against its Line makes each rule
 * push positions or verdicts into its parent; a field then turns its first two positions into a
 * value, and each sentence with results reports them once through OnResultFields. The OneField
 * fixture builds group, sentence S and field F, and Run sets Line, evaluates, and returns the
 * first result's RawValue. Later tests cover child handling, the class table, help texts, the
 * generic property table, and the word and search helpers.
 */
#include "writer/lx/lx_rules.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

// A group with one sentence "S" holding one field "F"; rules go under Field().
class OneField : public ::testing::Test {
 protected:
  // Raw pointers to the sentence and field are taken before AddChild receives ownership, because
  // the unique_ptrs are empty after the move.
  OneField() {
    auto sentence = std::make_unique<TLXSentence>();
    sentence->Name = "S";
    auto field = std::make_unique<TLXField>();
    field->Name = "F";
    field_ = field.get();
    sentence_ = sentence.get();
    sentence->AddChild(std::move(field));
    group_.Name = "LXGroup";
    group_.AddChild(std::move(sentence));
    // The handler counts events and keeps the latest result set, which Run reads back.
    group_.OnResultFields = [this](const TLXFieldResults& r) {
      ++events_;
      last_ = r;
    };
  }
  template <class T>
  T& Add(TLXRule& parent) {
    auto r = std::make_unique<T>();
    T& ref = *r;
    parent.AddChild(std::move(r));
    return ref;
  }
  // The value of F for line; "<none>" when no result came.
  std::string Run(const std::string& line) {
    last_.clear();
    group_.Line = line;
    group_.Evaluate();
    return last_.empty() ? "<none>" : last_[0].RawValue;
  }
  TLXField& Field() { return *field_; }

  TLXGroup group_;
  TLXSentence* sentence_ = nullptr;
  TLXField* field_ = nullptr;
  TLXFieldResults last_;
  int events_ = 0;
};

TEST_F(OneField, PositionWordAndSharpCut) {
  Add<TLXPosRule1>(Field()).Position = 5;
  // Without SharpCut, column 5 widens to the whole blank-delimited word around it, CDEF; with
  // SharpCut, only the character at column 5 is taken, D.
  EXPECT_EQ(Run("AB CDEF GH"), "CDEF");
  Field().SharpCut = true;
  EXPECT_EQ(Run("AB CDEF GH"), "D");
  EXPECT_EQ(Run("AB"), "");  // past the end: empty value
}

TEST_F(OneField, SharpCutBelowOneTakesTheFirstCharacter) {
  Field().SharpCut = true;
  auto& rule = Add<TLXPosRule1>(Field());
  // With SharpCut, any position below 1, down to INT32_MIN, is treated as column 1.
  for (int32_t p : {0, -3, INT32_MIN}) {
    rule.Position = p;
    EXPECT_EQ(Run("xyz"), "x") << p;
  }
  EXPECT_EQ(Run(""), "");
}

TEST_F(OneField, HugePositionsAreGuarded) {
  auto& a = Add<TLXPosRule1>(Field());
  auto& b = Add<TLXPosRule1>(Field());
  a.Position = INT32_MAX;
  b.Position = INT32_MAX - 1;
  // Positions far past the end of the line give an empty value instead of failing.
  EXPECT_EQ(Run("abc def"), "");
  Field().SharpCut = true;
  EXPECT_EQ(Run("abc def"), "");
  a.Position = INT32_MIN;
  // With SharpCut, INT32_MIN counts as column 1 and INT32_MAX-1 is held to the line end, so the
  // whole line is the value.
  EXPECT_EQ(Run("abc def"), "abc def");
  auto& str = Add<TLXPosRuleStr>(Field());
  str.Keyword = "c";
  str.Offset = INT32_MAX;
  // The keyword is found at column 3, so adding an offset of INT32_MAX must not fail; only the
  // absence of a failure is checked.
  EXPECT_NO_FATAL_FAILURE(Run("abc def"));
}

TEST_F(OneField, BlockRule) {
  auto& block = Add<TLXPosRuleBlock>(Field());
  block.BlockNo = 2;
  group_.Line = "a,bb,ccc";
  group_.Evaluate();
  // Block 2 of a,bb,ccc is bb, covering columns 3 to 4, and both ends are pushed as positions.
  EXPECT_EQ(Field().Positions, (std::vector<int64_t>{3, 4}));
  // Without SharpCut, the value is the word around columns 3 to 4; the line has no blanks, so that
  // is the whole line.
  EXPECT_EQ(Run("a,bb,ccc"), "a,bb,ccc");  // whole blank-delimited word around 3..4
  Field().SharpCut = true;
  EXPECT_EQ(Run("a,bb,ccc"), "bb");
  block.BlockNo = 3;
  group_.Evaluate();
  // The last block ends at 9, one past the line, and the cut below is held to the line end, giving
  // ccc.
  EXPECT_EQ(Field().Positions, (std::vector<int64_t>{6, 9}));
  EXPECT_EQ(Run("a,bb,ccc"), "ccc");
  block.BlockNo = 1;
  block.BlockCount = 2;
  // BlockNo 1 with BlockCount 2 spans the first two blocks, so the comma between them is kept.
  EXPECT_EQ(Run("a,bb,ccc"), "a,bb");
  block.Separator = ';';
  block.BlockCount = 1;
  // With ';' as the separator, the comma becomes part of the first block, yet block a stops at the
  // semicolon.
  EXPECT_EQ(Run("a;b,c"), "a");
  // An empty line still pushes 0 and 1: a result with an empty value.
  EXPECT_EQ(Run(""), "");
  // Fewer blocks than BlockNo: the start counts as 1.
  block.BlockNo = 5;
  EXPECT_EQ(Run("a;b"), "a;b");
  block.BlockNo = INT32_MAX;
  block.BlockCount = INT32_MAX;
  // INT32_MAX for both block number and count still falls back to the whole line.
  EXPECT_EQ(Run("a;b"), "a;b");
}

TEST_F(OneField, KeywordRule) {
  auto& str = Add<TLXPosRuleStr>(Field());
  str.Keyword = "aa";
  str.WordNo = 2;
  group_.Line = "aaaa";
  group_.Evaluate();
  // Matches of aa in aaaa overlap and start at columns 1, 2 and 3, so the second match from the
  // left is column 2.
  EXPECT_EQ(Field().Positions, (std::vector<int64_t>{2}));
  str.FromRight = true;
  group_.Evaluate();
  // Counted from the right, the matches are 3, 2 and 1, so the second is again column 2.
  EXPECT_EQ(Field().Positions, (std::vector<int64_t>{2}));

  str.FromRight = false;
  str.WordNo = 1;
  str.Keyword = "temp";
  str.Offset = 5;
  // temp matches TEMP at column 1 when case is ignored; offset 5 gives column 6, and the word
  // there is 21.5.
  EXPECT_EQ(Run("TEMP 21.5 C"), "21.5");
  str.CaseSensitive = true;
  // Once case matters the keyword is not found, nothing is pushed, and no event fires.
  EXPECT_EQ(Run("TEMP 21.5 C"), "<none>");
  str.CaseSensitive = false;
  str.Offset = -10;  // before the first column: nothing pushed
  EXPECT_EQ(Run("TEMP 21.5 C"), "<none>");
  str.Offset = 0;
  str.WordNo = 0;
  // WordNo 0 asks for no match at all, so nothing is pushed.
  EXPECT_EQ(Run("TEMP 21.5 C"), "<none>");
  str.WordNo = 1;
  str.Keyword = "";
  // An empty keyword gives no position here, unlike the true/false rule below, where it counts as
  // found.
  EXPECT_EQ(Run("TEMP 21.5 C"), "<none>");
}

TEST_F(OneField, WordNoRule) {
  auto& w = Add<TLXPosRuleWordNo>(Field());
  w.WordNo = 2;
  // Counting from the right, word 2 of three is still the middle word, two.
  EXPECT_EQ(Run("one two three"), "two");
  w.FromRight = true;
  EXPECT_EQ(Run("one two three"), "two");
  w.WordNo = 1;
  EXPECT_EQ(Run("one two three"), "three");
  w.WordNo = 4;
  // There are only three words, so word 4 from the right gives no position and no result.
  EXPECT_EQ(Run("one two three"), "<none>");
  w.FromRight = false;
  w.WordNo = 1;
  w.Offset = 1;
  Field().SharpCut = true;
  // Offset 1 moves one column past the start of word 1, to column 2, and SharpCut takes the n
  // there.
  EXPECT_EQ(Run("one two"), "n");
}

TEST_F(OneField, TwoPositionsAndTextBetween) {
  Add<TLXPosRule1>(Field()).Position = 9;
  Add<TLXPosRule1>(Field()).Position = 5;
  Add<TLXPosRule1>(Field()).Position = 1;  // a third position is ignored
  // The positions arrive as 9 then 5, and the text between them, widened to whole words, is CDEF
  // GH.
  EXPECT_EQ(Run("AB CDEF GH IJ"), "CDEF GH");
  Field().SharpCut = true;
  // With SharpCut, exactly columns 5 through 9 are taken: D E F, blank, G.
  EXPECT_EQ(Run("AB CDEF GH IJ"), "DEF G");
  EXPECT_EQ(Run("AB CDE"), "DE");  // cut at the end of the line
  EXPECT_EQ(Run("AB"), "");
  // Both positions in the same one-character word: an empty value.
  Field().SharpCut = false;
  // Clears the three earlier rules so only the next two positions count.
  Field().Children.clear();
  Add<TLXPosRule1>(Field()).Position = 4;
  Add<TLXPosRule1>(Field()).Position = 4;
  // Equal start and end columns give an empty value even though a word sits at column 4.
  EXPECT_EQ(Run("ab c de"), "");
}

TEST_F(OneField, TrueFalseRules) {
  Add<TLXPosRule1>(Field()).Position = 1;
  auto& b = Add<TLXBoolRule1>(Field());
  b.Keyword = "alarm";
  // The position rule gives x, and the keyword, matched case-insensitively, lets the field report
  // it; without the keyword, no result is reported.
  EXPECT_EQ(Run("x ALARM"), "x");
  EXPECT_EQ(Run("x ok"), "<none>");
  b.CaseSensitive = true;
  EXPECT_EQ(Run("x ALARM"), "<none>");
  EXPECT_EQ(Run("x alarm"), "x");
  b.CaseSensitive = false;
  Field().BoolInvert = true;
  // BoolInvert flips the combined verdict, so a missing keyword now reports and a present one does
  // not.
  EXPECT_EQ(Run("x ok"), "x");
  EXPECT_EQ(Run("x alarm"), "<none>");
  Field().BoolInvert = false;
  auto& c = Add<TLXBoolRule1>(Field());
  c.Keyword = "fire";
  // With the default BoolOp, lx_And, both keywords must be found.
  EXPECT_EQ(Run("x alarm"), "<none>");
  Field().BoolOp = TLXBoolOps::lx_Or;
  EXPECT_EQ(Run("x alarm"), "x");
  EXPECT_EQ(Run("x fire"), "x");
  EXPECT_EQ(Run("x none"), "<none>");
  c.Keyword = "";  // an empty keyword is always found
  // The empty keyword is found on every line, so under lx_Or the field always reports.
  EXPECT_EQ(Run("x none"), "x");
}

TEST_F(OneField, InvertWithoutTrueFalseRulesStillGivesTheValue) {
  Add<TLXPosRule1>(Field()).Position = 1;
  Field().BoolInvert = true;
  // With no true/false rule under the field, inversion has nothing to flip and the value is still
  // reported.
  EXPECT_EQ(Run("abc"), "abc");
}

TEST_F(OneField, SubRuleDecidesWhetherItsRuleContributes) {
  auto& pos = Add<TLXPosRule1>(Field());
  pos.Position = 3;
  auto& gate = Add<TLXBoolRule1>(pos);
  gate.Keyword = "go";
  // The true/false rule sits under the position rule, so it gates that rule's position 3, which is
  // the word go.
  EXPECT_EQ(Run("a go"), "go");
  EXPECT_EQ(Run("a no"), "<none>");
  // The sub rule's verdict goes into the rule, not the field.
  EXPECT_TRUE(Field().Bools.empty());
}

TEST_F(OneField, DisabledObjects) {
  Add<TLXPosRule1>(Field()).Position = 1;
  auto& off = Add<TLXBoolRule1>(Field());
  off.Keyword = "never";
  off.Disabled = true;
  EXPECT_EQ(Run("abc"), "abc");  // a disabled child is skipped entirely
  Field().Disabled = true;
  // A disabled field produces no result.
  EXPECT_EQ(Run("abc"), "<none>");
  Field().Disabled = false;
  sentence_->Disabled = true;
  events_ = 0;
  // A disabled sentence yields no result set at all, so no event fires.
  EXPECT_EQ(Run("abc"), "<none>");
  EXPECT_EQ(events_, 0);
}

TEST_F(OneField, OneEventPerSentenceWithResults) {
  Add<TLXPosRule1>(Field()).Position = 1;
  auto second = std::make_unique<TLXSentence>();
  second->Name = "S2";
  TLXSentence& s2 = *second;
  group_.AddChild(std::move(second));
  events_ = 0;
  Run("abc");
  EXPECT_EQ(events_, 1);  // S2 has no fields, so no results and no event
  auto& f2 = Add<TLXField>(s2);
  f2.Name = "G";
  Add<TLXPosRule1>(f2).Position = 1;
  events_ = 0;
  Run("abc");
  // Each sentence with results fires its own event; S2 is evaluated last, so last_ holds its
  // result.
  EXPECT_EQ(events_, 2);
  EXPECT_EQ(last_[0].SentenceName, "S2");
  EXPECT_EQ(last_[0].FieldName, "G");
}

TEST_F(OneField, ResultConversions) {
  // Positions 1 and 1000 with SharpCut make the whole line the value, which each case then
  // converts by DataType.
  Add<TLXPosRule1>(Field()).Position = 1;
  Add<TLXPosRule1>(Field()).Position = 1000;
  Field().SharpCut = true;
  struct Case {
    TLXDataType type;
    std::string line;
    double d;
    int32_t i;
    char c;
    bool b;
  } cases[] = {
      {TLXDataType::lx_Double, "12.5", 12.5, 0, 0, false},
      {TLXDataType::lx_Double, " -1e2 ", -100, 0, 0, false},
      {TLXDataType::lx_Double, "abc", 0, 0, 0, false},
      {TLXDataType::lx_Double, "inf", 0, 0, 0, false},
      {TLXDataType::lx_Integer, "42", 0, 42, 0, false},
      {TLXDataType::lx_Integer, " -7", 0, -7, 0, false},
      {TLXDataType::lx_Integer, "$10", 0, 16, 0, false},
      {TLXDataType::lx_Integer, "4x", 0, 0, 0, false},
      {TLXDataType::lx_Integer, "99999999999", 0, 0, 0, false},
      {TLXDataType::lx_Char, "Qx", 0, 0, 'Q', false},
      {TLXDataType::lx_Char, "", 0, 0, '?', false},
      {TLXDataType::lx_Bool, "on", 0, 0, 0, true},
      {TLXDataType::lx_Bool, "1", 0, 0, 0, true},
      {TLXDataType::lx_Bool, "True", 0, 0, 0, true},
      {TLXDataType::lx_Bool, " 1", 0, 0, 0, false},
      {TLXDataType::lx_Bool, "yes", 0, 0, 0, false},
      {TLXDataType::lx_Str, "7", 0, 0, 0, false},
  };
  // Failed conversions leave 0, 0, '\0' or false. Rejected inputs include inf as a double, 4x and
  // 99999999999 as integers, and " 1" and yes as bools. $10 is read as hexadecimal 16, an empty
  // value gives the char '?', and lx_Str leaves every conversion at its zero value.
  for (const Case& c : cases) {
    Field().DataType = c.type;
    Run(c.line);
    ASSERT_EQ(last_.size(), 1u) << c.line;
    EXPECT_DOUBLE_EQ(last_[0].AsDouble, c.d) << c.line;
    EXPECT_EQ(last_[0].AsInteger, c.i) << c.line;
    EXPECT_EQ(last_[0].AsChar, c.c) << c.line;
    EXPECT_EQ(last_[0].AsBool, c.b) << c.line;
    EXPECT_EQ(last_[0].DataType, c.type);
  }
}

TEST_F(OneField, ResultCarriesNamesTypeAndTrimmedValue) {
  Add<TLXPosRule1>(Field()).Position = 1;
  Add<TLXPosRule1>(Field()).Position = 8;
  Field().SharpCut = true;
  Field().FieldType = TLXFieldType::lx_Tag;
  Run(" \tAB  \x01x");
  ASSERT_EQ(last_.size(), 1u);
  EXPECT_EQ(last_[0].SentenceName, "S");
  EXPECT_EQ(last_[0].FieldName, "F");
  EXPECT_EQ(last_[0].FieldType, TLXFieldType::lx_Tag);
  EXPECT_EQ(last_[0].RawValue, " \tAB  \x01x");
  // TrimmedValue drops the leading blank and tab but keeps the inner blanks and the \x01 byte.
  EXPECT_EQ(last_[0].TrimmedValue, "AB  \x01x");
}

TEST(LXTree, FieldOutsideASentenceIsIgnored) {
  TLXGroup group;
  auto field = std::make_unique<TLXField>();
  auto rule = std::make_unique<TLXPosRule1>();
  field->AddChild(std::move(rule));
  auto nested = std::make_unique<TLXField>();
  nested->AddChild(std::make_unique<TLXPosRule1>());
  field->AddChild(std::move(nested));
  // A field placed directly under the group, and a field nested inside a field, are skipped during
  // evaluation.
  group.AddChild(std::move(field));
  // A sentence under a sentence: its results are made, but there is no group to tell.
  auto outer = std::make_unique<TLXSentence>();
  auto inner = std::make_unique<TLXSentence>();
  auto f = std::make_unique<TLXField>();
  f->AddChild(std::make_unique<TLXPosRule1>());
  inner->AddChild(std::move(f));
  TLXSentence& innerRef = *inner;
  outer->AddChild(std::move(inner));
  group.AddChild(std::move(outer));
  int events = 0;
  group.OnResultFields = [&](const TLXFieldResults&) { ++events; };
  group.Line = "abc";
  group.Evaluate();
  EXPECT_EQ(events, 0);
  // The inner sentence stores its results, but its parent is a sentence, so no event reaches the
  // group.
  EXPECT_EQ(innerRef.Results.size(), 1u);
}

TEST(LXTree, ChildOperations) {
  TLXField field;
  for (const char* n : {"Rule1", "Rule2", "rule3"}) {
    auto r = std::make_unique<TLXPosRule1>();
    r->Name = n;
    field.AddChild(std::move(r));
  }
  EXPECT_EQ(field.Children[0]->Parent, &field);
  // FindChild ignores case.
  EXPECT_EQ(field.FindChild("RULE2"), field.Children[1].get());
  EXPECT_EQ(field.FindChild("nope"), nullptr);
  // rule3 counts as Rule3 once case is ignored, so the next free number is 4.
  EXPECT_EQ(UniqueChildName(field, "Rule"), "Rule4");
  field.DeleteChild("RULE1");
  EXPECT_EQ(field.Children.size(), 2u);
  // After Rule1 is deleted, its number is free again and is reused ahead of higher numbers.
  EXPECT_EQ(UniqueChildName(field, "Rule"), "Rule1");
  // Deleting a name that does not exist leaves the children unchanged.
  field.DeleteChild("absent");
  EXPECT_EQ(field.Children.size(), 2u);
  EXPECT_EQ(UniqueChildName(field, "Other"), "Other1");
}

TEST(LXTree, UniqueChildNameRunsOut) {
  TLXSentence s;
  for (int i = 1; i <= 9999; ++i) {
    auto f = std::make_unique<TLXField>();
    f->Name = "F" + std::to_string(i);
    s.AddChild(std::move(f));
  }
  // With F1 through F9999 all taken, no name is left and an empty string is returned.
  EXPECT_EQ(UniqueChildName(s, "F"), "");
}

TEST(LXTree, PushIntoDisabledRuleIsDropped) {
  TLXField f;
  f.Disabled = true;
  // Pushes into a disabled rule are dropped, not stored.
  f.PushPosition(3);
  f.PushBool(true);
  EXPECT_TRUE(f.Positions.empty());
  EXPECT_TRUE(f.Bools.empty());
}

TEST(LXClasses, TableAndLookup) {
  const auto classes = LXRuleClasses();
  // The table holds eight classes in this fixed order, and each factory creates an object that
  // reports the matching class name.
  ASSERT_EQ(classes.size(), 8u);
  const char* names[] = {"TLXSentence",      "TLXPosRule1",  "TLXPosRuleStr", "TLXPosRuleBlock",
                         "TLXPosRuleWordNo", "TLXBoolRule1", "TLXGroup",      "TLXField"};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(classes[i].RuleClass, names[i]);
    EXPECT_EQ(classes[i].Create()->ClassName(), names[i]);
    EXPECT_EQ(FindLXRuleClass(names[i]), &classes[i]);
  }
  // Lookup ignores case and returns the address of the entry in the same table.
  EXPECT_EQ(FindLXRuleClass("tlxposrulestr"), &classes[2]);
  // Base class names have no table entry and give nullptr.
  EXPECT_EQ(FindLXRuleClass("TLXRule"), nullptr);
  EXPECT_EQ(FindLXRuleClass("TLXPosRule"), nullptr);
  EXPECT_EQ(classes[1].RuleDescription, "Declare the excact column of the field.");
  EXPECT_EQ(classes[5].RuleCaption, "True/False");
  EXPECT_TRUE(classes[4].IsPosRule);
  EXPECT_TRUE(classes[5].IsBoolRule);
  EXPECT_FALSE(classes[0].IsPosRule || classes[0].IsBoolRule);
}

TEST(LXClasses, CreationValues) {
  TLXPosRule1 p1;
  EXPECT_EQ(p1.Position, 1);
  TLXPosRuleStr s;
  EXPECT_EQ(s.WordNo, 1);
  EXPECT_EQ(s.Offset, 0);
  TLXPosRuleBlock b;
  EXPECT_EQ(b.BlockNo, 1);
  EXPECT_EQ(b.BlockCount, 1);
  EXPECT_EQ(b.Separator, ',');
  TLXPosRuleWordNo w;
  EXPECT_EQ(w.WordNo, 1);
  TLXField f;
  EXPECT_EQ(f.FieldType, TLXFieldType::lx_Value);
  EXPECT_EQ(f.DataType, TLXDataType::lx_Str);
  EXPECT_EQ(f.BoolOp, TLXBoolOps::lx_And);
}

TEST(LXClasses, HelpTexts) {
  EXPECT_EQ(TLXGroup().HelpText(),
            "Line Extractor help\r\n\r\nThere is no help associated with this object.");
  // TLXField has no help text of its own and shows the base TLXRule text, while TLXGroup has its
  // own.
  EXPECT_EQ(TLXField().HelpText(), TLXRule().HelpText());
  EXPECT_EQ(TLXPosRule1().HelpText(),
            "PosRule1:\r\n\r\nDeclares the excact character position in the lines this field "
            "is found.");
  EXPECT_EQ(TLXBoolRule1().HelpText(),
            "BoolRule1:\r\n\r\nReturns TRUE or FALSE based on whether it finds a keyword.\r\n"
            "KEYWORD: The keyword to search for in the lines.\r\n\r\nCASE SENSITIVE: Denotes if "
            "the keyword search is to regard the mix of small or capital letters.");
  EXPECT_EQ(TLXPosRuleBlock().HelpText(),
            "PosRuleBlock\r\n\r\nReturns a string block by giving it's block number counting "
            "from left. Blocks are separated by a separator character.");
  EXPECT_EQ(TLXPosRuleWordNo().HelpText(),
            "PosRuleWordNo\r\n\r\nDeclares the word number either from left (default) or "
            "right.\r\n\r\nWordNo:    Word number to search for.\r\n\r\nFromRight: FALSE means "
            "search from left, TRUE, search from right\r\nOffset:    Offset (+/-) in characters "
            "from first character in            given word to return.");
  const std::string str = TLXPosRuleStr().HelpText();
  EXPECT_TRUE(str.starts_with(
      "PosRuleStr\r\n\r\nDeclares the position of a field based on various properties.\r\n"));
  EXPECT_NE(str.find("we first use theposition of the first character in the word.\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(str.find("\r\n\r\nOFFSET: Denotes how many characters left (negative number) or right "
                     "(positive number) from the startposition of the keyword we want to declare "
                     "our position."),
            std::string::npos);
}

TEST(LXClasses, FieldTypeNames) {
  EXPECT_EQ(FieldTypeName(TLXFieldType::lx_Value), "Value");
  EXPECT_EQ(FieldTypeName(TLXFieldType::lx_PropertyText), "PropertyText");
  EXPECT_EQ(FieldTypeName(TLXFieldType::lx_Unknown), "Unknown");
  // Values outside the enumeration, above or below, map to one fixed text.
  EXPECT_EQ(FieldTypeName(static_cast<TLXFieldType>(8)), "Illegal field type");
  EXPECT_EQ(FieldTypeName(static_cast<TLXFieldType>(-1)), "Illegal field type");
}

TEST(LXProperties, TableDrivesGenericEditing) {
  TLXPosRuleStr rule;
  std::vector<std::string> names;
  for (const TLXProperty& p : rule.Properties()) names.emplace_back(p.Name);
  // Properties are listed in a fixed order, starting with Name and Disabled.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Disabled", "BoolOp", "BoolInvert", "Keyword",
                                             "CaseSensitive", "Offset", "FromRight", "WordNo"}));
  std::string err;
  // Property names are found without regard to case.
  const TLXProperty* op = FindLXProperty(rule, "boolop");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->Kind, TLXPropKind::Enumeration);
  EXPECT_EQ(op->EnumNames.size(), 2u);
  // Enumeration text is matched without case, but it is shown in its table spelling, lx_Or.
  EXPECT_TRUE(LXSetPropertyText(rule, *op, "LX_OR", err));
  EXPECT_EQ(rule.BoolOp, TLXBoolOps::lx_Or);
  EXPECT_EQ(LXPropertyText(rule, *op), "lx_Or");
  EXPECT_FALSE(LXSetPropertyText(rule, *op, "lx_Xor", err));
  // A refused text leaves the field as it was.
  EXPECT_EQ(rule.BoolOp, TLXBoolOps::lx_Or);

  const TLXProperty* off = FindLXProperty(rule, "Offset");
  EXPECT_TRUE(LXSetPropertyText(rule, *off, "-12", err));
  EXPECT_EQ(rule.Offset, -12);
  EXPECT_FALSE(LXSetPropertyText(rule, *off, "12x", err));
  EXPECT_EQ(err, "Error converting '12x' to integer value. ");
  // A value beyond the 32-bit range is refused, and the earlier -12 stays.
  EXPECT_FALSE(LXSetPropertyText(rule, *off, "99999999999", err));
  EXPECT_EQ(rule.Offset, -12);

  const TLXProperty* key = FindLXProperty(rule, "KEYWORD");
  // Keyword text is stored verbatim, including the quote and the equals sign.
  EXPECT_TRUE(LXSetPropertyText(rule, *key, "a'b=c", err));
  EXPECT_EQ(rule.Keyword, "a'b=c");
  EXPECT_EQ(FindLXProperty(rule, "Position"), nullptr);

  TLXPosRuleBlock block;
  const TLXProperty* sep = FindLXProperty(block, "Separator");
  ASSERT_NE(sep, nullptr);
  EXPECT_EQ(sep->Kind, TLXPropKind::Char);
  EXPECT_EQ(LXPropertyText(block, *sep), ",");
  EXPECT_TRUE(LXSetPropertyText(block, *sep, "\xe9", err));
  EXPECT_EQ(block.Separator, '\xe9');
  // The char byte reads back through GetInt as the unsigned value 0xe9, not as a negative number.
  EXPECT_EQ(sep->GetInt(block), 0xe9);
  // A Char property takes exactly one character, so two characters or none are refused.
  EXPECT_FALSE(LXSetPropertyText(block, *sep, ";;", err));
  EXPECT_FALSE(LXSetPropertyText(block, *sep, "", err));

  TLXField field;
  EXPECT_EQ(FindLXProperty(field, "SharpCut")->EnumNames[1], "True");
  TLXGroup group;
  EXPECT_EQ(group.Properties().size(), 2u);  // Name and Disabled only
}

TEST(LXText, WordRoutines) {
  int64_t start = 0, count = 0;
  // Searching forward from column 5 of "ab cd" gives column 4, the start of cd.
  EXPECT_TRUE(FindWordStart("ab cd", 5, true, start));
  EXPECT_EQ(start, 4);
  EXPECT_TRUE(FindWordStart("ab  cd", 3, true, start));
  EXPECT_EQ(start, 5);
  // Searching backward from the blank at column 4 gives column 1, the start of ab.
  EXPECT_TRUE(FindWordStart("ab  cd", 4, false, start));
  EXPECT_EQ(start, 1);
  EXPECT_FALSE(FindWordStart("  cd", 2, false, start));
  EXPECT_FALSE(FindWordStart("ab  ", 3, true, start));
  EXPECT_FALSE(FindWordStart("ab", 3, true, start));
  // A negative column is treated as the start of the line.
  EXPECT_TRUE(FindWordStart("ab", -4, true, start));
  EXPECT_EQ(start, 1);
  EXPECT_TRUE(WordLength("ab cd", 1, count));
  EXPECT_EQ(count, 2);
  // Column 3 is a blank, so there is no word to measure.
  EXPECT_FALSE(WordLength("ab cd", 3, count));
  EXPECT_FALSE(WordLength("ab", 3, count));
  std::string word;
  EXPECT_TRUE(WordAtPos("ab\tc d", 2, word));
  EXPECT_EQ(word, "ab\tc");  // only the blank ends a word here
  EXPECT_FALSE(WordAtPos("", 1, word));
  std::string text;
  EXPECT_TRUE(TextBetween("xx ab cd ef", 5, 7, text));
  EXPECT_EQ(text, "ab cd");
  EXPECT_TRUE(TextBetween("xx ab cd ef", 7, 5, text));
  EXPECT_EQ(text, "ab cd");
  // The columns may come in either order and are held to the line, so -5 to 100 covers all of "ab
  // cd".
  EXPECT_TRUE(TextBetween("ab cd", -5, 100, text));
  EXPECT_EQ(text, "ab cd");
  // Equal columns, an empty line, or columns past the end of the line give false.
  EXPECT_FALSE(TextBetween("a b", 1, 1, text));
  EXPECT_FALSE(TextBetween("", 1, 2, text));
  EXPECT_FALSE(TextBetween("ab", 5, 9, text));
}

TEST(LXText, FindAndWordPositions) {
  // Matches may overlap and are counted from 1; 0 means no match, so the fourth aa in aaaa does
  // not exist.
  EXPECT_EQ(FindNth("aa", "aaaa", 2), 2);
  EXPECT_EQ(FindNth("aa", "aaaa", 3), 3);
  EXPECT_EQ(FindNth("aa", "aaaa", 4), 0);
  EXPECT_EQ(FindNthFromRight("aa", "aaaa", 1), 3);
  EXPECT_EQ(FindNthFromRight("aa", "aaaa", 2), 2);
  EXPECT_EQ(FindNthFromRight("aa", "aaaa", 3), 1);
  EXPECT_EQ(FindNthFromRight("aa", "aaaa", 4), 0);
  // Occurrence 0, an empty needle, a needle longer than the text, and a match differing only in
  // case all give 0.
  EXPECT_EQ(FindNth("a", "abc", 0), 0);
  EXPECT_EQ(FindNth("", "abc", 1), 0);
  EXPECT_EQ(FindNth("abcd", "abc", 1), 0);
  EXPECT_EQ(FindNthFromRight("x", "", 1), 0);
  EXPECT_EQ(FindNth("A", "a", 1), 0);
  // The second word from the right in " x y" is x, at column 2.
  EXPECT_EQ(WordPosFromRight(" x y", 2), 2);
  EXPECT_EQ(WordPosFromRight("x y", 2), 1);
  EXPECT_EQ(WordPosFromRight("x y", 3), 0);
  // In WordPos a tab separates words, unlike WordAtPos, where only a blank ends a word.
  EXPECT_EQ(WordPos("a\tb", 2), 3);
  EXPECT_EQ(WordPos("  a  b ", 1), 3);
  EXPECT_EQ(WordPos("  a  b ", 2), 6);
  EXPECT_EQ(WordPos("a b", 0), 0);
  EXPECT_EQ(WordPos("", 1), 0);
  EXPECT_EQ(WordPosFromRight("a b", -1), 0);
}

}  // namespace
}  // namespace quorin
