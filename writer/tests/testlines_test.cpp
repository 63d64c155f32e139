/*
 * Checks the demo-line source: filling %d and %s, the interval table by key, reading QUODEMO.TXT
 * and cycling through it. It also covers what happens when the file is missing, reappears or
 * cannot be read.
 */
#include "writer/testlines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using quorin::testing::TempDir;
using quorin::testing::WriteFile;

// Only %d (record number) and %s (time text) are filled. Any other mark, %% included, is copied
// unchanged.
TEST(TestLines, FillTestLineNeverInterpretsOtherFormats) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"no marks", "no marks"},
      {"rec %d at %s", "rec 42 at 2024-01-02 03:04:05"},
      {"%s first then %d", "2024-01-02 03:04:05 first then 42"},
      {"%d %d", "42 42"},
      {"%n%x%p %% %5d %", "%n%x%p %% %5d %"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FillTestLine(c.in, 42, "2024-01-02 03:04:05"), c.want) << c.in;
}

TEST(TestLines, KeyIntervals) {
  // From 2 to 9 the values equal 1000/(4·d) rounded, e.g. 7 gives 35.7, so 36. A key of 1 gives
  // 1000, and 0 and 10 give 0.
  const int want[] = {0, 1000, 125, 83, 62, 50, 42, 36, 31, 28, 0};
  for (int d = 0; d <= 10; ++d) EXPECT_EQ(TestLineInterval(d), want[d]) << d;
}

TEST(TestLines, ReadsLinesAndWrapsAround) {
  TempDir dir;
  // CR LF, a lone LF and a lone CR each end a line, so three lines are read.
  WriteFile(dir.File("QUODEMO.TXT"), "one %d\r\ntwo\nthree\r");
  TTestLines lines(dir.File("QUODEMO.TXT"));
  std::string err;
  ASSERT_TRUE(lines.Load(err));
  ASSERT_EQ(lines.Lines().size(), 3u);
  EXPECT_EQ(lines.Next(TRecordNumber{7}, "t"), "one 7");
  EXPECT_EQ(lines.Next(TRecordNumber{8}, "t"), "two");
  EXPECT_EQ(lines.Next(TRecordNumber{9}, "t"), "three");
  // After the third line Next starts again at the first, and %d takes the new record number, 0.
  EXPECT_EQ(lines.Next(TRecordNumber{0}, "t"), "one 0");
}

TEST(TestLines, MissingFileGivesTheMissingLineAndIsReadAgain) {
  TempDir dir;
  TTestLines lines(dir.File("QUODEMO.TXT"));
  std::string err;
  EXPECT_TRUE(lines.Load(err));  // a channel without test lines is normal
  // Load accepts a missing file, but Check reports it.
  EXPECT_FALSE(lines.Check(err));
  EXPECT_NE(err.find("QUODEMO.TXT is missing"), std::string::npos) << err;
  const std::string missing =
      "QUORIN DEMO LINE Tagname  Description  PropertyText  Value 2024 (Missing QUODEMO.TXT)";
  EXPECT_EQ(lines.Next(TRecordNumber{1}, "2024"), missing);
  EXPECT_EQ(lines.Next(TRecordNumber{1}, "2024"), missing);
  WriteFile(dir.File("QUODEMO.TXT"), "back\n");
  EXPECT_EQ(lines.Next(TRecordNumber{1}, "2024"), missing);  // this tick reads the file again
  // The rewritten file shows up only one call after it was written.
  EXPECT_EQ(lines.Next(TRecordNumber{1}, "2024"), "back");
}

TEST(TestLines, UnreadableFileIsReportedAndKeepsTheList) {
  TempDir dir;
  WriteFile(dir.File("QUODEMO.TXT"), "kept\n");
  TTestLines lines(dir.File("QUODEMO.TXT"));
  std::string err;
  ASSERT_TRUE(lines.Load(err));
  ASSERT_EQ(::unlink(dir.File("QUODEMO.TXT").c_str()), 0);
  // A directory with the file's name exists but cannot be read as text.
  ASSERT_EQ(::mkdir(dir.File("QUODEMO.TXT").c_str(), 0755), 0);
  EXPECT_FALSE(lines.Load(err));
  EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
  EXPECT_FALSE(lines.Check(err));
  // The failed reload leaves the previously loaded lines in use.
  EXPECT_EQ(lines.Next(TRecordNumber{1}, "t"), "kept");
}

}  // namespace
}  // namespace quorin
