/*
 * Checks the print layout arithmetic: per-mille shares of a pixel size; margins, line pitch and
 * lines per page from the page size and font heights; and the page count for a number of lines.
 */
#include "reader/printlayout.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(PrintLayout, PerMilleRoundsHalvesToEven) {
  struct Case {
    int value, perMille, expected;
  } cases[] = {{1000, 85, 85}, {10, 50, 0}, {30, 50, 2}, {50, 50, 2}, {4961, 30, 149}};
  // Halves go to the even neighbour: 10*50/1000 = 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2, while
  // 4961*30/1000 = 148.83 gives 149.
  for (const Case& c : cases) EXPECT_EQ(PerMille(c.value, c.perMille), c.expected) << c.value;
}

TEST(PrintLayout, A4At300Dpi) {
  const TPageLayout l = ComputePageLayout(2480, 3508, 50, 48);
  EXPECT_EQ(l.Left, 211);
  EXPECT_EQ(l.Right, 62);
  EXPECT_EQ(l.Top, 105);
  EXPECT_EQ(l.Bottom, 70);
  EXPECT_EQ(l.Pitch, 49);
  EXPECT_EQ(l.FooterBlock, 147);
  // (3508 - 105 - 50 - 18 - 3 - 3 - 18 - 147 - 70) div 49
  EXPECT_EQ(l.LinesPerPage, 63);
  EXPECT_EQ(l.Pages(25), 1);
  EXPECT_EQ(l.Pages(126), 2);
  EXPECT_EQ(l.Pages(127), 3);
  EXPECT_EQ(l.BodyLineY(1), 105 + 50 + 18 + 3 + 18 + 49);
}

TEST(PrintLayout, NoRoomForABodyLineStillPrintsOnePerPage) {
  for (const auto& [h, lh] : {std::pair{100, 40}, {10, 10}, {0, 0}, {3000, 5000}}) {
    const TPageLayout l = ComputePageLayout(100, h, lh, lh);
    EXPECT_EQ(l.LinesPerPage, 1) << h << " " << lh;
    EXPECT_EQ(l.Pages(5), 5);
  }
}

}  // namespace
}  // namespace quorin
