// The writer's filter groups: "PreFilters" for every port line, one group
// "Port<n>" per port, "PostFilters" for every port line, and "Internal" for
// the lines the system generates itself. Stamps each line, picks the groups,
// runs them in order, and stores them in the settings document's Filters2
// element.
//
// A line of the port at zero-based position Channel passes the group of port
// number Channel + 1, whatever the groups' order in the document.
//
// Elements of Filters2 that are no group (unknown names, a second group of
// one name or port) are kept unchanged in their places and saved back; a
// group's own attributes, comments and unknown children are saved back too.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"
#include "common/line.h"
#include "common/settings.h"
#include "writer/filters/filters.h"

namespace quorin {

class TFilterRegistry;

class TFiltersGrp {
 public:
  // Filters are created through the registry; none: the groups create no
  // filters by name (their elements are kept as they are).
  explicit TFiltersGrp(const Clock& clock = SystemClock(),
                       const TFilterRegistry* registry = nullptr);
  ~TFiltersGrp();

  // Runs one line: stamps it with the current time, colour group 0 and no
  // blink; Channel < 0 passes only "Internal" (with Port 0), otherwise
  // "PreFilters", the group of port Channel + 1, "PostFilters". The result is
  // in Text, DateTime, ColorNo, Blink. What a filter throws passes to the caller.
  void ProcessLine(int channel, int port, const std::string& line);
  // The intake's form: line.Text in, the processed line out; false when the
  // filters suppressed it (empty text).
  bool ProcessLine(TChannelIndex channel, TPortNumber port, TQuorLine& line);

  // Finds the named groups again and rebuilds the port group references.
  void Rebuild();
  // Adds every missing standard group for portCount ports (at the end, with
  // the default filters), then completes every group with the line filters
  // it lacks.
  void EnsureDefaults(int portCount);
  // Deletes the groups of ports numbered above portCount (ports count from 1).
  void RemovePortsBeyond(int portCount);
  // After ports were added and removed: origins[i] is the number the port
  // now at index i had before (0 for a port added). Each group follows its
  // port to its new number; the groups of removed ports (numbers up to
  // oldCount that no origin names) are deleted; others stay as they are.
  void MovePortGroups(const std::vector<int>& origins, int oldCount);

  TFilters* FindByName(std::string_view name) const;
  // The group of the port at zero-based index; null when there is none.
  TFilters* FindPortGroup(int index) const;
  int PortGroupCount() const { return static_cast<int>(PortGroups.size()); }

  // Replaces the element children of Filters2 with one element per group
  // and per kept element, in order.
  void SaveToXml(pugi::xml_node filters2) const;
  // Appends the groups of Filters2 (the list is not cleared first) and
  // rebuilds the references. Loading never fails: everything loadable is
  // loaded, and notes gets one line for the user per element kept unused
  // (empty when everything loaded).
  void LoadFromXml(pugi::xml_node filters2, std::string& notes);

  // The groups in document order.
  int Count() const { return static_cast<int>(groups_.size()); }
  TFilters* Groups(int index) const { return groups_[static_cast<size_t>(index)]; }
  // Elements of Filters2 held unchanged.
  int KeptCount() const;

  // Port number of a group name: "PORT" in any case followed by a decimal
  // number (blanks around it allowed); 0 when the name is no port group's.
  static int PortNumberOfName(std::string_view name);

  std::string Text;
  TDateTime DateTime = 0;
  uint8_t ColorNo = 0;
  uint8_t Blink = 0;

  TFilters* PreFilters = nullptr;
  TFilters* PostFilters = nullptr;
  TFilters* Internal = nullptr;
  // The port groups in ascending port number.
  std::vector<TFilters*> PortGroups;

 private:
  // ProcessLine with the line's text already in Text.
  void RunLine(int channel, int port);

  struct Slot;

  void RunGroup(TFilters& group, int channel, int port);
  TFilters& AppendGroup(const std::string& name);

  const Clock& clock_;
  TDateTimeStamper stamper_;
  const TFilterRegistry* registry_;
  std::vector<Slot> slots_;        // groups and kept elements in document order
  std::vector<TFilters*> groups_;  // the groups among them
  std::vector<TFilters*> byPort_;  // index = port number - 1
};

// Hooks the groups to the settings document's Filters2 element. Reading
// never fails on account of the groups: what was kept unused is handed to
// onNotes (for the error log or a message box) and the read goes on.
void BindFilterGroups(TSettingsSection& filters2, TFiltersGrp& groups,
                      std::function<void(const std::string& notes)> onNotes);

}  // namespace quorin
