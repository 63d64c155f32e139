/*
 * Tests reading and writing of line extractor definitions: nested blocks that open with an "object
 * Name: Class" line, hold "Property = value" lines and child objects, and close with "end".
 * ReadLXDefinition builds a TLXGroup tree from the lines, starting at a given index, and on
 * failure returns false with a message and keeps the tree read so far. WriteLXDefinition writes
 * the tree in a fixed form that kExample shows. The tests cover round trips, quoting, older and
 * malformed input, and the nesting limit.
 */
#include "writer/lx/lx_definition.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

// The exact written form: two spaces of indent per level, properties in alphabetical order, and
// defaults such as Disabled = False and Offset = 0 written out.
const std::vector<std::string> kExample = {
    "object LXGroup: TLXGroup",
    "  Disabled = False",
    "  Name = 'LXGroup'",
    "  object Sentence1: TLXSentence",
    "    Disabled = False",
    "    Name = 'Sentence1'",
    "    object Field1: TLXField",
    "      BoolInvert = False",
    "      BoolOp = lx_And",
    "      DataType = lx_Str",
    "      Disabled = False",
    "      FieldType = lx_Value",
    "      Name = 'Field1'",
    "      SharpCut = False",
    "      object WordNo1: TLXPosRuleWordNo",
    "        BoolInvert = False",
    "        BoolOp = lx_And",
    "        Disabled = False",
    "        Name = 'WordNo1'",
    "        Offset = 0",
    "        WordNo = 3",
    "      end",
    "    end",
    "  end",
    "end",
};

// The test fails when the read result differs from expectOk and shows the error; the function
// returns whatever tree was read.
std::unique_ptr<TLXGroup> Read(const std::vector<std::string>& lines, bool expectOk = true) {
  std::unique_ptr<TLXGroup> root;
  std::string err;
  EXPECT_EQ(ReadLXDefinition(lines, 0, root, err), expectOk) << err;
  return root;
}

std::vector<std::string> Write(const TLXRule& root) {
  // The stale first line shows that WriteLXDefinition replaces the output rather than appending to
  // it.
  std::vector<std::string> lines{"stale"};
  WriteLXDefinition(root, lines);
  return lines;
}

// Root, one sentence, one field, and the given rule under the field.
std::vector<std::string> Wrap(std::vector<std::string> ruleLines) {
  std::vector<std::string> lines = {"object LXGroup: TLXGroup", "  object S: TLXSentence",
                                    "    object F: TLXField"};
  lines.insert(lines.end(), ruleLines.begin(), ruleLines.end());
  lines.insert(lines.end(), {"    end", "  end", "end"});
  return lines;
}

TLXRule& OnlyRule(TLXGroup& root) {
  // Returns the first rule of the first field of the first sentence; at() throws if a level is
  // empty.
  return *root.Children.at(0)->Children.at(0)->Children.at(0);
}

TEST(LXDefinition, ExampleReadsAndWritesBackIdentically) {
  auto root = Read(kExample);
  ASSERT_EQ(root->Children.size(), 1u);
  auto& rule = dynamic_cast<TLXPosRuleWordNo&>(OnlyRule(*root));
  EXPECT_EQ(rule.Name, "WordNo1");
  EXPECT_EQ(rule.WordNo, 3);
  EXPECT_EQ(Write(*root), kExample);
}

TEST(LXDefinition, ExampleWrittenFromABuiltTree) {
  TLXGroup root;
  root.Name = "LXGroup";
  auto s = std::make_unique<TLXSentence>();
  s->Name = "Sentence1";
  auto f = std::make_unique<TLXField>();
  f->Name = "Field1";
  auto w = std::make_unique<TLXPosRuleWordNo>();
  w->Name = "WordNo1";
  w->WordNo = 3;
  f->AddChild(std::move(w));
  s->AddChild(std::move(f));
  root.AddChild(std::move(s));
  // Only the names and WordNo are set here, yet the output equals kExample, so its other values
  // are the defaults of newly made objects.
  EXPECT_EQ(Write(root), kExample);
}

