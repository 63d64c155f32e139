/*
 * Gives four line filters their per-line work and their XML settings. Each Process edits the
 * inherited Text or ColorNo of the current line and ignores its arguments, except that the exclude
 * filter reads the channel. Save and Load always call the TFilter base first, so the common
 * settings come before the filter's own. Columns are 1-based and capped at kMaxFilterColumn, and a
 * short line is padded with spaces up to the column before anything is written.
 */
#include "writer/linefilters/markfilters.h"

#include <algorithm>

#include "common/xmldoc.h"

namespace quorin {

void TColorMarkFilter::SetColorNoToMark(int value) {
  ColorNoToMark = std::clamp(value, 0, 255);
}

void TColorMarkFilter::Process(int, int, const std::string&) {
  // The clamp in SetColorNoToMark keeps the narrowing cast exact.
  if (ColorMarkingEnabled) ColorNo = static_cast<uint8_t>(ColorNoToMark);
}

void TColorMarkFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  xml::AddBool(node, "ColorMarkingEnabled", ColorMarkingEnabled);
  xml::AddInt(node, "ColorNoToMark", ColorNoToMark);
}

void TColorMarkFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  ColorMarkingEnabled = xml::ReadBool(node, "ColorMarkingEnabled", false);
  // Read through the setter, so a stored 300 becomes 255.
  SetColorNoToMark(xml::ReadInt(node, "ColorNoToMark", 0));
}

void TInsertTimeFilter::Process(int, int, const std::string&) {
  if (Pos <= 0) return;
  // Example: Pos 5 and Text "abc" pad to "abc  ". The part from column 5 (one space, at most 255
  // characters) is set aside and the line is cut to "abc ". Then a space, the stamp, a space and
  // that part are appended.
  const auto pos = static_cast<std::size_t>(std::min(Pos, kMaxFilterColumn));
  if (Text.size() < pos) Text.resize(pos, ' ');
  const std::string stamp = DateTimeText(services_.NowDateTime());
  const std::string after = Text.substr(pos - 1, 255);
  Text.resize(pos - 1);
  // At column 1 the stamp opens the line with no space before it.
  if (pos > 1) Text += ' ';
  Text += stamp;
  Text += ' ';
  Text += after;
}

void TInsertTimeFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  xml::AddInt(node, "Pos", Pos);
}

void TInsertTimeFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  Pos = xml::ReadInt(node, "Pos", 0);
}

TExclPortFilter::TExclPortFilter(const TLineFilterServices& services) : services_(services) {
  Excluded();
}

std::vector<bool>& TExclPortFilter::Excluded() {
  // A negative port count gives an empty vector, and a smaller count drops the bits beyond it.
  excluded_.resize(static_cast<std::size_t>(std::max(0, services_.Ports())), false);
  return excluded_;
}

bool TExclPortFilter::HasSettings() const {
  return std::find(excluded_.begin(), excluded_.end(), true) != excluded_.end();
}

void TExclPortFilter::Process(int channel, int, const std::string&) {
  const std::vector<bool>& bits = Excluded();
  // The bit is chosen by channel, and channels outside the vector leave the line as it is.
  if (channel >= 0 && static_cast<std::size_t>(channel) < bits.size() &&
      bits[static_cast<std::size_t>(channel)])
    Text.clear();
}

void TExclPortFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  for (std::size_t i = 0; i < excluded_.size(); ++i)
    xml::AddBool(node, "Port" + std::to_string(i + 1), excluded_[i]);
}

void TExclPortFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  std::vector<bool>& bits = Excluded();
  for (std::size_t i = 0; i < bits.size(); ++i)
    bits[i] = xml::ReadBool(node, "Port" + std::to_string(i + 1), false);
}

bool TMarkPortFilter::HasSettings() const {
  return kept_.first_child() || std::any_of(Entries.begin(), Entries.end(), [](const Entry& e) {
           return !e.Str.empty() && e.Pos > 0;
         });
}

void TMarkPortFilter::Process(int, int, const std::string&) {
  for (const Entry& e : Entries) {
    if (e.Pos <= 0 || e.Str.empty()) continue;
    const auto pos = static_cast<std::size_t>(std::min(e.Pos, kMaxFilterColumn));
    if (Text.size() < pos) Text.resize(pos, ' ');
    // Entries run in order on the text already changed, so a later column counts the characters an
    // earlier entry inserted.
    Text.insert(pos - 1, e.Str);
  }
}

void TMarkPortFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  pugi::xml_node data = node.append_child("Data");
  for (const Entry& e : Entries) {
    if (e.Str.empty()) continue;
    pugi::xml_node entry = data.append_child("Entry");
    xml::AddText(entry, "Str", e.Str);
    xml::AddInt(entry, "Pos", e.Pos);
  }
  for (pugi::xml_node k : kept_.children()) data.append_copy(k);
}

void TMarkPortFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  Entries.clear();
  kept_.reset();
  loadNotes_.clear();
  const pugi::xml_node data = xml::Child(node, "Data");
  for (pugi::xml_node c = data.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string str, why;
    if (!xml::ReadStrictText(c, "Str", str, why)) {
      // Marked as "?" it would say what the user did not write.
      kept_.append_copy(c);
      AddNote(loadNotes_, "A mark is not used and is kept as written: " + why);
      continue;
    }
    Entries.push_back({std::move(str), xml::ReadInt(c, "Pos", 0)});
  }
}

}  // namespace quorin
