/*
 * Checks that TWordInfo reads a header line naming the field separator, maps each line's first
 * field to its remaining fields joined by CRLF, and refuses files that yield nothing usable. It
 * also checks that WordAtColumn returns the blank-delimited word under a 1-based column, or an
 * empty string on a blank or outside the text.
 */
#include "reader/wordinfo.h"

#include <gtest/gtest.h>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

TEST(WordInfo, SeparatorHeaderFieldsAndLookUp) {
  TWordInfo info;
  ASSERT_TRUE(
      info.LoadFromText(" separator = |\r\n"
                        "Zone12|Main hall, ground floor|Call 555\r\n"
                        "Separator=;\r\n"  // after the first data line: data, without a separator
                        "a|1|2|3|4|5|6|7|8|9|10|11\r\n"
                        "zone12|second entry\r\n"
                        "NOINFO|\r\n"
                        "empty2||only third\r\n"
                        "|no word\r\n"
                        "\r\n"));
  EXPECT_EQ(info.Count(), 4u);
  std::string text;
  ASSERT_TRUE(info.Lookup("ZONE12", text));  // the first of two wins, any case
  EXPECT_EQ(text, "Main hall, ground floor\r\nCall 555");
  ASSERT_TRUE(info.Lookup("A", text));  // the twelfth field is dropped
  // The word is followed by eleven fields, but only the first ten come back, so "11" is absent
  // from the joined text.
  EXPECT_EQ(text, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10");
  ASSERT_TRUE(info.Lookup("empty2", text));
  // An empty second field is kept as an empty line, so the text starts with CRLF before "only
  // third".
  EXPECT_EQ(text, "\r\nonly third");
  // A word whose only field is empty gives no entry to find.
  EXPECT_FALSE(info.Lookup("NOINFO", text));
  // Once the first data line has fixed the separator, a later "Separator=" line is plain data, and
  // this one holds no "|".
  EXPECT_FALSE(info.Lookup("Separator=;", text));
}

TEST(WordInfo, FilesThatGiveNoInformation) {
  testing::TempDir dir;
  TWordInfo info;
  EXPECT_FALSE(info.Load(""));
  EXPECT_FALSE(info.Load(dir.File("WORDINFO.TXT")));  // missing
  testing::WriteFile(dir.File("WORDINFO.TXT"), std::string("\0\x01\xff\n\0", 5));
  EXPECT_FALSE(info.Load(dir.File("WORDINFO.TXT")));  // binary: no usable line
  testing::WriteFile(dir.File("WORDINFO.TXT"), "one line without any separator\r\n");
  EXPECT_FALSE(info.Load(dir.File("WORDINFO.TXT")));
  // "big;" plus kMaxFileBytes characters is four bytes over the limit, and a file of that size
  // must be refused.
  testing::WriteFile(dir.File("WORDINFO.TXT"), "big;" + std::string(TWordInfo::kMaxFileBytes, 'x'));
  EXPECT_FALSE(info.Load(dir.File("WORDINFO.TXT")));  // too large to hold
  testing::WriteFile(dir.File("WORDINFO.TXT"), "ok;fine");
  EXPECT_TRUE(info.Load(dir.File("WORDINFO.TXT")));
}

TEST(WordInfo, WordAtColumn) {
  const std::string text = "FIRE zone12, hall";
  struct Case {
    int column;
    const char* word;
  } cases[] = {{1, "FIRE"},  {4, "FIRE"},  {5, ""},  {6, "zone12,"}, {11, "zone12,"},
               {14, "hall"}, {17, "hall"}, {18, ""}, {0, ""}};
  // Column 5 is the blank after "FIRE", 17 is the last character of the text, and 18 and 0 both
  // fall outside it, so all three give "".
  for (const Case& c : cases) EXPECT_EQ(WordAtColumn(text, c.column), c.word) << c.column;
}

}  // namespace
}  // namespace quorin
