/*
 * Implements the writer's filter groups as a list of slots in document order, each slot holding
 * either a loaded group or an element kept unchanged. Rebuild derives from the slots the group
 * list, the three named groups and a port index in which position n-1 holds the first group of
 * port n. Loading, adding defaults, removing ports and renumbering them all end with Rebuild, so
 * these derived pointers follow the slots. Running a line stamps it and moves its text by buffer
 * swaps through the groups that the channel selects. Saving rewrites Filters2 from the slots and
 * puts back each loaded group's attributes and loose children.
 */
#include "writer/filters/filtersgrp.h"

#include <algorithm>

#include "common/text.h"
#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"

namespace quorin {
namespace {

constexpr std::string_view kPreFilters = "PreFilters";
constexpr std::string_view kPostFilters = "PostFilters";
constexpr std::string_view kInternal = "Internal";

// Letter case is ignored, so "prefilters" also counts as a named group.
bool IsNamedGroup(std::string_view name) {
  return SameTextNoCase(name, kPreFilters) || SameTextNoCase(name, kPostFilters) ||
         SameTextNoCase(name, kInternal);
}

// The element among parent's children named name (exactly) that is the
// occurrence-th (from 0) of that name; empty when there are fewer.
pugi::xml_node NthNamed(pugi::xml_node parent, const char* name, int occurrence) {
  // Only siblings with exactly this name are visited. The occurrence counter counts down, so 0
  // returns the first match.
  for (pugi::xml_node c = parent.child(name); c; c = c.next_sibling(name))
    if (occurrence-- == 0) return c;
  return {};
}

// Puts the attributes and non-element children (comments, processing
// instructions, text) of the loaded element into the saved one: each before
// the element that followed it when loaded, found by name and occurrence,
// or at the end when that element is no longer written.
void RestoreLoose(pugi::xml_node loaded, pugi::xml_node saved) {
  // Attributes already present on the saved element win, and only the missing ones are copied.
  for (pugi::xml_attribute a : loaded.attributes())
    if (!saved.attribute(a.name())) saved.append_attribute(a.name()) = a.value();
  for (pugi::xml_node c = loaded.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) continue;
    // Blanks that were the element's whole content are layout beside the
    // saved children, and would not read back.
    if (c.type() == pugi::node_pcdata &&
        std::string_view(c.value()).find_first_not_of(" \t\r\n") == std::string_view::npos)
      continue;
    // The anchor is the next element after this loose child in the loaded element, skipping other
    // loose nodes.
    pugi::xml_node next = c.next_sibling();
    while (next && next.type() != pugi::node_element) next = next.next_sibling();
    pugi::xml_node anchor;
    if (next) {
      int occurrence = 0;
      // Counting same-named previous siblings gives the anchor's zero-based occurrence, for
      // example 1 for the second <TProbeFilter>. The element with that name and occurrence in the
      // saved output is then used.
      for (pugi::xml_node p = next.previous_sibling(next.name()); p;
           p = p.previous_sibling(next.name()))
        ++occurrence;
      anchor = NthNamed(saved, next.name(), occurrence);
    }
    // When no element follows, or the following one was not written again, the child goes at the
    // end.
    if (anchor)
      saved.insert_copy_before(c, anchor);
    else
      saved.append_copy(c);
  }
}

}  // namespace

// LoadFromXml sets exactly one of group and kept, and AppendGroup sets only group. loaded is set
// only for groups read from the document.
struct TFiltersGrp::Slot {
  std::unique_ptr<TFilters> group;
  std::unique_ptr<pugi::xml_document> kept;
  // The group's element as loaded: its attributes, comments and other
  // non-element children go back into the saved element.
  std::unique_ptr<pugi::xml_document> loaded;

  // A kept slot is named by its stored element, which relies on kept being set whenever group is
  // not.
  std::string Name() const { return group ? group->Name : kept->first_child().name(); }
};

TFiltersGrp::TFiltersGrp(const Clock& clock, const TFilterRegistry* registry)
    : clock_(clock), registry_(registry) {}

TFiltersGrp::~TFiltersGrp() = default;

