/*
 * Tree edits for the configuration dialog. Children are found by pointer identity rather than by
 * name, new children are named through UniqueChildName, and typed text is checked per property
 * kind before LXSetPropertyText stores it.
 */
#include "writer/lx/lx_edit.h"

#include "common/convert.h"
#include "common/text.h"

namespace quorin {

// The name comes first: when all numbers 1 to 9999 are taken, or create is null, nothing is made.
// With Field1 and Field2 present, base "Field" gives Field3.
TLXRule* AddLXChild(TLXRule& parent, std::unique_ptr<TLXRule> (*create)(), std::string_view base) {
  const std::string name = UniqueChildName(parent, base);
  if (name.empty() || !create) return nullptr;
  std::unique_ptr<TLXRule> child = create();
  child->Name = name;
  TLXRule* added = child.get();
  parent.AddChild(std::move(child));
  return added;
}

// Pointer comparison tells apart siblings that share one name.
int LXChildIndex(const TLXRule& parent, const TLXRule* child) {
  for (size_t i = 0; i < parent.Children.size(); ++i)
    if (parent.Children[i].get() == child) return static_cast<int>(i);
  return -1;
}

bool DeleteLXChild(TLXRule& parent, const TLXRule* child) {
  const int i = LXChildIndex(parent, child);
  if (i < 0) return false;
  // Erasing the unique_ptr frees the child and its whole subtree, so pointers to them dangle
  // afterwards.
  parent.Children.erase(parent.Children.begin() + i);
  return true;
}

bool RenameLXRule(TLXRule& rule, std::string_view name, std::string& errorText) {
  if (name.empty()) {
    errorText = "A name cannot be empty.";
    return false;
  }
  // A rule without a parent takes any name that is not empty. Against siblings, "abc" and "ABC"
  // count as one name.
  if (rule.Parent)
    for (const auto& sibling : rule.Parent->Children)
      if (sibling.get() != &rule && UpperCase(sibling->Name) == UpperCase(name)) {
        errorText = "The name " + std::string(name) + " is taken.";
        return false;
      }
  rule.Name = name;
  return true;
}

bool SetLXPropertyFromEditor(TLXRule& rule, const TLXProperty& prop, std::string_view text) {
  std::string ignored;
  switch (prop.Kind) {
    case TLXPropKind::Integer: {
      int32_t value = 0;
      // Text that is not a number and the value -9999 are both refused; the error text is dropped.
      if (!StrToIntMsg(text, value, "", ignored) || value == -9999) return false;
      prop.SetInt(rule, value);
      return true;
    }
    case TLXPropKind::Char:
      // "ab" stores 'a'.
      if (text.empty()) return false;
      return LXSetPropertyText(rule, prop, text.substr(0, 1), ignored);
    case TLXPropKind::Enumeration:
      // The name must match exactly, so "true" is refused for "True", even though
      // LXSetPropertyText itself ignores case.
      for (const std::string_view name : prop.EnumNames)
        if (name == text) return LXSetPropertyText(rule, prop, text, ignored);
      return false;
    case TLXPropKind::String:
      return LXSetPropertyText(rule, prop, text, ignored);
  }
  return false;
}

// With textWidth 100 and length 10, each character is 10 pixels wide, so mouseX 25 gives 25/10+1 =
// 3. The result is not capped at length.
int LXMousePosition(int mouseX, int textWidth, int length) {
  if (length <= 0 || mouseX < 0) return 0;
  const int charWidth = textWidth / length;
  if (charWidth <= 0) return 0;
  return mouseX / charWidth + 1;
}

}  // namespace quorin
