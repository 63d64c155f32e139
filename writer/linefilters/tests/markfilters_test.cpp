/*
 * Tests four line filters one by one: colour marking, time stamping at a column, emptying lines by
 * port, and inserting marks at columns. Each test drives a filter through RunLine and checks both
 * the line that comes out and the element it saves or loads. Columns count from 1. A filter pads a
 * short line with blanks up to the column before its insertion point.
 */
#include "writer/linefilters/markfilters.h"

#include <gtest/gtest.h>

#include "writer/linefilters/tests/filter_test_util.h"

namespace quorin {
namespace {

using testing::Load;
using testing::LocalTime;
using testing::RunLine;
using testing::Saved;

// Loading clamps ColorNoToMark into 0–255, so 300 becomes 255 and -4 becomes 0.
TEST(ColorMark, MarksOnlyWhenEnabledAndKeepsGroupsInRange) {
  TColorMarkFilter f;
  f.ColorNoToMark = 7;
  EXPECT_EQ(RunLine(f, "line", 0, 3), "line");
  EXPECT_EQ(f.ColorNo, 3);  // disabled: the earlier group stays
  EXPECT_FALSE(f.HasSettings());
  f.ColorMarkingEnabled = true;
  RunLine(f, "line", 0, 3);
  EXPECT_EQ(f.ColorNo, 7);
  Load(f,
       "<C><ColorMarkingEnabled>True</ColorMarkingEnabled><ColorNoToMark>300</ColorNoToMark></C>");
  EXPECT_EQ(f.ColorNoToMark, 255);
  Load(f, "<C><ColorNoToMark>-4</ColorNoToMark></C>");
  EXPECT_EQ(f.ColorNoToMark, 0);
  // The second element leaves out ColorMarkingEnabled, and the switch reads false after loading
  // it, although the first load had set it.
  EXPECT_FALSE(f.ColorMarkingEnabled);
}

// A Pos of 0 or below leaves the line as it is. Otherwise the stamp, with a blank on each side,
// goes in before column Pos. For Pos 3 on "abcdef" the result is "ab", blank, stamp, blank,
// "cdef".
TEST(InsertTime, StampsAtTheColumn) {
  FixedClock clock(LocalTime(10, 20, 30));
  TLineFilterServices services;
  services.Now = &clock;
  TInsertTimeFilter f(services);
  const std::string stamp = "2013-06-15 10:20:30";
  struct Case {
    int Pos;
    std::string In, Out;
  } cases[] = {
      {0, "ab", "ab"},
      {-3, "ab", "ab"},
      {5, "ab", "ab   " + stamp + "  "},  // filled to column 4, blank, stamp, blank, column 5
      {1, "abc", stamp + " abc"},
      {3, "abcdef", "ab " + stamp + " cdef"},
  };
  for (const Case& c : cases) {
    f.Pos = c.Pos;
    EXPECT_EQ(RunLine(f, c.In), c.Out) << c.Pos;
  }
  f.Pos = 10;
  const std::string longLine(300, 'x');
  // Of the 300 x, only 9 before the stamp and 255 after it remain.
  EXPECT_EQ(RunLine(f, longLine), std::string(9, 'x') + " " + stamp + " " + std::string(255, 'x'));
  // A column far beyond any line is taken as the last one a filter writes at.
  f.Pos = 2000000000;
  // "ab" is padded to kMaxFilterColumn - 1 columns. Then come a blank, the stamp, a blank, and the
  // blank that fills the last column.
  EXPECT_EQ(RunLine(f, "ab").size(), kMaxFilterColumn - 1 + 1 + stamp.size() + 2);
}

// Channels below 0 or at or past the port count are never emptied. The excluded list follows the
// current port count.
TEST(ExcludePort, EmptiesOnlyTheChosenPortsLinesAndFollowsThePortCount) {
  int ports = 2;
  TLineFilterServices services;
  services.PortCount = [&] { return ports; };
  TExclPortFilter f(services);
  EXPECT_FALSE(f.HasSettings());
  f.Excluded()[0] = true;
  EXPECT_EQ(RunLine(f, "line", 0), "");
  EXPECT_EQ(RunLine(f, "line", 1), "line");
  EXPECT_EQ(RunLine(f, "line", -2), "line");
  EXPECT_EQ(RunLine(f, "line", 7), "line");
  ports = 3;
  EXPECT_EQ(RunLine(f, "line", 2), "line");  // the new port's bit is clear
  EXPECT_EQ(Saved(f),
            "<TExclPortFilter>Exclude port<Enabled>True</Enabled><Port1>True</Port1>"
            "<Port2>False</Port2><Port3>False</Port3></TExclPortFilter>");
  ports = 1;  // surplus keys are ignored
  // With one port, only Port1 is read and Port2 is ignored. Port1 is False, so nothing is
  // excluded.
  Load(f, "<E><Port1>False</Port1><Port2>True</Port2></E>");
  EXPECT_FALSE(f.HasSettings());
  EXPECT_EQ(f.Excluded().size(), 1u);
}

// Entries are applied in order and each one sees the line the earlier ones left. On "line", "[A]"
// goes in at column 1 and then "<" goes in at column 3, which gives "[A<]line". Entries with empty
// text or a position of 0 or below do nothing.
TEST(MarkPort, InsertsInOrderAndSkipsEmptyEntries) {
  TMarkPortFilter f;
  f.Entries = {{"[A]", 1}, {"<", 3}, {"", 2}, {"zero", 0}, {"neg", -5}};
  EXPECT_EQ(RunLine(f, "line"), "[A<]line");
  EXPECT_EQ(RunLine(f, ""), "[A<] ");  // the blank that filled column 1 stays behind
  f.Entries = {{"X", 6}};
  // "ab" is padded to "ab   ", "X" goes in before column 6, and that column's blank follows it.
  EXPECT_EQ(RunLine(f, "ab"), "ab   X ");
  EXPECT_EQ(Saved(f),
            "<TMarkPortFilter>Mark port<Enabled>True</Enabled><Data><Entry><Str>X</Str>"
            "<Pos>6</Pos></Entry></Data></TMarkPortFilter>");
  // These entries change nothing, so HasSettings is false. The save below still keeps the "s"
  // entry at position 0 but drops the one with empty text.
  f.Entries = {{"", 4}, {"s", 0}};
  EXPECT_FALSE(f.HasSettings());
  EXPECT_EQ(Saved(f),
            "<TMarkPortFilter>Mark port<Enabled>True</Enabled><Data><Entry><Str>s</Str>"
            "<Pos>0</Pos></Entry></Data></TMarkPortFilter>");
  // Every child of Data is an entry, whatever its name; junk numbers read 0.
  Load(f, "<M><Data><Entry><Str>a</Str><Pos>2</Pos></Entry><Other><Pos>x</Pos></Other></Data></M>");
  ASSERT_EQ(f.Entries.size(), 2u);
  EXPECT_EQ(f.Entries[1].Pos, 0);
  Load(f, "<M/>");
  // An element without Data leaves no entries.
  EXPECT_TRUE(f.Entries.empty());
}

}  // namespace
}  // namespace quorin
