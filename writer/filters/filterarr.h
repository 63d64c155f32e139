// The one table of every filter and job class: display names to classes, so
// chains can be rebuilt from the settings document; which classes the
// editors offer as line filters, jobs and scheduled jobs; and each class's
// type id, which picks its image in the action setup grid.
//
// The 26 entries are fixed in order. A class that is not built into this
// program has its entry without a factory: creating it yields nothing, and
// chains keep its elements unchanged. A library that builds such a class
// exports a plug function that puts its factory into its entry
// (PlugFilterClass); a window library does the same for the window factory
// (PlugFilterWindow). Each program's assembly point owns one registry, fills
// it and hands it to whatever creates filters; there is no process-wide one.
//
// Thread: filled at start and read on the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "writer/filters/filter.h"

namespace quorin {

class TFilters;

// A factory may carry what its objects are built with (a database, a service).
using FilterFactory = std::function<std::unique_ptr<TFilter>()>;

template <class T>
std::unique_ptr<TFilter> NewFilter() {
  return std::make_unique<T>();
}

// One class's catalogue entry: what it is called, where the editors offer
// it, how its objects are made and how their settings windows are made.
struct TFilterRec {
  FilterFactory FilterClass;        // empty while the class is not built in
  FilterWindowFactory WindowClass;  // empty: objects of the class have no window
  std::string ClassName;            // the element name objects are saved under
  std::string Name;                 // the display name
  bool IsFilter = false;
  bool IsAction = false;
  bool IsSchedulable = false;
  int32_t TypeId = 0;
  std::string UpperName;  // Name upper-cased once, for lookups
};

class TFilterRegistry {
 public:
  static constexpr int kCapacity = 99;

  // Fills the next entry; false when the table is full.
  bool RegisterFilterClass(FilterFactory filterClass, std::string_view className,
                           std::string_view displayName, bool isFilter, bool isAction,
                           bool isSchedulable, int32_t typeId);
  // The 26 classes in their fixed order, with the factories built in so far.
  void RegisterAllFilters();
  // Puts a built class into its fixed entry (found by class name). False,
  // with the reason, when no entry has that class name or the class's
  // display name differs from the entry's.
  bool PlugFilterClass(std::string_view className, FilterFactory filterClass,
                       std::string& errorText);
  // Puts the window factory into the entry of that class name; false with
  // the reason when there is none.
  bool PlugFilterWindow(std::string_view className, FilterWindowFactory windowClass,
                        std::string& errorText);

  int Count() const { return static_cast<int>(entries_.size()); }
  // Entries by zero-based index (entry number - 1); an empty entry past the count.
  const TFilterRec& Entry(int index) const;
  // First entry whose display name equals name when both are upper-cased;
  // blanks count. Null when none.
  const TFilterRec* FindByName(std::string_view name) const;
  // The entry of that class name (exact spelling); null when none.
  const TFilterRec* FindByClassName(std::string_view className) const;

  // A new object of the named class with its TypeId and registry set; null
  // for an unknown name or a class that is not built in.
  std::unique_ptr<TFilter> CreateFilterByName(std::string_view name) const;
  // Appends the eleven line filters in default order (TypeId 0).
  void AddDefaultFilters(TFilters& chain) const;

  // Called when a filter made by or added under this registry commits an
  // edit: the writer rebuilds the Filters2 element in memory and repaints
  // the filter setup window's list.
  std::function<void(TFilter&)> OnCommitEdit;

  // The registry without entries, for chains that create nothing by name.
  static const TFilterRegistry& Empty();

 private:
  std::vector<TFilterRec> entries_;
};

// Display names in the order a new filter group holds them.
inline constexpr std::string_view kDefaultFilterOrder[] = {
    "Exclude characters", "Replace characters", "Format string",  "Mark port",
    "Insert time",        "Color mark",         "Line Extractor", "Replace words",
    "Extract time",       "Action filter",      "Exclude port"};

}  // namespace quorin
