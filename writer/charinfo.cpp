/*
 * Names a byte for the status bar in decimal, hex and either the character or its control name,
 * and finds the column under x by shrinking a measured prefix.
 */
#include "writer/charinfo.h"

#include <cstdio>

namespace quorin {
namespace {

// Short names of the control characters 1..31.
constexpr const char* kControlNames[32] = {
    "NULL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",   "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN",  "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

}  // namespace

std::string CharInfoText(unsigned char c) {
  char head[16];
  std::snprintf(head, sizeof head, "%ud/%02Xh ", static_cast<unsigned>(c),
                static_cast<unsigned>(c));
  std::string out = head;
  if (c >= 32) {
    out += '\'';
    out += static_cast<char>(c);
    out += '\'';
  } else {
    out += kControlNames[c];
  }
  return out;
}

int ColumnUnderX(std::string_view text, int x,
                 const std::function<int(std::string_view prefix)>& width) {
  if (x < 0) return 0;
  std::size_t len = text.size();
  while (len > 0 && width(text.substr(0, len)) > x) --len;
  // Example: "abc" at 8 px a character with x = 10: widths 24 and 16 are too wide, 8 fits, so
  // column 2; with x = 30 the whole text fits and column 4 exceeds the length, so 0.
  const std::size_t column = len + 1;
  return column <= text.size() ? static_cast<int>(column) : 0;
}

}  // namespace quorin
