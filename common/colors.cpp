/*
 * Reads, checks and writes two 256-entry colour tables, one for text and one for background, kept
 * in the children of a Color element. The child "ColorN" holds group N as "text;background", each
 * colour in hexadecimal. Load only overwrites entries it can parse. CheckElement reports the
 * children whose text is not two colours. Save writes back only the groups that differ from the
 * defaults.
 */
#include "common/colors.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "common/convert.h"
#include "common/xmldoc.h"

namespace quorin {
namespace {

// The field of "a;b" (1 or 2); the text up to the next ";".
std::string Field(const std::string& text, int n) {
  // Any n other than 1 is treated as 2: "00FF;1234;x" gives "1234" for 2, and text with no ";"
  // gives an empty second field.
  const std::size_t semi = text.find(';');
  if (n == 1) return text.substr(0, semi);
  if (semi == std::string::npos) return {};
  const std::size_t next = text.find(';', semi + 1);
  return text.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
}

bool ReadHexColor(const std::string& field, TColor& color) {
  int64_t v;
  // An empty field or one longer than 8 characters is refused; on any refusal color keeps its old
  // value.
  if (field.empty() || field.size() > 8 || !ParseInt64("$" + field, v)) return false;
  color = static_cast<TColor>(v);
  return true;
}

// The colour group a child of the Color element stands for: the decimal
// number after its first five characters ("Color7" and "Color07" are 7);
// -1 when that is not a number of 0..255 ("Color$A", "Color-1", "Color300").
int GroupOfChild(const std::string& name) {
  // Only the characters after the fifth are read here; whether the first five say "Color" is
  // checked in CheckElement, not in Load.
  if (name.size() <= 5) return -1;
  std::string_view digits = std::string_view(name).substr(5);
  for (const char c : digits)
    if (c < '0' || c > '9') return -1;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 3) return -1;
  int n = 0;
  for (const char c : digits) n = n * 10 + (c - '0');
  return n <= 255 ? n : -1;
}

}  // namespace

void TColorTables::Reset() {
  FontColors.fill(kDefaultFontColor);
  BackColors.fill(kDefaultBackColor);
}

// A null node leaves both tables as they are. A later child naming the same group overwrites an
// earlier one.
void TColorTables::Load(pugi::xml_node colorNode) {
  if (!colorNode) return;
  for (pugi::xml_node c = colorNode.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const int n = GroupOfChild(c.name());
    if (n < 0) continue;
    const std::string text = xml::NodeText(c);
    ReadHexColor(Field(text, 1), FontColors[n]);
    // Each field is read on its own, so a bad background still lets a good text colour through.
    ReadHexColor(Field(text, 2), BackColors[n]);
  }
}

// Only children whose name starts with "Color" and names a group are checked. errorText is written
// only on failure, with the problems joined by "\r\n".
bool TColorTables::CheckElement(pugi::xml_node colorNode, std::string& errorText) {
  std::string problems;
  for (pugi::xml_node c = colorNode.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string name = c.name();
    if (name.size() <= 5 || !xml::SameName(name.substr(0, 5).c_str(), "Color") ||
        GroupOfChild(name) < 0)
      continue;
    const std::string text = xml::NodeText(c);
    TColor ignored;
    if (text.find(';') != std::string::npos && ReadHexColor(Field(text, 1), ignored) &&
        ReadHexColor(text.substr(text.find(';') + 1), ignored))
      continue;
    if (!problems.empty()) problems += "\r\n";
    problems += name + " '" + text + "' is not two hexadecimal colours (text;background)";
  }
  if (problems.empty()) return true;
  errorText = problems;
  return false;
}

// Children are removed first, so groups reset to the defaults leave no stale entries. Names are
// written without leading zeros, e.g. "Color7", which Load reads back as group 7.
void TColorTables::Save(pugi::xml_node colorNode) const {
  xml::RemoveChildren(colorNode);
  for (int i = 0; i < 256; ++i) {
    if (FontColors[i] == kDefaultFontColor && BackColors[i] == kDefaultBackColor) continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08X;%08X", FontColors[i], BackColors[i]);
    xml::AddText(colorNode, "Color" + std::to_string(i), buf);
  }
}

}  // namespace quorin