TEST(LXDefinition, EmptyDefinitionGivesTheBareGroup) {
  // No lines still give a root named LXGroup with no children, written as the four root lines.
  auto root = Read({});
  EXPECT_EQ(root->Name, "LXGroup");
  EXPECT_TRUE(root->Children.empty());
  const std::vector<std::string> four = {kExample[0], kExample[1], kExample[2], "end"};
  EXPECT_EQ(Write(*root), four);
}

TEST(LXDefinition, EveryRuleClassRoundTrips) {
  // One rule of each class under a field, with a TLXPosRule1 nested in the bool rule; the children
  // must keep their order.
  auto root = Read(Wrap({
      "      object A: TLXPosRuleStr",
      "        CaseSensitive = True",
      "        FromRight = True",
      "        Keyword = 'Temp'",
      "        Name = 'A'",
      "        Offset = -2",
      "        WordNo = 2",
      "      end",
      "      object B: TLXPosRuleBlock",
      "        BlockCount = 3",
      "        BlockNo = 2",
      "        Name = 'B'",
      "        Separator = ';'",
      "      end",
      "      object C: TLXBoolRule1",
      "        BoolInvert = True",
      "        BoolOp = lx_Or",
      "        Keyword = 'x'",
      "        Name = 'C'",
      "        object D: TLXPosRule1",
      "          Position = 7",
      "        end",
      "      end",
      "      object E: TLXPosRuleWordNo",
      "        FromRight = True",
      "      end",
  }));
  TLXField& field = dynamic_cast<TLXField&>(*root->Children.at(0)->Children.at(0));
  ASSERT_EQ(field.Children.size(), 4u);
  auto& a = dynamic_cast<TLXPosRuleStr&>(*field.Children[0]);
  EXPECT_TRUE(a.CaseSensitive);
  EXPECT_TRUE(a.FromRight);
  EXPECT_EQ(a.Keyword, "Temp");
  EXPECT_EQ(a.Offset, -2);
  EXPECT_EQ(a.WordNo, 2);
  auto& b = dynamic_cast<TLXPosRuleBlock&>(*field.Children[1]);
  EXPECT_EQ(b.BlockCount, 3);
  EXPECT_EQ(b.BlockNo, 2);
  EXPECT_EQ(b.Separator, ';');
  auto& c = dynamic_cast<TLXBoolRule1&>(*field.Children[2]);
  EXPECT_TRUE(c.BoolInvert);
  EXPECT_EQ(c.BoolOp, TLXBoolOps::lx_Or);
  EXPECT_EQ(dynamic_cast<TLXPosRule1&>(*c.Children.at(0)).Position, 7);
  EXPECT_TRUE(dynamic_cast<TLXPosRuleWordNo&>(*field.Children[3]).FromRight);

  const auto written = Write(*root);
  // Writing, reading and writing again must give the same lines.
  EXPECT_EQ(Write(*Read(written)), written);
  // FromRight of a keyword rule is written when False; that of a word rule only when True.
  auto again = Read(written);
  auto& a2 = dynamic_cast<TLXPosRuleStr&>(*again->Children[0]->Children[0]->Children[0]);
  a2.FromRight = false;
  auto& e2 = dynamic_cast<TLXPosRuleWordNo&>(*again->Children[0]->Children[0]->Children[3]);
  e2.FromRight = false;
  const auto lines = Write(*again);
  int fromRight = 0;
  for (const auto& l : lines)
    if (l.find("FromRight") != std::string::npos) {
      ++fromRight;
      EXPECT_EQ(l, "        FromRight = False");
    }
  EXPECT_EQ(fromRight, 1);
}

