/*
 * Implements the filter chain, which owns its filters as unique pointers, gives each added filter
 * the chain's registry when it has none, and runs a line's text through the enabled filters in
 * order until the text becomes empty. Loading creates each child element's filter by the element's
 * trimmed text through the registry. An element with no creatable class becomes a TKeptFilter
 * built from that element, and the user notes are gathered along the way. Saving writes one child
 * per filter, named by the filter's class name. Delete and Clear close each filter's settings
 * window before the filter is freed.
 */
#include "writer/filters/filters.h"

#include <utility>

#include "common/text.h"
#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"

namespace quorin {

TFilters::TFilters(const TFilterRegistry* registry) : registry_(registry) {}

TFilters::~TFilters() {
  Clear();
}

const TFilterRegistry& TFilters::Registry() const {
  // A chain built without a registry falls back to the shared empty registry, so later lookups
  // never go through a null pointer.
  return registry_ ? *registry_ : TFilterRegistry::Empty();
}

void TFilters::Add(std::unique_ptr<TFilter> filter) {
  if (!filter) return;
  // A null filter is ignored. A filter that already has a registry keeps its own, and only one
  // without a registry gets the chain's.
  if (!filter->Registry()) filter->SetRegistry(registry_);
  items_.push_back(std::move(filter));
}

void TFilters::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  // The window closes while the filter is still whole in the vector, before erase frees it. A
  // window may still read its filter's settings at that point.
  items_[static_cast<size_t>(index)]->CloseWindow();
  items_.erase(items_.begin() + index);
}

void TFilters::Clear() {
  // Every window closes before clear frees any filter, in the same order as Delete.
  for (const auto& f : items_) f->CloseWindow();
  items_.clear();
}

void TFilters::Exchange(int i, int j) {
  // An out-of-range index on either side makes the swap a no-op.
  if (i < 0 || j < 0 || i >= Count() || j >= Count()) return;
  std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
}

int TFilters::IndexOfName(std::string_view name) const {
  // Only the query is trimmed. Display names are upper-cased but not trimmed, so "  pROBE " finds
  // "Probe" while "Pro be" finds nothing.
  const std::string wanted = UpperCase(Trim(name));
  for (int i = 0; i < Count(); ++i)
    if (UpperCase(Items(i)->DisplayName()) == wanted) return i;
  return -1;
}

void TFilters::Process(int channel, int port, const std::string& line) {
  Text = line;
  Run(channel, port);
}

void TFilters::Run(int channel, int port) {
  if (!Enabled) return;
  const size_t count = items_.size();
  // The loop ends as soon as a filter leaves Text empty. An empty input line therefore reaches no
  // filter at all.
  for (size_t i = 0; i < count && !Text.empty(); ++i) {
    TFilter& f = *items_[i];
    // Disabled filters, and filters whose LeavesLineAlone is true for this text, are skipped
    // without any state being handed over.
    if (!f.Enabled || f.LeavesLineAlone(Text)) continue;
    // The chain's line state goes into the filter before Process and is taken back after it. Each
    // filter therefore sees what the previous one left: in the tests, two marking probes raise
    // colour 3 to 5 and time 100 to 102.
    CopyLineState(*this, f);
    f.Process(channel, port, Text);
    TakeLineState(f, *this);
  }
}

void TFilters::LoadFromXml(pugi::xml_node node, std::string& notes) {
  Name = node.name();
  const pugi::xml_node enabledNode = xml::Child(node, "Enabled");
  // ReadBool is read twice with opposite defaults. When an Enabled child exists and the two
  // results differ, its text parsed as neither true nor false, so the default true stands and a
  // note is added.
  Enabled = xml::ReadBool(node, "Enabled", true);
  if (enabledNode && xml::ReadBool(node, "Enabled", false) != Enabled) {
    // Neither true nor false: the default stands, and the user hears of it.
    if (!notes.empty()) notes += '\n';
    notes += "Filter group \"" + Name + "\": Enabled \"" + xml::NodeText(enabledNode) +
             "\" is neither True nor False; the group is enabled.";
  }
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    // Text, comments and the Enabled element itself are not filters.
    if (c.type() != pugi::node_element || c == enabledNode) continue;
    const std::string name = Trim(xml::NodeText(c));
    // The class is looked up by the element's trimmed text, not by the element's name, so
    // "<Whatever>  pRoBe" creates a Probe filter.
    std::unique_ptr<TFilter> f = Registry().CreateFilterByName(name);
    if (f) {
      f->LoadFromXml(c);
      if (const std::string filterNotes = f->LoadNotes(); !filterNotes.empty()) {
        if (!notes.empty()) notes += '\n';
        notes += "Filter \"" + name + "\" in \"" + Name + "\": " + filterNotes;
      }
      Add(std::move(f));
      continue;
    }
    // Kept in its place, so a later save writes it back unchanged.
    const TFilterRec* known = Registry().FindByName(name);
    auto kept = std::make_unique<TKeptFilter>(c, name);
    if (known) kept->TypeId = known->TypeId;
    Add(std::move(kept));
    if (!notes.empty()) notes += '\n';
    if (known)
      notes += "Filter \"" + name + "\" in \"" + Name +
               "\" is not available in this program; its settings are kept.";
    else
      notes += "Unknown filter element <" + std::string(c.name()) + "> \"" + name + "\" in \"" +
               Name + "\" is kept unchanged and not used.";
  }
}

void TFilters::SaveToXml(pugi::xml_node node) const {
  for (const auto& f : items_) {
    // Without SaveAll, a filter without settings writes nothing. AddMissingFilters later appends
    // it again, after the saved filters.
    if (!SaveAll && !f->HasSettings()) continue;
    f->SaveToXml(node.append_child(f->ClassName().c_str()));
  }
}

void TFilters::AddMissingFilters() {
  const TFilterRegistry& r = Registry();
  for (int i = 0; i < r.Count(); ++i) {
    const TFilterRec& e = r.Entry(i);
    // Only entries marked as line filters that have a class to create are added, and only when no
    // filter of that display name is present, so calling this again adds nothing.
    if (e.IsFilter && e.FilterClass && IndexOfName(e.Name) < 0) Add(e.FilterClass());
  }
}

bool TFilters::AnyHasSettings() const {
  for (const auto& f : items_)
    if (f->HasSettings()) return true;
  return false;
}

}  // namespace quorin
