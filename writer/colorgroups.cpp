/*
 * Reads a comma-separated list of colour group numbers into a 256-bit set.
 */
#include "writer/colorgroups.h"

#include <algorithm>

#include "common/convert.h"

namespace quorin {

TColourGroupSet ParseColourGroups(std::string_view text) {
  TColourGroupSet groups;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view field = text.substr(start, end - start);
    // Stopping at the first empty field means "3,,7" yields only group 3, and a trailing comma
    // simply ends the list.
    if (field.empty()) break;
    int32_t n = -1;
    if (std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        ParseInt32(field, n) && n >= 0 && n <= 255)
      groups.set(static_cast<std::size_t>(n));
    start = end + 1;
  }
  return groups;
}

}  // namespace quorin
