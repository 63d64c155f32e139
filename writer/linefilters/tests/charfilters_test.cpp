/*
 * Checks the replace characters, exclude characters and format string filters through the RunLine,
 * Saved and Load helpers. The tests cover both their effect on lines and how their settings go to
 * and come back from XML, including odd, empty and oversized elements.
 */
#include "writer/linefilters/charfilters.h"

#include <gtest/gtest.h>

#include "writer/linefilters/tests/filter_test_util.h"

namespace quorin {
namespace {

using testing::Load;
using testing::RunLine;
using testing::Saved;

TEST(ReplaceChars, PairsActInTurnAndTheElementHoldsOnlyPairs) {
  TReplaceCharFilter f;
  f.AddPair(65, 66);
  f.AddPair(66, 67);
  // Pairs act in turn, so A becomes B and then C.
  EXPECT_EQ(RunLine(f, "xAyBz"), "xCyCz");
  f.Enabled = false;
  EXPECT_EQ(Saved(f),
            "<TReplaceCharFilter>Replace characters<Replace><From>65</From><To>66</To>"
            "</Replace><Replace><From>66</From><To>67</To></Replace></TReplaceCharFilter>");
  // It always loads enabled; any child is a pair; codes outside 0..255 read 0.
  Load(f,
       "<R>Replace characters<Enabled>False</Enabled><X><From>300</From><To>x</To></X>"
       "<Replace><From>97</From><To>98</To></Replace></R>");
  EXPECT_TRUE(f.Enabled);
  // Enabled, X and Replace are each a child, so there are three pairs and the Replace one is the
  // third.
  ASSERT_EQ(f.PairCount, 3);
  EXPECT_EQ(f.FromCodes[1], 0);
  EXPECT_EQ(f.ToCodes[2], 98);
  std::string many = "<R>";
  for (int i = 0; i < 45; ++i) many += "<Replace><From>1</From><To>2</To></Replace>";
  Load(f, many + "</R>");
  EXPECT_EQ(f.PairCount, TReplaceCharFilter::kMaxPairs);
  Load(f, "<R/>");
  EXPECT_FALSE(f.HasSettings());
}

TEST(ExcludeChars, SetTexts) {
  struct Case {
    const char* Text;
    const char* Set;
  } cases[] = {
      {"12;13", "12;13"},        {"1;;2", "1"}, {"300;0;word", ""}, {"", ""},
      {"255; 7;x;3", "3;7;255"}, {";5", ""},    {"$0D", "13"},
  };
  // An empty field ends the set, as "1;;2" and ";5" show. The set reads back sorted, and "$0D" is
  // read as 13.
  for (const Case& c : cases)
    EXPECT_EQ(TExcludeCharFilter::SetText(TExcludeCharFilter::ParseSetText(c.Text)), c.Set)
        << c.Text;
}

TEST(ExcludeChars, RemovesTheSetAndIsSavedOnlyOffItsDefault) {
  TExcludeCharFilter f;
  // The default set removes form feed but keeps carriage return.
  EXPECT_EQ(RunLine(f, "a\fb\r"), "ab\r");
  EXPECT_FALSE(f.HasSettings());
  Load(f, "<E><ExcludeChars>12;13</ExcludeChars></E>");
  EXPECT_EQ(RunLine(f, "a\fb\r\xff"), "ab\xff");
  Load(f, "<E/>");  // an emptied set stays empty
  // An emptied set differs from the default one, so it counts as a setting.
  EXPECT_TRUE(f.HasSettings());
  EXPECT_EQ(RunLine(f, "a\f"), "a\f");
  EXPECT_EQ(Saved(f),
            "<TExcludeCharFilter>Exclude characters<Enabled>True</Enabled>"
            "<ExcludeChars/></TExcludeCharFilter>");
}

TEST(FormatString, MaskKeepsAndDropsColumns) {
  int length = 130;
  TLineFilterServices services;
  services.TextLength = [&] { return length; };
  TFmtStrFilter f(services);
  Load(f, "<F><FormatString>--+</FormatString></F>");
  EXPECT_EQ(f.FormatString.size(), 130u);
  EXPECT_TRUE(f.HasSettings());
  // The mask "--+", padded to 130, drops columns 1 and 2 and keeps the rest.
  EXPECT_EQ(RunLine(f, "abcdef"), "cdef");
  EXPECT_EQ(RunLine(f, "a"), "");
  f.FormatString = "+-x-";  // junk in the mask keeps its column
  length = 0;
  f.Normalise();
  // Normalise with text length 0 keeps the mask's length and turns the junk x into +.
  EXPECT_EQ(f.FormatString, "+-+-");
  EXPECT_EQ(RunLine(f, "abcdefg"), "acefg");  // beyond the mask everything stays
  Load(f, "<F/>");                            // an empty mask, even for a text length of 0
  EXPECT_EQ(RunLine(f, "abc"), "abc");
  EXPECT_FALSE(f.HasSettings());
  Load(f, "<F><FormatString>*/!</FormatString></F>");  // only special characters
  EXPECT_EQ(RunLine(f, "abc"), "abc");
}

}  // namespace
}  // namespace quorin