TEST(LXDefinition, HostileTextsRoundTripWithoutLoss) {
  // Each value looks like definition syntax or holds quotes, line breaks, control or high bytes.
  // It is used as the sentence name, field name, rule name and keyword at once.
  const std::string values[] = {"a=b",
                                "it's",
                                "''",
                                "object x",
                                "end",
                                "x: TLXGroup",
                                "line\r\nbreak",
                                " padded ",
                                "#13",
                                "'quoted'",
                                "\t",
                                "\xe9t\xe9 = 'x'",
                                "a\x01"
                                "b",
                                "="};
  for (const std::string& v : values) {
    TLXGroup root;
    root.Name = "LXGroup";
    auto s = std::make_unique<TLXSentence>();
    s->Name = v;
    auto f = std::make_unique<TLXField>();
    f->Name = v;
    auto k = std::make_unique<TLXPosRuleStr>();
    k->Name = v;
    k->Keyword = v;
    f->AddChild(std::move(k));
    s->AddChild(std::move(f));
    root.AddChild(std::move(s));
    const auto lines = Write(root);
    auto back = Read(lines);
    ASSERT_EQ(back->Children.size(), 1u) << v;
    EXPECT_EQ(back->Children[0]->Name, v);
    auto& rule = dynamic_cast<TLXPosRuleStr&>(OnlyRule(*back));
    EXPECT_EQ(rule.Name, v);
    EXPECT_EQ(rule.Keyword, v);
    // The tree read back must match in each field and must write identical lines.
    EXPECT_EQ(Write(*back), lines) << v;
  }
}

TEST(LXDefinition, SeparatorSurvives) {
  // Comma is the default and is not written; every other separator, even a quote, space, tab or
  // equals sign, is written and read back unchanged.
  for (char sep : {';', '\'', ' ', '\t', '=', '\xa7', ','}) {
    TLXGroup root;
    auto s = std::make_unique<TLXSentence>();
    auto f = std::make_unique<TLXField>();
    auto b = std::make_unique<TLXPosRuleBlock>();
    b->Separator = sep;
    f->AddChild(std::move(b));
    s->AddChild(std::move(f));
    root.AddChild(std::move(s));
    const auto lines = Write(root);
    bool written = false;
    for (const auto& l : lines) written |= l.find("Separator") != std::string::npos;
    EXPECT_EQ(written, sep != ',');
    auto back = Read(lines);
    EXPECT_EQ(dynamic_cast<TLXPosRuleBlock&>(OnlyRule(*back)).Separator, sep) << int(sep);
  }
}

TEST(LXDefinition, ValuesFromOlderTextsReadTheSame) {
  struct Case {
    std::string line;
    std::string keyword;
  } cases[] = {
      {"Keyword = 'Temp'", "Temp"},
      {"Keyword = 'a=b'", "a=b"},    // text after a second "=" is kept
      {"Keyword = 'it's'", "it's"},  // an undoubled apostrophe stays
      {"Keyword = 'it''s'", "it's"},
      {"Keyword = Temp", "Temp"},
      {"Keyword = 'a'#13#10'b'", "a\r\nb"},
      {"Keyword = ''", ""},
      {"Keyword =", ""},
      {"  KEYWORD   =   ' x '  ", " x "},
  };
  // Each line sits in a bool rule. Reading must accept unquoted values, doubled apostrophes, #nn
  // codes, empty values, padding around the name and the equals sign, and a property name in any
  // case.
  for (const Case& c : cases) {
    auto root = Read(Wrap({"      object K: TLXBoolRule1", "        " + c.line, "      end"}));
    EXPECT_EQ(dynamic_cast<TLXBoolRule1&>(OnlyRule(*root)).Keyword, c.keyword) << c.line;
  }
}

