// The reader on a real X server (Xvfb): coloured rows in their groups'
// colours, blinking rows gone in the hidden phase. Compares pixels of the
// screen grabbed in both phases.
#include <gtest/gtest.h>

#include <QImage>
#include <pugixml.hpp>
#include <string>

#include "common/files.h"
#include "common/testsupport/child_process.h"
#include "common/testsupport/test_support.h"
#include "common/testsupport/xvfb_display.h"
#include "common/xmldoc.h"
#include "reader/tests/reader_fixture.h"

namespace quorin {
namespace {

using testing::ReadFile;

// Platform colour order: red in the low byte.
QColor Rgb(uint32_t c) {
  // Example: 0x00123456 gives red 0x56, green 0x34 and blue 0x12, and the top byte is ignored.
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Sums the absolute differences of the three channels, so (100,100,100) and (120,110,100) differ
// by 30 and count as near, while a sum of 60 or more does not.
bool Near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
             std::abs(a.blue() - b.blue()) <
         60;
}

// Counts near pixels over the full image width in the rows from top up to, but not including, top
// + height.
int CountNear(const QImage& image, int top, int height, QColor color) {
  int n = 0;
  for (int y = top; y < top + height; ++y)
    for (int x = 0; x < image.width(); ++x) n += Near(image.pixelColor(x, y), color) ? 1 : 0;
  return n;
}

TEST(ReaderScreenshot, ColouredAndBlinkingRows) {
  if (FindProgramInPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  testing::PrivateDisplay display("800x600x24");
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  testing::TempDir dir;
  // Record n: group n % 4, blinking when n % 5 == 0; the newest is 19.
  ASSERT_TRUE(testing::MakeChannel(dir.Path(), 20, 20, 19));
  // Both tables are indexed by group; entries 1 to 3 pair in order with the Color1 to Color3
  // values written into the channel below.
  const uint32_t font[4] = {0x0000FFFF, 0x000000FF, 0x00FFFFFF, 0x0000FF00};
  const uint32_t back[4] = {0x00000000, 0x0000FF00, 0x00FF0000, 0x00800080};
  {
    pugi::xml_document doc;
    std::string err;
    ASSERT_TRUE(xml::LoadFromFile(doc, dir.File("QUORIN.XML"), err)) << err;
    // Appends a Color element to the channel's XML and saves it before the helper starts, so the
    // helper reads the group colours.
    pugi::xml_node color = doc.document_element().append_child("Color");
    const char* groups[] = {"Color1", "Color2", "Color3"};
    const char* values[] = {"0000FF;00FF00", "FFFFFF;FF0000", "00FF00;800080"};
    for (int i = 0; i < 3; ++i) xml::AddText(color, groups[i], values[i]);
    ASSERT_TRUE(xml::SaveToFile(doc, dir.File("QUORIN.XML"), err)) << err;
  }

  testing::ChildOptions o =
      testing::PipedChild(testing::BuiltProgram("reader/tests/reader_screenshot_helper"),
                          {dir.File("QUORIN.XML"), dir.File("shot")});
  // Makes the helper draw through xcb on the private Xvfb display, with its runtime directory in
  // the temporary directory.
  o.Env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Name(), "XDG_RUNTIME_DIR=" + dir.Path()};
  o.StderrFile = dir.File("helper.err");
  testing::ChildProcess helper(o);
  // The helper first prints "ROWHEIGHT <n>" within 60 seconds; on any other line, its stderr is
  // added to the failure message.
  const std::string rowLine = helper.ReadLine(std::chrono::seconds(60));
  ASSERT_EQ(rowLine.rfind("ROWHEIGHT ", 0), 0u) << rowLine << ReadFile(dir.File("helper.err"));
  ASSERT_EQ(helper.ReadLine(), "DONE");
  EXPECT_EQ(helper.ExitCode(), 0);
  // Skips the 10 characters of "ROWHEIGHT ".
  const int rowHeight = std::stoi(rowLine.substr(10));
  const QImage shown(QString::fromStdString(dir.File("shot-shown.png")));
  const QImage hidden(QString::fromStdString(dir.File("shot-hidden.png")));
  ASSERT_FALSE(shown.isNull());
  ASSERT_EQ(shown.size(), hidden.size());
  // Integer division: an image 600 high with rows 20 high gives 30 rows.
  const int rows = shown.height() / rowHeight;
  ASSERT_GE(rows, 6);

  // Row r shows record 19 - (rows - r); look at the newest six.
  for (int r = rows - 5; r <= rows; ++r) {
    // With 30 rows, row 30 shows record 19 and row 25 shows record 14, which is group 2.
    const int rec = 19 - (rows - r);
    const int g = rec % 4;
    const int top = (r - 1) * rowHeight;
    SCOPED_TRACE("record " + std::to_string(rec));
    // Samples a pixel three in from the right edge, halfway down the row, where the row's
    // background colour is expected.
    EXPECT_TRUE(Near(shown.pixelColor(shown.width() - 3, top + rowHeight / 2), Rgb(back[g])))
        << shown.pixelColor(shown.width() - 3, top + rowHeight / 2).name().toStdString();
    EXPECT_GT(CountNear(shown, top, rowHeight, Rgb(font[g])), 5);
    const int hiddenText = CountNear(hidden, top, rowHeight, Rgb(font[g]));
    // Of the six newest records, 14 to 19, only record 15 has rec % 5 == 0.
    if (rec % 5 == 0) {
      // Gone: the whole row in its background colour.
      EXPECT_EQ(hiddenText, 0);
      // Every pixel of the row, width times rowHeight of them, must be near the background colour.
      EXPECT_EQ(CountNear(hidden, top, rowHeight, Rgb(back[g])), shown.width() * rowHeight);
    } else {
      // A row that does not blink shows the same number of text-coloured pixels in both grabs.
      EXPECT_EQ(hiddenText, CountNear(shown, top, rowHeight, Rgb(font[g])));
    }
  }
}

}  // namespace
}  // namespace quorin