// Accepts "PORT" in any case followed by one to four digits after trimming, so "port 12" gives 12.
// "Port", "Port1a", "Port12345" and "Port0" all give 0, and four digits keep n at or below 9999.
int TFiltersGrp::PortNumberOfName(std::string_view name) {
  if (name.size() < 5 || UpperAscii(name.substr(0, 4)) != "PORT") return 0;
  const std::string digits = Trim(name.substr(4));
  if (digits.empty() || digits.size() > 4) return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

void TFiltersGrp::RunGroup(TFilters& group, int channel, int port) {
  // The text goes in and comes back by swapping buffers, never copied.
  group.Text.swap(Text);
  // The group starts from the state the previous group left, so the colour set by PreFilters
  // reaches the port group.
  group.ColorNo = ColorNo;
  group.DateTime = DateTime;
  group.Blink = Blink;
  group.Run(channel, port);
  TakeLineState(group, *this);
}

void TFiltersGrp::ProcessLine(int channel, int port, const std::string& line) {
  Text = line;
  RunLine(channel, port);
}

void TFiltersGrp::RunLine(int channel, int port) {
  // Every line is restamped here, and colour and blink are reset, whatever the caller set before.
  DateTime = stamper_.Now(clock_);
  ColorNo = 0;
  Blink = 0;
  // A negative channel marks an internal line: only Internal runs, and it runs with port 0 instead
  // of the caller's port.
  if (channel < 0) {
    if (Internal) RunGroup(*Internal, channel, 0);
    return;
  }
  if (PreFilters) RunGroup(*PreFilters, channel, port);
  // The port group is picked by channel through byPort_, so channel 0 runs Port1. A channel
  // without a port group goes straight on to PostFilters.
  if (TFilters* g = FindPortGroup(channel)) RunGroup(*g, channel, port);
  if (PostFilters) RunGroup(*PostFilters, channel, port);
}

bool TFiltersGrp::ProcessLine(TChannelIndex channel, TPortNumber port, TQuorLine& line) {
  // The text moves in and out by swapping buffers, never copied.
  Text.swap(line.Text);
  RunLine(channel.Value, port.Value);
  line.Text.swap(Text);
  line.DateTime = DateTime;
  line.ColorNo = ColorNo;
  line.Blink = Blink;
  return !line.Text.empty();
}

void TFiltersGrp::Rebuild() {
  // Everything derived here points into groups owned by slots_. Any change to slots_ must end with
  // Rebuild, or these pointers may refer to freed groups.
  groups_.clear();
  for (const Slot& s : slots_)
    if (s.group) groups_.push_back(s.group.get());
  PreFilters = FindByName(kPreFilters);
  PostFilters = FindByName(kPostFilters);
  Internal = FindByName(kInternal);
  PortGroups.clear();
  byPort_.clear();
  for (TFilters* g : groups_) {
    // Only names with a positive port number count. byPort_ grows to the highest number, gaps stay
    // null, and of two groups with one number only the first in document order is indexed.
    const int n = PortNumberOfName(g->Name);
    if (n <= 0) continue;
    PortGroups.push_back(g);
    if (byPort_.size() < static_cast<size_t>(n)) byPort_.resize(static_cast<size_t>(n), nullptr);
    if (!byPort_[static_cast<size_t>(n - 1)]) byPort_[static_cast<size_t>(n - 1)] = g;
  }
  // stable_sort orders by number, not by text, so stored Port10, Port1, Port2 become Port1, Port2,
  // Port10.
  std::stable_sort(PortGroups.begin(), PortGroups.end(), [](TFilters* a, TFilters* b) {
    return PortNumberOfName(a->Name) < PortNumberOfName(b->Name);
  });
}

TFilters* TFiltersGrp::FindByName(std::string_view name) const {
  for (const Slot& s : slots_)
    if (s.group && SameTextNoCase(s.group->Name, name)) return s.group.get();
  return nullptr;
}

TFilters* TFiltersGrp::FindPortGroup(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= byPort_.size()) return nullptr;
  return byPort_[static_cast<size_t>(index)];
}

int TFiltersGrp::KeptCount() const {
  return static_cast<int>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.kept != nullptr; }));
}

TFilters& TFiltersGrp::AppendGroup(const std::string& name) {
  Slot s;
  s.group = std::make_unique<TFilters>(registry_);
  s.group->Name = name;
  (registry_ ? *registry_ : TFilterRegistry::Empty()).AddDefaultFilters(*s.group);
  slots_.push_back(std::move(s));
  return *slots_.back().group;
}

void TFiltersGrp::EnsureDefaults(int portCount) {
  // A port counts as present when any group's name yields that number, whatever its letter case or
  // spacing.
  const auto hasPort = [this](int n) {
    for (const Slot& s : slots_)
      if (s.group && PortNumberOfName(s.group->Name) == n) return true;
    return false;
  };
  // Missing groups are appended after the existing slots. With portCount 2 and only Port2 present,
  // the order becomes Port2, PreFilters, Port1, PostFilters, Internal. Processing order does not
  // depend on this.
  if (!FindByName(kPreFilters)) AppendGroup(std::string(kPreFilters));
  for (int n = 1; n <= portCount; ++n)
    if (!hasPort(n)) AppendGroup("Port" + std::to_string(n));
  if (!FindByName(kPostFilters)) AppendGroup(std::string(kPostFilters));
  if (!FindByName(kInternal)) AppendGroup(std::string(kInternal));
  // Every group, old or new, is then completed with the line filters it lacks, and only after that
  // are the references rebuilt.
  for (Slot& s : slots_)
    if (s.group) s.group->AddMissingFilters();
  Rebuild();
}

