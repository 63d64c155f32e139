// The colour tables of the colour groups: text and background colour per
// group, in the platform colour order (red in the low byte, then green, blue).
// One set per program, owned by whoever paints lines and handed to users.
#pragma once

#include <array>
#include <cstdint>
#include <pugixml.hpp>
#include <string>

namespace quorin {

using TColor = uint32_t;

inline constexpr TColor kDefaultFontColor = 0x0000FFFF;  // yellow
inline constexpr TColor kDefaultBackColor = 0x00000000;  // black

struct TColorTables {
  std::array<TColor, 256> FontColors{};
  std::array<TColor, 256> BackColors{};

  TColorTables() { Reset(); }
  // Every group back to yellow on black.
  void Reset();
  // Reads the Color element's children Color0..Color255 ("FONT;BACK", two
  // hexadecimal colours); children that don't fit are ignored, a field that
  // is not hexadecimal keeps the old colour. A null node changes nothing.
  void Load(pugi::xml_node colorNode);
  // Lists the group children that Load could not take whole (a colour that
  // is not hexadecimal), one per line; true when there are none.
  static bool CheckElement(pugi::xml_node colorNode, std::string& errorText);
  // Replaces the element's children with one child per group that differs
  // from yellow on black, in increasing group order.
  void Save(pugi::xml_node colorNode) const;
};

}  // namespace quorin
