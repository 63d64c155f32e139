/*
 * Three character-level line filters each rewrite the filter's Text in place during Process and
 * save their settings as XML under the filter's node. The replace filter applies a fixed table of
 * up to kMaxPairs byte pairs. The exclude filter removes the bytes held in a 256-bit set. The
 * format-string filter drops the columns its mask marks with '-', after Normalise pads the mask to
 * the store's text length. LeavesLineAlone reports, from the settings and the line, when Process
 * has nothing to do.
 */
#include "writer/linefilters/charfilters.h"

#include <algorithm>
#include <cstring>

#include "common/convert.h"
#include "common/xmldoc.h"

namespace quorin {

bool TReplaceCharFilter::AddPair(uint8_t from, uint8_t to) {
  // A full table leaves the filter unchanged, and LoadFromXml relies on this false to stop
  // reading.
  if (PairCount >= kMaxPairs) return false;
  FromCodes[static_cast<std::size_t>(PairCount)] = from;
  ToCodes[static_cast<std::size_t>(PairCount)] = to;
  ++PairCount;
  return true;
}

void TReplaceCharFilter::Process(int, int, const std::string&) {
  // Pairs apply one after another over the whole text, so a later pair sees earlier results: with
  // 'a' to 'b' and then 'b' to 'c', every 'a' ends as 'c'.
  for (int i = 0; i < PairCount; ++i) {
    const char from = static_cast<char>(FromCodes[static_cast<std::size_t>(i)]);
    const char to = static_cast<char>(ToCodes[static_cast<std::size_t>(i)]);
    for (char& c : Text)
      if (c == from) c = to;
  }
}

void TReplaceCharFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  // The base's children are removed again, leaving only the display name as text and one Replace
  // element per pair.
  xml::RemoveChildren(node);
  xml::SetNodeText(node, DisplayName());
  for (int i = 0; i < PairCount; ++i) {
    pugi::xml_node pair = node.append_child("Replace");
    xml::AddInt(pair, "From", FromCodes[static_cast<std::size_t>(i)]);
    xml::AddInt(pair, "To", ToCodes[static_cast<std::size_t>(i)]);
  }
}

void TReplaceCharFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  Enabled = true;
  // Emptying the table makes a load replace the pairs rather than append to them.
  PairCount = 0;
  const auto code = [](pugi::xml_node pair, const char* name) {
    const int32_t v = xml::ReadInt(pair, name, 0);
    // A missing, negative or above-255 value reads as code 0.
    return static_cast<uint8_t>(v >= 0 && v <= 255 ? v : 0);
  };
  // Every child is a pair, whatever its name; past the table's size they are dropped.
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && !AddPair(code(c, "From"), code(c, "To"))) break;
}

TExcludeCharFilter::TCharSet TExcludeCharFilter::DefaultSet() {
  TCharSet set;
  set.set(12);
  return set;
}

TExcludeCharFilter::TExcludeCharFilter(const TLineFilterServices&) : ExcludeSet(DefaultSet()) {}

std::string TExcludeCharFilter::SetText(const TCharSet& set) {
  std::string text;
  // Code 0 is never written, and ParseSetText never accepts it either.
  for (int c = 1; c <= 255; ++c) {
    if (!set.test(static_cast<std::size_t>(c))) continue;
    if (!text.empty()) text += ';';
    text += std::to_string(c);
  }
  return text;
}

TExcludeCharFilter::TCharSet TExcludeCharFilter::ParseSetText(std::string_view text) {
  TCharSet set;
  while (!text.empty()) {
    const std::size_t semi = text.find(';');
    const std::string_view field = text.substr(0, semi);
    // An empty field ends the parse, so "12;;13" yields only 12, while "12;x;13" skips x and
    // yields 12 and 13.
    if (field.empty()) break;
    const int32_t v = StrToIntDef(field, -1);
    if (v >= 1 && v <= 255) set.set(static_cast<std::size_t>(v));
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return set;
}

std::size_t TExcludeCharFilter::FirstExcluded(const std::string& text) const {
  // Most lines hold no excluded character: they are only read, for a small
  // set one memchr per character.
  std::size_t out = text.size();
  std::size_t codes[4];
  std::size_t few = 0;
  // Up to four codes are stored; few reaches 5 only when a fifth code exists, and that switches to
  // the bitset scan below.
  for (std::size_t c = ExcludeSet._Find_first(); c < ExcludeSet.size() && few <= 4;
       c = ExcludeSet._Find_next(c))
    if (few++ < 4) codes[few - 1] = c;
  if (few <= 4) {
    for (std::size_t k = 0; k < few; ++k)
      if (const void* hit = std::memchr(text.data(), static_cast<int>(codes[k]), out))
        out = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  } else {
    out = 0;
    while (out < text.size() && !ExcludeSet.test(static_cast<unsigned char>(text[out]))) ++out;
  }
  return out;
}

void TExcludeCharFilter::Process(int, int, const std::string&) {
  std::size_t out = FirstExcluded(Text);
  // Compaction from the first excluded position: kept characters slide left over removed ones, and
  // the tail is cut.
  for (std::size_t i = out; i < Text.size(); ++i)
    if (!ExcludeSet.test(static_cast<unsigned char>(Text[i]))) Text[out++] = Text[i];
  Text.resize(out);
}

void TExcludeCharFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  xml::AddText(node, "ExcludeChars", SetText(ExcludeSet));
}

void TExcludeCharFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  // A missing ExcludeChars element reads as an empty set, not the default set with code 12.
  ExcludeSet = ParseSetText(xml::ReadText(node, "ExcludeChars", ""));
}

bool TFmtStrFilter::HasSettings() const {
  return FormatString.find('-') != std::string::npos;
}

void TFmtStrFilter::Normalise() {
  const auto length = static_cast<std::size_t>(std::max(0, TextLength()));
  // This only pads and never shortens; a negative store length counts as zero.
  if (FormatString.size() < length) FormatString.resize(length, '+');
  for (char& c : FormatString)
    if (c != '+' && c != '-') c = '+';
}

bool TFmtStrFilter::LeavesLineAlone(const std::string& text) const {
  // A long enough mask means Process skips Normalise, and a first '-' at or past the text's size
  // means nothing is dropped; an active LineSeen always sends the line through Process.
  return !(LineSeen && Editing) &&
         FormatString.size() >= static_cast<std::size_t>(std::max(0, TextLength())) &&
         FormatString.find('-') >= text.size();
}

void TFmtStrFilter::Process(int, int, const std::string& line) {
  if (FormatString.size() < static_cast<std::size_t>(std::max(0, TextLength()))) Normalise();
  // Characters before the first '-' all stay where they are.
  std::size_t out = std::min(FormatString.find('-'), Text.size());
  for (std::size_t i = out; i < Text.size(); ++i)
    if (i >= FormatString.size() || FormatString[i] != '-') Text[out++] = Text[i];
  Text.resize(out);
  if (LineSeen && Editing) LineSeen(line, Text);
}

void TFmtStrFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  xml::AddText(node, "FormatString", FormatString);
}

void TFmtStrFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  FormatString = xml::ReadText(node, "FormatString", "");
  // A missing mask reads as empty and is padded to all '+'.
  Normalise();
}

}  // namespace quorin