TEST(LXDefinition, PropertyLinesThatDoNotFitAreSkipped) {
  // Lines with a bad or out-of-range number, an unknown enum value or property, no equals sign, or
  // no text at all are skipped, and good lines later in the object still apply. So Offset ends at
  // -3, WordNo stays 1 and BoolOp stays lx_And. true and TRUE both count as True, $10 reads as 16,
  // and a two-character separator leaves the comma.
  auto root = Read(Wrap({
      "      object K: TLXPosRuleStr",
      "        Offset = 12x",
      "        WordNo = 99999999999",
      "        BoolOp = lx_Xor",
      "        CaseSensitive = true",
      "        FromRight = TRUE",
      "        Unknown = 5",
      "        no equals sign here",
      "",
      "        Name = 'K'",
      "        Offset = -3",
      "      end",
      "      object B: TLXPosRuleBlock",
      "        Separator = ';;'",
      "        BlockNo = $10",
      "      end",
  }));
  TLXField& field = dynamic_cast<TLXField&>(*root->Children.at(0)->Children.at(0));
  ASSERT_EQ(field.Children.size(), 2u);
  auto& k = dynamic_cast<TLXPosRuleStr&>(*field.Children[0]);
  EXPECT_EQ(k.Name, "K");
  EXPECT_EQ(k.Offset, -3);
  EXPECT_EQ(k.WordNo, 1);
  EXPECT_EQ(k.BoolOp, TLXBoolOps::lx_And);
  EXPECT_TRUE(k.CaseSensitive);
  EXPECT_TRUE(k.FromRight);
  auto& b = dynamic_cast<TLXPosRuleBlock&>(*field.Children[1]);
  EXPECT_EQ(b.Separator, ',');
  EXPECT_EQ(b.BlockNo, 16);
}

TEST(LXDefinition, ObjectAndEndLines) {
  // Property names, class names and end lines match in any case and with any indentation; only
  // object and end lines decide nesting. Text after the root's end is ignored.
  auto root = Read({
      "object LXGroup: TLXGroup",
      "Name = 'Root'",
      "object a:b: TLXSentence",  // the class follows the last colon
      "      Name = 'object x: TLXNothing'",
      "    object F: tlxfield",
      "END",
      "   End   ",
      "end",
      "object Extra: TLXSentence",  // after the root's end: not read
      "end",
  });
  EXPECT_EQ(root->Name, "Root");
  ASSERT_EQ(root->Children.size(), 1u);
  EXPECT_EQ(root->Children[0]->ClassName(), "TLXSentence");
  EXPECT_EQ(root->Children[0]->Name, "object x: TLXNothing");
  ASSERT_EQ(root->Children[0]->Children.size(), 1u);
  EXPECT_EQ(root->Children[0]->Children[0]->ClassName(), "TLXField");
}

TEST(LXDefinition, MissingEndsCloseEverything) {
  // A text that stops before its end lines still reads successfully, with every open object
  // closed.
  auto root = Read({"object LXGroup: TLXGroup", "  object S: TLXSentence", "    Name = 'S'"});
  ASSERT_EQ(root->Children.size(), 1u);
  EXPECT_EQ(root->Children[0]->Name, "S");
}

TEST(LXDefinition, StartIndexSkipsThatLine) {
  // Reading from index 1 ignores junk, and the root line's class name TLXUnknown causes no error.
  std::vector<std::string> lines = {"junk", "object LXGroup: TLXUnknown", "  Name = 'G'", "end"};
  std::unique_ptr<TLXGroup> root;
  std::string err;
  EXPECT_TRUE(ReadLXDefinition(lines, 1, root, err));
  EXPECT_EQ(root->Name, "G");
}

TEST(LXDefinition, BlankLinesBeforeTheRootAreNotAGroupOfTheirOwn) {
  // Blank and whitespace-only lines before the root line are passed over; a text made only of them
  // reads as the bare group.
  std::vector<std::string> lines = {"", "  \t"};
  lines.insert(lines.end(), kExample.begin(), kExample.end());
  auto root = Read(lines);
  ASSERT_EQ(root->Children.size(), 1u);
  EXPECT_EQ(root->Children[0]->ClassName(), "TLXSentence");
  EXPECT_EQ(Write(*root), kExample);
  std::unique_ptr<TLXGroup> none;
  std::string err;
  EXPECT_TRUE(ReadLXDefinition({"", " "}, 0, none, err));
  EXPECT_TRUE(none->Children.empty());
}

