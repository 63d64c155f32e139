/*
 * Tests how TColorTables reads, writes and checks a Color element. Load takes children named Color
 * with a group number up to 255, one hexadecimal colour for text and one for background split by
 * ';', each half only when it parses; Save rewrites the element with only the groups that differ
 * from the defaults; CheckElement lists the group children whose text was not taken whole.
 * Documents are built with xml::LoadFromString or with pugixml calls.
 */
#include "common/colors.h"

#include <gtest/gtest.h>

#include "common/xmldoc.h"

namespace quorin {
namespace {

TEST(Colors, LoadTakesOnlyWellNamedGroupsAndKeepsBadFields) {
  pugi::xml_document doc;
  std::string err;
  // Colour7 and Color-1 are not group names and Color300 lies beyond 255; lowercase color9 is
  // still taken, with its bad background half left alone.
  ASSERT_TRUE(xml::LoadFromString(doc,
                                  "<Color><Color7>000000FF;00FFFFFF</Color7>"
                                  "<Color300>000000FF;0</Color300><Colour7>1;1</Colour7>"
                                  "<color9>00FF0000;zz</color9><Color-1>1;1</Color-1></Color>",
                                  err));
  TColorTables t;
  // A value set beforehand shows that a half which fails to parse keeps what the table held.
  t.BackColors[9] = 0x123;
  t.Load(doc.document_element());
  EXPECT_EQ(t.FontColors[7], 0x000000FFu);
  EXPECT_EQ(t.BackColors[7], 0x00FFFFFFu);
  EXPECT_EQ(t.FontColors[9], 0x00FF0000u);
  EXPECT_EQ(t.BackColors[9], 0x123u);  // not hexadecimal: kept
  EXPECT_EQ(t.FontColors[0], kDefaultFontColor);
}

// A group's number may be written with leading zeros; it is read and saved
// back under its plain name.
TEST(Colors, GroupNumbersWithLeadingZerosAreReadAndSavedBack) {
  struct Case {
    const char* name;
    int group;  // -1: not a group
  } cases[] = {{"Color07", 7},     {"Color007", 7},  {"Color0", 0},   {"Color000", 0},
               {"Color0255", 255}, {"Color256", -1}, {"Color$A", -1}, {"Color+7", -1},
               {"Color7x", -1},    {"Color", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pugi::xml_document doc;
    pugi::xml_node color = doc.append_child("Color");
    color.append_child(c.name).text().set("000000FF;00FFFFFF");
    TColorTables t;
    t.Load(color);
    t.Save(color);
    if (c.group < 0) {
      // A child that is no group is dropped, and with all colours at their defaults Save leaves
      // the element empty.
      EXPECT_FALSE(color.first_child());
      continue;
    }
    EXPECT_EQ(t.FontColors[c.group], 0x000000FFu);
    EXPECT_EQ(t.BackColors[c.group], 0x00FFFFFFu);
    const std::string plain = "Color" + std::to_string(c.group);
    ASSERT_TRUE(color.first_child());
    EXPECT_EQ(std::string(color.first_child().name()), plain);
    EXPECT_EQ(std::string(color.first_child().text().get()), "000000FF;00FFFFFF");
    EXPECT_FALSE(color.first_child().next_sibling());
  }
}

TEST(Colors, SaveWritesOnlyChangedGroups) {
  TColorTables t;
  t.FontColors[5] = 0x000000FF;
  t.BackColors[5] = 0x00FFFFFF;
  pugi::xml_document doc;
  pugi::xml_node c = doc.append_child("Color");
  c.append_child("Stale");
  t.Save(c);
  // The first 40 characters of the text, ahead of the Color element, are skipped; Stale is gone
  // and only group 5 is written, with CRLF line ends.
  EXPECT_EQ(xml::SaveToString(doc).substr(40),
            "<Color>\r\n  <Color5>000000FF;00FFFFFF</Color5>\r\n</Color>\r\n");
  t.Reset();
  t.Save(c);
  // After Reset every group equals its default, so Save writes no children.
  EXPECT_FALSE(c.first_child());
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

TEST(Colors, CheckElementNamesTheChildrenThatWereNotTakenWhole) {
  pugi::xml_document doc;
  std::string err;
  ASSERT_TRUE(xml::LoadFromString(doc,
                                  "<Color><Color1>000000FF;00FFFFFF</Color1><Color2>red;0</Color2>"
                                  "<Color3>0000FF</Color3><Color300>x</Color300></Color>",
                                  err));
  std::string problems;
  // Color1 is whole and Color300 is no group, so only Color2 and Color3 are named, one per line
  // joined by CRLF.
  EXPECT_FALSE(TColorTables::CheckElement(doc.document_element(), problems));
  EXPECT_EQ(problems,
            "Color2 'red;0' is not two hexadecimal colours (text;background)\r\n"
            "Color3 '0000FF' is not two hexadecimal colours (text;background)");
  doc.document_element().remove_child("Color2");
  doc.document_element().remove_child("Color3");
  EXPECT_TRUE(TColorTables::CheckElement(doc.document_element(), problems));
}

}  // namespace
}  // namespace quorin
