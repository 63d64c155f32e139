// Lists of colour groups as the settings keep them ("3,7,12"): the groups
// whose lines are never printed. User-interface thread only.
#pragma once

#include <bitset>
#include <string_view>

namespace quorin {

using TColourGroupSet = std::bitset<256>;

// Fields are read from the first on up to the first empty one; a field that
// is a whole decimal number 0..255 sets its group, any other is ignored.
TColourGroupSet ParseColourGroups(std::string_view text);

}  // namespace quorin