void TFiltersGrp::RemovePortsBeyond(int portCount) {
  // Port numbers start at 1: the group of the last port stays.
  std::erase_if(slots_, [portCount](const Slot& s) {
    // Kept slots are judged by their element name too, so a kept duplicate "Port5" goes as well. A
    // negative count is treated as 0, which removes every port group.
    return PortNumberOfName(s.Name()) > std::max(portCount, 0);
  });
  Rebuild();
}

void TFiltersGrp::MovePortGroups(const std::vector<int>& origins, int oldCount) {
  // Maps an old port number to its index plus one in origins, or to 0 when no origin names it. For
  // example, origins {2, 0, 1} sends Port2 to Port1 and Port1 to Port3.
  const auto newNumber = [&origins](int old) {
    for (std::size_t i = 0; i < origins.size(); ++i)
      if (origins[i] == old) return static_cast<int>(i) + 1;
    return 0;
  };
  // Groups of removed ports are dropped first, so the renaming below never produces "Port0". Kept
  // elements and numbers above oldCount are left alone.
  std::erase_if(slots_, [&](const Slot& s) {
    const int n = s.group ? PortNumberOfName(s.group->Name) : 0;
    return n > 0 && n <= oldCount && newNumber(n) == 0;
  });
  for (Slot& s : slots_) {
    const int n = s.group ? PortNumberOfName(s.group->Name) : 0;
    // The name is rewritten in the "Port<n>" form, whatever spelling was loaded.
    if (n > 0 && n <= oldCount) s.group->Name = "Port" + std::to_string(newNumber(n));
  }
  Rebuild();
}

void TFiltersGrp::SaveToXml(pugi::xml_node filters2) const {
  // Only element children are removed. Comments and text directly under Filters2 stay, and the new
  // elements are appended after them.
  for (pugi::xml_node c = filters2.first_child(); c;) {
    const pugi::xml_node next = c.next_sibling();
    if (c.type() == pugi::node_element) filters2.remove_child(c);
    c = next;
  }
  // One element per group, never two groups in one element.
  for (const Slot& s : slots_) {
    if (s.kept) {
      // A kept element is copied back exactly as it was loaded.
      filters2.append_copy(s.kept->first_child());
      continue;
    }
    pugi::xml_node node = filters2.append_child(s.group->Name.c_str());
    // Enabled is written first, then the filters, and then RestoreLoose puts the loaded attributes
    // and loose nodes back around them.
    xml::AddBool(node, "Enabled", s.group->Enabled);
    s.group->SaveToXml(node);
    if (s.loaded) RestoreLoose(s.loaded->first_child(), node);
  }
}

void TFiltersGrp::LoadFromXml(pugi::xml_node filters2, std::string& notes) {
  for (pugi::xml_node c = filters2.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string name = c.name();
    // Port groups clash by number, so "port 1" and "Port1" are the same group. Other groups clash
    // by name, ignoring case.
    const int port = PortNumberOfName(name);
    bool taken = false;
    for (const Slot& s : slots_)
      if (s.group && (port > 0 ? PortNumberOfName(s.group->Name) == port
                               : SameTextNoCase(s.group->Name, name)))
        taken = true;
    Slot slot;
    // Both an unknown name and a second group of one name or port end up as kept elements, so only
    // the first group of each is live.
    if (port == 0 && !IsNamedGroup(name)) {
      AddNote(notes, "Unknown element <" + name + "> in the filter groups is kept unchanged.");
    } else if (taken) {
      AddNote(notes, "Filter group \"" + name +
                         "\" appears more than once; only the first one is used, the others are "
                         "kept unchanged.");
    } else {
      slot.group = std::make_unique<TFilters>(registry_);
      // The chain's notes are collected separately and handed to AddNote only when there are any.
      std::string chainNotes;
      slot.group->LoadFromXml(c, chainNotes);
      if (!chainNotes.empty()) AddNote(notes, chainNotes);
      // The element as loaded is copied so that SaveToXml can restore its attributes and loose
      // content.
      slot.loaded = std::make_unique<pugi::xml_document>();
      slot.loaded->append_copy(c);
    }
    if (!slot.group) {
      slot.kept = std::make_unique<pugi::xml_document>();
      slot.kept->append_copy(c);
    }
    slots_.push_back(std::move(slot));
  }
  Rebuild();
}

void BindFilterGroups(TSettingsSection& filters2, TFiltersGrp& groups,
                      std::function<void(const std::string& notes)> onNotes) {
  // The lambdas capture groups by reference, so groups must outlive the section's hooks. The
  // section's own notes argument is unused: notes go to onNotes, and returning true lets the read
  // go on.
  filters2.LoadFromXml = [&groups, onNotes = std::move(onNotes)](pugi::xml_node node,
                                                                 std::string&) {
    std::string notes;
    groups.LoadFromXml(node, notes);
    if (!notes.empty() && onNotes) onNotes(notes);
    return true;
  };
  filters2.SaveToXml = [&groups](pugi::xml_node node) { groups.SaveToXml(node); };
}

}  // namespace quorin
