// The character under the mouse in the writer's main window: which column
// of a painted line lies under x, and how the status bar names a character.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorin {

// "65d/41h 'A'", "13d/0Dh CR", "0d/00h NULL".
std::string CharInfoText(unsigned char c);

// The 1-based column of text under x: characters are dropped from the end
// until the rest is no wider than x; the column follows the rest. 0 when x
// is past the end of the text. width measures a prefix in pixels.
int ColumnUnderX(std::string_view text, int x,
                 const std::function<int(std::string_view prefix)>& width);

}  // namespace quorin
