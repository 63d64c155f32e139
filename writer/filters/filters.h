// An ordered chain of filters that owns them, passes one line through them
// and is stored as one element of the settings document. Filter groups and
// every action rule's job list are chains.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"
#include "writer/filters/filter.h"

namespace quorin {

class TFilterRegistry;

class TFilters {
 public:
  // Filters are created by name through the given registry (none: nothing is
  // created by name), and filters added without one get it.
  explicit TFilters(const TFilterRegistry* registry = nullptr);
  ~TFilters();
  TFilters(const TFilters&) = delete;
  TFilters& operator=(const TFilters&) = delete;

  void Add(std::unique_ptr<TFilter> filter);
  // Removes and frees the filter at index (its settings window first).
  void Delete(int index);
  void Clear();
  TFilter* Items(int index) const { return items_[static_cast<size_t>(index)].get(); }
  int Count() const { return static_cast<int>(items_.size()); }
  void Exchange(int i, int j);
  // Index of the first filter whose display name equals name, trimmed,
  // ignoring case; -1 when none.
  int IndexOfName(std::string_view name) const;

  // Text := line, then every enabled filter in order while the text is not
  // empty. The caller sets ColorNo, DateTime and Blink first and reads all
  // four afterwards. What a filter throws passes to the caller.
  void Process(int channel, int port, const std::string& line);
  // The same on the text that Text holds already.
  void Run(int channel, int port);

  // Name := the element name, Enabled := child "Enabled" (default True);
  // every other child becomes a filter by its text, or is kept unchanged in
  // its place when no built class has that display name. Appends to the
  // chain. Loading never fails: notes gets one line for the user per
  // element kept unused and for an Enabled that is neither true nor false,
  // and stays empty when everything loaded.
  void LoadFromXml(pugi::xml_node node, std::string& notes);
  // One new child per filter that holds settings (every filter with SaveAll).
  void SaveToXml(pugi::xml_node node) const;
  // Appends a default object of every line filter the chain lacks.
  void AddMissingFilters();
  bool AnyHasSettings() const;

  bool Enabled = true;
  std::string Name;
  bool SaveAll = false;

  std::string Text;
  uint8_t ColorNo = 0;
  TDateTime DateTime = 0;
  uint8_t Blink = 0;

 private:
  const TFilterRegistry& Registry() const;

  const TFilterRegistry* registry_;
  std::vector<std::unique_ptr<TFilter>> items_;
};

}  // namespace quorin