TEST(LXDefinition, UnknownClassStopsTheReadAndKeepsThePartialTree) {
  const std::vector<std::string> lines = {"object LXGroup: TLXGroup",
                                          "  object S1: TLXSentence",
                                          "  end",
                                          "  object S2: TLXSentenceX",
                                          "  end",
                                          "  object S3: TLXSentence",
                                          "  end",
                                          "end"};
  std::unique_ptr<TLXGroup> root;
  std::string err;
  EXPECT_FALSE(ReadLXDefinition(lines, 0, root, err));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Children.size(), 1u);
  EXPECT_EQ(err,
            "Error in Line Extractor object creation at line 4\r\n"
            "Definition line: 'object S2: TLXSentenceX'\r\n\r\n"
            "Could not find class definition: 'S2: TLXSentenceX'");
  // Malformed object lines below the root also make the read fail.
  EXPECT_FALSE(ReadLXDefinition({"object LXGroup: TLXGroup", "object TLXRule"}, 0, root, err));
  EXPECT_FALSE(ReadLXDefinition({"x", "object : TLXRule"}, 0, root, err));
}

TEST(LXDefinition, DeepNestingStopsWithAMessage) {
  std::vector<std::string> lines = {"object LXGroup: TLXGroup"};
  // 100000 nested sentence lines with no end lines. The loop counts steps below the root, so the
  // kept tree has kLXMaxNesting objects including the root.
  for (int i = 0; i < 100000; ++i) lines.push_back("object S: TLXSentence");
  std::unique_ptr<TLXGroup> root;
  std::string err;
  EXPECT_FALSE(ReadLXDefinition(lines, 0, root, err));
  EXPECT_NE(err.find("nested deeper than 64 levels"), std::string::npos);
  std::size_t depth = 0;
  for (TLXRule* r = root.get(); !r->Children.empty(); r = r->Children[0].get()) ++depth;
  EXPECT_EQ(depth, kLXMaxNesting - 1);
  // The deep partial tree must still evaluate a line and round-trip.
  root->Line = "abc";
  root->Evaluate();
  EXPECT_EQ(Write(*Read(Write(*root))), Write(*root));
}

TEST(LXDefinition, QuotingHelpers) {
  // Quoting doubles apostrophes, writes control characters as #code outside quotes and writes a
  // lone control character with no quotes at all. Unquoting leaves text that is not a valid
  // literal, such as #256 or an unclosed quote, unchanged.
  EXPECT_EQ(LXQuoteString("abc"), "'abc'");
  EXPECT_EQ(LXQuoteString("it's"), "'it''s'");
  EXPECT_EQ(LXQuoteString("a\r\nb"), "'a'#13#10'b'");
  EXPECT_EQ(LXQuoteString("\t"), "#9");
  EXPECT_EQ(LXQuoteString(""), "''");
  EXPECT_EQ(LXUnquoteString("#9"), "\t");
  EXPECT_EQ(LXUnquoteString("#256"), "#256");
  EXPECT_EQ(LXUnquoteString("'abc"), "'abc");
  EXPECT_EQ(LXUnquoteString("'"), "'");
}

TEST(LXDefinition, SplitText) {
  // CRLF, LF and CR each end a line. A final break adds no empty line, an empty line between two
  // breaks is kept, and empty text gives no lines.
  EXPECT_EQ(SplitLXDefinitionText("a\r\nb\nc\rd\r\n"),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLXDefinitionText("a\r\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLXDefinitionText("").empty());
}

}  // namespace
}  // namespace quorin
