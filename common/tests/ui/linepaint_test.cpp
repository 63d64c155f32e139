/*
 * Tests list-line painting, blink visibility, row height, colour value order and fitting windows
 * to a screen. Each paint case draws one line into a blue image two rows high. It then checks the
 * background just inside and just past the given width, checks that the second row stays blue, and
 * checks that more than ten pixels carry the expected text colour.
 */
#include "common/ui/linepaint.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "common/testsupport/qt_test_app.h"
#include "common/ui/fitform.h"

namespace quorin {
namespace {

void App() {
  quorin::testing::TestApp<QApplication>();
}

// Counts the pixels of one colour inside a row strip.
int CountPixels(const QImage& img, int y0, int y1, QColor color) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y) == color) ++n;
  return n;
}

struct PaintCase {
  const char* name;
  bool selected, blinkVisible, highlight;
  TColor wantBack, wantFore;
};

// Palette index 7 is red text on white and the hidden colour is black. Selection changes only the
// background, highlight changes both colours, and a hidden blink phase draws the text in the
// hidden colour.
TEST(LinePaint, ColoursBySelectionBlinkAndHighlight) {
  App();
  TColorTables colors;
  colors.FontColors[7] = 0x000000FF;  // red
  colors.BackColors[7] = 0x00FFFFFF;  // white
  const TColor hidden = 0x00000000;
  const PaintCase cases[] = {
      {"plain", false, true, false, 0x00FFFFFF, 0x000000FF},
      {"selected", true, true, false, kSelectedBackColor, 0x000000FF},
      {"highlight", false, true, true, kHighlightBackColor, kHighlightFontColor},
      {"blink hidden", false, false, false, 0x00FFFFFF, hidden},
  };
  QFont font = ListFont();
  // Without antialiasing, glyph pixels are exactly the text colour, so CountPixels can match them.
  font.setStyleStrategy(QFont::NoAntialias);  // exact colours to count
  const int rowHeight = ListRowHeight(font);
  for (const PaintCase& c : cases) {
    SCOPED_TRACE(c.name);
    QImage img(200, rowHeight * 2, QImage::Format_RGB32);
    // Any pixel still blue afterwards was not painted.
    img.fill(Qt::blue);
    {
      QPainter p(&img);
      p.setFont(font);
      // The width is 150, so pixel 149 gets the background and pixel 150 stays blue.
      PaintListLine(p, colors, rowHeight, 0, 0, c.selected, c.blinkVisible, c.highlight, hidden, 7,
                    "WWWW", 150);
    }
    EXPECT_EQ(img.pixelColor(149, 1), ToQColor(c.wantBack));
    EXPECT_EQ(img.pixelColor(150, 1), QColor(Qt::blue)) << "strip ends at the width";
    EXPECT_EQ(img.pixelColor(5, rowHeight), QColor(Qt::blue)) << "strip is one row high";
    EXPECT_GT(CountPixels(img, 0, rowHeight, ToQColor(c.wantFore)), 10);
  }
}

// Phase 0 is visible either way; phase 1 is visible only when the second argument is true.
TEST(LinePaint, BlinkVisibility) {
  EXPECT_TRUE(LineBlinkVisible(0, false));
  EXPECT_TRUE(LineBlinkVisible(0, true));
  EXPECT_TRUE(LineBlinkVisible(1, true));
  EXPECT_FALSE(LineBlinkVisible(1, false));
}

// The row must be at least four pixels taller than the text and, for the list font, under 40.
TEST(LinePaint, RowHeightIsTextHeightPlusFour) {
  App();
  const QFont font = ListFont();
  EXPECT_GE(ListRowHeight(font), QFontMetrics(font).height() + 4);
  EXPECT_LT(ListRowHeight(font), 40);
}

// ToQColor takes red from the lowest byte, green from the next and blue from the third, so
// 0x0000FFFF is yellow.
TEST(LinePaint, ColourValueOrderIsRedInLowByte) {
  EXPECT_EQ(ToQColor(0x000000FF), QColor(255, 0, 0));
  EXPECT_EQ(ToQColor(0x0000FFFF), QColor(255, 255, 0));
  EXPECT_EQ(ToQColor(0x00FF0000), QColor(0, 0, 255));
}

struct FitCase {
  QRect before;
  QRect after;
};

TEST(FitForm, MovesAndSizesWindowsOntoTheScreen) {
  App();
  const QRect screen(0, 0, 1024, 768);
  // On a 1024x768 screen, a window far to the left moves to x 0. A width or height of 5 grows to
  // 100. A window past the bottom right moves to 0,0. At -295 only 5 pixels of a 300-wide window
  // show, so it moves; at -285, 15 show and it stays.
  const FitCase cases[] = {
      {{-2000, 50, 300, 200}, {0, 50, 300, 200}},       {{50, 50, 5, 200}, {50, 50, 100, 200}},
      {{50, 50, 300, 5}, {50, 50, 300, 100}},           {{1100, 900, 300, 200}, {0, 0, 300, 200}},
      {{-295, -195, 300, 200}, {0, 0, 300, 200}},        // only 5 pixels left on screen
      {{-285, -185, 300, 200}, {-285, -185, 300, 200}},  // 15 pixels still reachable
      {{100, 100, 300, 200}, {100, 100, 300, 200}},
  };
  for (const FitCase& c : cases) {
    QWidget w;
    w.setGeometry(c.before);
    FitFormToScreen(w, screen);
    EXPECT_EQ(QRect(w.x(), w.y(), w.width(), w.height()), c.after) << c.before.x();
  }
}

}  // namespace
}  // namespace quorin
