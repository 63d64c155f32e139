// What the Line Extractor configuration dialog does to a rule tree, apart
// from the widgets: adding, deleting (the very object a list item holds,
// never a look-up by name, since a hand-written definition may give two
// siblings one name), renaming, and setting properties from typed text.
//
// Thread: the caller holds the extractor's lock around structural edits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "writer/lx/lx_rules.h"

namespace quorin {

// Adds a new child made by create, named base + the first free number;
// nullptr (nothing added) when no name is free.
TLXRule* AddLXChild(TLXRule& parent, std::unique_ptr<TLXRule> (*create)(), std::string_view base);
// Removes and frees child from parent's children; false when it is not one
// of them.
bool DeleteLXChild(TLXRule& parent, const TLXRule* child);
// The index of child among parent's children; -1 when it is not one of them.
int LXChildIndex(const TLXRule& parent, const TLXRule* child);
// Renames rule; false, with the reason, for an empty name or one a sibling
// already has (letter case ignored).
bool RenameLXRule(TLXRule& rule, std::string_view name, std::string& errorText);
// A property editor's change: an integer that is not one (or is -9999)
// leaves the property as it was, a character takes the first character of
// a text that is not empty, an enumeration takes only one of its names, a
// string takes the text. True when the property changed hands.
bool SetLXPropertyFromEditor(TLXRule& rule, const TLXProperty& prop, std::string_view text);
// The 1-based character position under the mouse on a label showing a text
// of length characters textWidth pixels wide; 0 when it cannot be told (no
// text, or characters narrower than a pixel).
int LXMousePosition(int mouseX, int textWidth, int length);

}  // namespace quorin
