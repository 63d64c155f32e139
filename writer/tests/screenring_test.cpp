/*
 * Checks the 350-entry ring of screen lines: where the newest line sits, how rows map to entries,
 * wrap-around and clearing. It also checks how many visible rows a height gives.
 */
#include "writer/screenring.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

TQuorLine Line(const std::string& text) {
  TQuorLine l;
  l.Text = text;
  return l;
}

TEST(ScreenRing, NewestAtTheBottomAndWrapAfter350) {
  TScreenRing ring;
  // Pos is the slot of the newest line. The first Add moves it to 2, and after 349 adds it reaches
  // 350.
  EXPECT_EQ(ring.Pos(), 1);
  ring.Add(Line("a"));
  ring.Add(Line("b"));
  // Three rows with two lines: the top row shows an empty entry.
  EXPECT_EQ(ring.Entry(ring.EntryForRow(3, 3)).Line.Text, "b");
  EXPECT_EQ(ring.Entry(ring.EntryForRow(3, 2)).Line.Text, "a");
  EXPECT_EQ(ring.Entry(ring.EntryForRow(3, 1)).Line.Text, "");
  for (int i = 3; i <= 349; ++i) ring.Add(Line(std::to_string(i)));
  EXPECT_EQ(ring.Pos(), 350);
  // The 350th add wraps to slot 1, and the row above it is slot 350, which holds "349".
  ring.Add(Line("wrapped"));
  EXPECT_EQ(ring.Pos(), 1);
  EXPECT_EQ(ring.Entry(1).Line.Text, "wrapped");
  EXPECT_EQ(ring.Entry(ring.EntryForRow(2, 1)).Line.Text, "349");
  EXPECT_EQ(ring.Entry(1).Used, 0);
  EXPECT_EQ(ring.Entry(1).RecNo, 0);
  ring.Clear();
  EXPECT_EQ(ring.Pos(), 1);
  EXPECT_EQ(ring.Entry(1).Line.Text, "");
}

TEST(ScreenRing, VisibleRowsAreClamped) {
  const struct {
    int height, rowHeight, want;
  } cases[] = {{10, 19, 0}, {-5, 19, 0}, {19, 19, 1}, {603, 19, 31}, {100000, 19, 350}};
  for (const auto& c : cases) EXPECT_EQ(VisibleRowsFor(c.height, c.rowHeight), c.want) << c.height;
}

}  // namespace
}  // namespace quorin
