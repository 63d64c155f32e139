/*
 * Checks the status-line text for one byte (decimal, hex, then the quoted character or a
 * control-code name) and the 1-based text column under a pixel x.
 */
#include "writer/charinfo.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(CharInfo, NamesCharacters) {
  const struct {
    unsigned char c;
    const char* want;
  } cases[] = {{'A', "65d/41h 'A'"},      {13, "13d/0Dh CR"}, {0, "0d/00h NULL"},
               {1, "1d/01h SOH"},         {31, "31d/1Fh US"}, {' ', "32d/20h ' '"},
               {0xE5, "229d/E5h '\xE5'"}, {16, "16d/10h DLE"}};
  for (const auto& c : cases) EXPECT_EQ(CharInfoText(c.c), c.want) << int(c.c);
}

TEST(CharInfo, ColumnUnderX) {
  // Every character 10 pixels wide.
  const auto width = [](std::string_view s) { return static_cast<int>(s.size()) * 10; };
  const struct {
    const char* text;
    int x, want;
  } cases[] = {{"ABC", 0, 1},  {"ABC", 9, 1}, {"ABC", 10, 2}, {"ABC", 29, 3},
               {"ABC", 30, 0}, {"", 5, 0},    {"ABC", -1, 0}};
  for (const auto& c : cases) EXPECT_EQ(ColumnUnderX(c.text, c.x, width), c.want) << c.x;
}

}  // namespace
}  // namespace quorin
