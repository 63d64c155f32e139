/*
 * Tests TActionFilter's colour rules: how the two searches combine under an operand, word-file
 * escapes, enable groups, colour and blink selection, the jobs run per rule, and XML load and
 * save. Fixture gives each test a temporary directory, a recording message box and a filter whose
 * context points at that directory. Rule fills in a rule and rebuilds it. Run checks that
 * MatchFast and MatchPlain agree on the line before passing it through Process. The final test
 * compares the two matchers over 255 random rules and 1500 random lines.
 */
#include "writer/actions/actionfilter.h"

#include <gtest/gtest.h>

#include <random>

#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "platform/messagebox.h"
#include "writer/filters/tests/probe_filter.h"

namespace quorin {
namespace {

using testing::TempDir;
using testing::TProbeFilter;
using testing::WriteFile;

struct Fixture {
  TempDir Dir;
  TRecordingMessageBoxService Messages;
  TActionFilter Filter{TActionContext{Dir.Path(), "", &Messages}};

  // Creates rule n if it does not exist yet and calls Rebuild after the searches and operand are
  // set. The operand defaults to opOr.
  TActionColor& Rule(int n, const std::string& s1, const std::string& s2 = "", uint8_t op = opOr) {
    TActionColor& r = *Filter.EnsureRule(n);
    r.Search1 = s1;
    r.Search2 = s2;
    r.Operand = op;
    r.Rebuild();
    return r;
  }
  // Runs the line through the filter as a chain would and checks that the
  // fast path agrees with the plain comparison.
  void Run(const std::string& line, uint8_t colorNo = 0, uint8_t blink = 0) {
    EXPECT_EQ(Filter.MatchFast(line), Filter.MatchPlain(line)) << line;
    Filter.Text = line;
    Filter.ColorNo = colorNo;
    Filter.Blink = blink;
    // Channel 4 and port 9 are what the probe jobs later report as SeenChannel and SeenPort.
    Filter.Process(4, 9, line);
  }
};

TEST(ActionRule, CombinesTheTwoSearchesByTheOperandLeavingOutAbsentOnes) {
  struct Case {
    const char* S1;
    const char* S2;
    uint8_t Op;
    const char* Line;
    bool Want;
  };
  // An empty search counts as absent. With only Search1 present the operand is ignored, but with
  // only Search2 present opAndNot inverts it; "\\LX key;" and "\\;" both leave Search1 empty.
  const Case cases[] = {
      {"", "", opOr, "anything", false},
      {"alarm", "", opAndNot, "ALARM", true},  // only Search1: operand does not count
      {"alarm", "", opAnd, "fine", false},
      {"", "alarm", opOr, "Alarm", true},  // only Search2
      {"", "alarm", opAnd, "alarm", true},
      {"", "alarm", opAndNot, "alarm", false},
      {"", "alarm", opAndNot, "fine", true},
      {"a", "b", opOr, "xbx", true},
      {"a", "b", opAnd, "xbx", false},
      {"a", "b", opAnd, "ab", true},
      {"a", "b", opAndNot, "a", true},
      {"a", "b", opAndNot, "ab", false},
      {"\\LX key;", "b", opAndNot, "xx", true},  // a database key makes Search1 empty
      {"\\;", "", opOr, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.S1) + " | " + c.S2 + " | " + std::to_string(c.Op) + " | " + c.Line);
    Fixture f;
    TActionColor& r = f.Rule(1, c.S1, c.S2, c.Op);
    // Both the rule's own test and bit n of the fast path must give the expected answer.
    EXPECT_EQ(r.Matches(c.Line), c.Want);
    EXPECT_EQ(f.Filter.MatchFast(c.Line).test(1), c.Want);
  }
}

TEST(ActionFilter, EnableGroupDecidesWhichRulesTakePart) {
  for (int group : {0, 1, 2, 7}) {
    SCOPED_TRACE(group);
    Fixture f;
    f.Rule(2, "x").Use = true;
    f.Rule(5, "x").Use = false;
    auto* job = new TProbeFilter;
    f.Filter.Rule(5)->Jobs.Add(std::unique_ptr<TFilter>(job));
    f.Filter.EnableGroup = group;
    f.Run("x");
    // Under group 0 both rules take part, so rule 5 colours the line and runs its job. Under group
    // 2 only rule 2, which has Use set, colours it; under groups 1 and 7 neither does.
    const uint8_t want = group == 0 ? 5 : group == 2 ? 2 : 0;
    EXPECT_EQ(f.Filter.ColorNo, want);
    EXPECT_EQ(job->Calls, group == 0 ? 1 : 0);
  }
}

TEST(ActionFilter, HighestMatchingRuleGivesColourAndBlinkAndJobsRunInRuleOrder) {
  Fixture f;
  f.Rule(3, "alarm");
  f.Rule(7, "alarm").Blink = true;
  f.Rule(9, "other").Blink = true;
  auto* job = new TProbeFilter;
  job->Append = "+3";
  f.Filter.Rule(3)->Jobs.Add(std::unique_ptr<TFilter>(job));
  // "ALARM 1" matches rules 3 and 7 regardless of case, replacing the incoming colour 4 and blink
  // 0.
  f.Run("ALARM 1", 4, 0);
  // Rule 3's job ran last, so the line ends with group 3 and rule 7's blink.
  EXPECT_EQ(f.Filter.ColorNo, 3);
  EXPECT_EQ(f.Filter.Blink, 1);
  EXPECT_EQ(f.Filter.Text, "ALARM 1+3");
  // The job sees the colour and blink as they stand when it runs, plus the channel and port passed
  // to Process.
  EXPECT_EQ(job->SeenColorNo, 3);
  EXPECT_EQ(job->SeenBlink, 1);
  EXPECT_EQ(job->SeenChannel, 4);
  EXPECT_EQ(job->SeenPort, 9);

  // No rule matches: colour and blink stay as earlier filters left them.
  f.Run("quiet", 4, 1);
  EXPECT_EQ(f.Filter.ColorNo, 4);
  EXPECT_EQ(f.Filter.Blink, 1);
  // A non-blinking higher rule clears the blink of a lower one.
  f.Rule(8, "alarm").Blink = false;
  // Rules 3, 7 and 8 all match, and rule 8 is the highest.
  f.Run("alarm", 0, 0);
  EXPECT_EQ(f.Filter.Blink, 0);
}

TEST(ActionFilter, JobsSeeTheTextAsEarlierJobsLeftItAndAllRunWhenItIsEmptied) {
  Fixture f;
  f.Rule(1, "a");
  f.Rule(2, "a");
  auto* empty = new TProbeFilter;
  empty->EmptyLine = true;
  auto* after = new TProbeFilter;
  auto* next = new TProbeFilter;
  f.Filter.Rule(1)->Jobs.Add(std::unique_ptr<TFilter>(empty));
  f.Filter.Rule(1)->Jobs.Add(std::unique_ptr<TFilter>(after));
  f.Filter.Rule(2)->Jobs.Add(std::unique_ptr<TFilter>(next));
  // The first job of rule 1 empties the line. The job after it and rule 2's job still run, and
  // they see "".
  f.Run("a");
  EXPECT_EQ(after->Calls, 1);
  EXPECT_EQ(after->SeenLine, "");
  EXPECT_EQ(next->Calls, 1);
  EXPECT_EQ(f.Filter.Text, "");
}

TEST(ActionRule, WordFilesOfEveryKindPresentOrMissing) {
  struct Case {
    const char* Escape;
    bool Present;  // the file holds "alpha" and "beta"
    const char* Line;
    bool Want;
  };
  // In these cases ORFILE needs any word, ANDFILE all words, NORFILE none and NANDFILE not all.
  // Plain FILE matched "ALPHA" against the word "alpha".
  const Case cases[] = {
      {"ORFILE", true, "xx beta", true},     {"ORFILE", true, "nothing", false},
      {"ANDFILE", true, "alpha beta", true}, {"ANDFILE", true, "alpha", false},
      {"NORFILE", true, "nothing", true},    {"NORFILE", true, "alpha", false},
      {"NANDFILE", true, "alpha", true},     {"NANDFILE", true, "beta alpha", false},
      {"FILE", true, "ALPHA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Escape) + " " + c.Line);
    Fixture f;
    // Surrounding spaces, CRLF and the blank line do not add words; the file yields only "alpha"
    // and "beta", as the ANDFILE cases show.
    WriteFile(f.Dir.File("W.TXT"), "  alpha \r\n\r\nbeta\n");
    f.Rule(1, std::string("\\") + c.Escape + " W.TXT;");
    f.Run(c.Line);
    EXPECT_EQ(f.Filter.ColorNo, c.Want ? 1 : 0);
  }
  // A missing file of any kind makes Search1 absent: Search2 decides alone,
  // inverted under AndNot.
  for (const char* kind : {"ORFILE", "ANDFILE", "NORFILE", "NANDFILE"}) {
    SCOPED_TRACE(kind);
    Fixture f;
    const std::string s1 = std::string("\\") + kind + " MISSING.TXT;";
    EXPECT_TRUE(f.Rule(1, s1, "b", opAnd).Matches("b"));
    EXPECT_FALSE(f.Rule(2, s1, "b", opAndNot).Matches("b"));
    EXPECT_TRUE(f.Rule(3, s1, "b", opAndNot).Matches("c"));
    // With no Search2 either, the rule never matches.
    EXPECT_FALSE(f.Rule(4, s1).Matches("anything"));
    f.Run("b");
    EXPECT_EQ(f.Filter.ColorNo, 3 - 2);  // rule 1 only, as rule 3 fails on "b"
  }
}

TEST(ActionRule, DatabaseAndEmptyEscapesInWordFilesAreAbsentNotFailedWords) {
  Fixture f;
  // The database key and the empty escape in AND.TXT are absent words, so "alpha" alone satisfies
  // the AND.
  WriteFile(f.Dir.File("AND.TXT"), "alpha\n\\LX key;\n\\;\n");
  WriteFile(f.Dir.File("OR.TXT"), "\\LX key;\n\\;\n");
  EXPECT_TRUE(f.Rule(1, "\\ANDFILE AND.TXT;").Matches("alpha"));
  // An OR file of absent words is absent itself: Search2 decides.
  EXPECT_TRUE(f.Rule(2, "\\ORFILE OR.TXT;", "z", opAnd).Matches("z"));
  // Rules 1 and 2 both match "alpha z", and the higher one sets the colour.
  f.Run("alpha z");
  EXPECT_EQ(f.Filter.ColorNo, 2);
}

TEST(ActionRule, WordFilesNestAndAFileOrRingNamingItselfStopsAt4999WordsWithOneMessage) {
  Fixture f;
  // The nested ANDFILE sits inside the OR as a single word that needs both "left" and "right".
  WriteFile(f.Dir.File("OUTER.TXT"), "first\n\\ANDFILE " + f.Dir.File("INNER.TXT") + ";\n");
  WriteFile(f.Dir.File("INNER.TXT"), "left\nright\n");
  TActionColor& r = f.Rule(1, "\\ORFILE OUTER.TXT;");
  EXPECT_TRUE(r.Matches("left and right"));
  EXPECT_FALSE(r.Matches("left only"));
  EXPECT_TRUE(r.Matches("first"));
  EXPECT_EQ(r.WordCount, 4);

  // A file of 50 words that names itself last: the loading goes depth first
  // until the limit.
  std::string self;
  // Fifty words followed by a reference to the same file. Loading recurses until 4999 word nodes
  // exist and shows kWordLimitMessage once.
  for (int i = 0; i < 50; ++i) self += "w" + std::to_string(i) + "\n";
  self += "\\FILE SELF.TXT;\n";
  WriteFile(f.Dir.File("SELF.TXT"), self);
  TActionColor& s = f.Rule(2, "\\ORFILE SELF.TXT;");
  EXPECT_EQ(s.Tree1.WordNodes(), 4999);
  EXPECT_EQ(f.Messages.Messages.size(), 1u);
  EXPECT_EQ(f.Messages.Messages.at(0).Text, kWordLimitMessage);
  EXPECT_TRUE(s.Matches("w7"));
  // Two files naming each other: the same, once more, with one more message.
  WriteFile(f.Dir.File("A.TXT"), "a\n\\FILE B.TXT;\n");
  WriteFile(f.Dir.File("B.TXT"), "b\n\\FILE A.TXT;\n");
  // The limit counts both trees of the rule together: their node counts sum to 4999, and one
  // message is added.
  TActionColor& ring = f.Rule(3, "\\FILE A.TXT;", "\\FILE B.TXT;", opAnd);
  EXPECT_EQ(ring.Tree1.WordNodes() + ring.Tree2.WordNodes(), 4999);
  EXPECT_EQ(f.Messages.Messages.size(), 2u);
  // Rules 2 and 3 both match "w3 a b", so rule 3 gives the colour.
  f.Run("w3 a b");
  EXPECT_EQ(f.Filter.ColorNo, 3);
  // A rebuild counts again from zero.
  ring.Rebuild();
  EXPECT_EQ(f.Messages.Messages.size(), 3u);
}

TEST(ActionRule, EmptyBinaryAndUnreadableWordFilesLoadWithoutHarm) {
  Fixture f;
  WriteFile(f.Dir.File("EMPTY.TXT"), "");
  WriteFile(f.Dir.File("BIN.TXT"), std::string("\x01\xff\x80x\0yz\n", 8));
  // The word keeps its NUL and high bytes and is matched regardless of case; "x" alone does not
  // match.
  EXPECT_TRUE(f.Rule(2, "\\ORFILE BIN.TXT;").Matches(std::string("a\xff\x80X\0yZ", 7)));
  EXPECT_FALSE(f.Rule(2, "\\ORFILE BIN.TXT;").Matches("x"));
  // A directory given as the word file yields a rule that does not match, and nothing fails.
  EXPECT_FALSE(f.Rule(3, "\\ORFILE " + f.Dir.Path() + ";").Matches("x"));  // a directory
  f.Run("x");
}

// Writes the filter under an element named by ClassName and returns the document as text.
std::string SaveFilter(const TFilter& filter) {
  pugi::xml_document doc;
  filter.SaveToXml(doc.append_child(filter.ClassName().c_str()));
  return xml::SaveToString(doc);
}

TEST(ActionFilterSettings, BadRulesAreKeptUnusedAndWrittenBack) {
  // Colour numbers out of range, negative or non-numeric, a lowercase element name, an unknown
  // operand and a blink of "yes" are all present. "$0C" names rule 12 a second time.
  const std::string xmlText =
      "<TActionFilter>Action filter<Enabled>True</Enabled><EnableGroup>2</EnableGroup>"
      "<Action><ColorNo>0</ColorNo><Search1>zero</Search1></Action>"
      "<Action><ColorNo>256</ColorNo></Action>"
      "<Action><ColorNo>-1</ColorNo></Action>"
      "<Action><ColorNo>junk</ColorNo></Action>"
      "<action><ColorNo>4</ColorNo><Search1>lower</Search1></action>"
      "<Action><ColorNo>12</ColorNo><Use>True</Use><Search1>a</Search1><Operand>nonsense"
      "</Operand><Search2>b</Search2><Blink>yes</Blink></Action>"
      "<Action><ColorNo>$0C</ColorNo><Search1>replaces</Search1></Action>"
      "</TActionFilter>";
  pugi::xml_document doc;
  std::string err;
  ASSERT_TRUE(xml::LoadFromString(doc, xmlText, err)) << err;
  TActionFilter filter;
  filter.LoadFromXml(doc.document_element());
  EXPECT_EQ(filter.EnableGroup, 2);
  // The lowercase <action> does not become rule 4.
  EXPECT_EQ(filter.Rule(4), nullptr);
  ASSERT_NE(filter.Rule(12), nullptr);
  EXPECT_EQ(filter.Rule(12)->Search1, "replaces");  // the later element replaces it
  // The unknown operand is read as opOr.
  EXPECT_EQ(filter.Rule(12)->Operand, opOr);
  const std::string saved = SaveFilter(filter);
  // The rejected entries are written back unchanged.
  for (const char* kept : {"<ColorNo>0</ColorNo>", "<ColorNo>256</ColorNo>",
                           "<ColorNo>-1</ColorNo>", "<ColorNo>junk</ColorNo>", "<action>"})
    EXPECT_NE(saved.find(kept), std::string::npos) << kept;
  // And the next round gives the same document.
  pugi::xml_document again;
  ASSERT_TRUE(xml::LoadFromString(again, saved, err)) << err;
  TActionFilter second;
  second.LoadFromXml(again.document_element());
  // Loading the saved text and saving it again gives identical output.
  EXPECT_EQ(SaveFilter(second), saved);
}

// The differential check of the fast path: random rules and lines, bytes
// 128-255 and escapes included, against the plain comparison.
TEST(ActionFilterFastPath, GivesTheSameRulesAsThePlainComparison) {
  // A fixed seed makes any failure repeat.
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Mixes ASCII with bytes above 127 and the escape characters ';' and '\\', so escapes also form
  // by chance.
  const std::string alphabet = "abAB -x9\xe4\xc4\xff\x9f\xe9\xc9;\\?";
  auto randomText = [&](int maxLen) {
    std::string s;
    const int len = pick(maxLen + 1);
    for (int i = 0; i < len; ++i) {
      if (pick(10) == 0) {
        s += static_cast<char>(128 + pick(128));
      } else {
        s += alphabet[static_cast<size_t>(pick(static_cast<int>(alphabet.size())))];
      }
    }
    return s;
  };
  // Includes malformed escapes such as a lone backslash and an empty escape.
  const char* escapes[] = {"\\?;", "\\65;", "\\esc;", "\\\\;", "\\AbC;", "\\$e4;", "\\", "\\;"};
  auto randomPattern = [&] {
    std::string p;
    const int parts = 1 + pick(3);
    for (int i = 0; i < parts; ++i) p += pick(3) == 0 ? escapes[pick(8)] : randomText(4);
    return p;
  };
  Fixture f;
  std::string words;
  for (int i = 0; i < 40; ++i) words += randomPattern() + "\n";
  WriteFile(f.Dir.File("R.TXT"), words);
  const char* kinds[] = {"\\ORFILE R.TXT;", "\\ANDFILE R.TXT;", "\\NORFILE R.TXT;",
                         "\\NANDFILE R.TXT;"};
  // Fills every rule from 1 to 255. About one in eight uses a word file, about half have no
  // Search2, and the operand is random in 0..3.
  for (int n = 1; n <= 255; ++n) {
    const std::string s1 = pick(8) == 0 ? kinds[pick(4)] : randomPattern();
    const std::string s2 = pick(2) == 0 ? std::string() : randomPattern();
    f.Rule(n, s1, s2, static_cast<uint8_t>(pick(4)));
  }
  int matched = 0;
  for (int i = 0; i < 1500; ++i) {
    // About one line in four is up to 300 bytes long; the rest are up to 40.
    std::string line = randomText(pick(4) == 0 ? 300 : 40);
    const auto fast = f.Filter.MatchFast(line);
    ASSERT_EQ(fast, f.Filter.MatchPlain(line)) << line;
    matched += static_cast<int>(fast.count());
  }
  EXPECT_GT(matched, 500);  // the cases are not all trivially false
}

}  // namespace
}  // namespace quorin
