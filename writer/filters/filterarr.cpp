/*
 * Builds and queries the catalogue of filter and job classes. RegisterAllFilters appends the fixed
 * entries, each without a factory in this table. The plug functions then put class and window
 * factories into those entries by class name. Lookups find entries by display name or class name,
 * and CreateFilterByName and AddDefaultFilters make objects tied to this registry, so their
 * windows and commit handler come from it.
 */
#include "writer/filters/filterarr.h"

#include "common/text.h"
#include "writer/filters/filters.h"

namespace quorin {
namespace {

// One row of the fixed table; its names, flags and factory are copied into a TFilterRec when
// registered.
struct FixedEntry {
  const char* ClassName;
  const char* Name;
  bool IsFilter, IsAction, IsSchedulable;
  // The factory of a class built into this library; the others are plugged
  // in by the libraries that build them.
  std::unique_ptr<TFilter> (*BuiltIn)();
};

// Type id = position in this table.
constexpr FixedEntry kFixedEntries[] = {
    {"TFmtStrFilter", "Format string", true, true, false, nullptr},
    {"TExcludeCharFilter", "Exclude characters", true, true, false, nullptr},
    {"TMarkPortFilter", "Mark port", true, true, false, nullptr},
    {"TExclPortFilter", "Exclude port", true, true, false, nullptr},
    {"TInsertTimeFilter", "Insert time", true, true, false, nullptr},
    {"TColorMarkFilter", "Color mark", true, true, false, nullptr},
    {"TReplaceCharFilter", "Replace characters", true, true, false, nullptr},
    {"TReplaceWordFilter", "Replace words", true, true, false, nullptr},
    {"TExtractTimeFilter", "Extract time", true, true, false, nullptr},
    {"TActionFilter", "Action filter", true, true, false, nullptr},
    {"TLXFilter", "Line Extractor", true, true, false, nullptr},
    {"TPJPlayWav", "Play sound", false, true, false, nullptr},
    {"TPJSendMail", "Send email", false, true, false, nullptr},
    {"TPJSMSSend", "Send SMS", false, true, false, nullptr},
    {"TPJInsertLine", "Insert line", false, true, true, nullptr},
    {"TPJRun", "Run program", false, true, true, nullptr},
    {"TPJDeleteLine", "Delete line", false, true, false, nullptr},
    {"TPJEnableHardCopy", "Enable printer", false, true, false, nullptr},
    {"TPJDisableHardCopy", "Disable printer", false, true, false, nullptr},
    {"TPJHTTPPost", "HTTP Post", false, true, true, nullptr},
    {"TPJSay", "Say", false, true, false, nullptr},
    {"TPJSMSEnable", "SMS Enable", false, true, false, nullptr},
    {"TPJSMSDisable", "SMS Disable", false, true, false, nullptr},
    {"TPJPrintLine", "Print Line", false, true, false, nullptr},
    {"TPJWriteLine", "Write Line", false, true, true, nullptr},
    {"TPJReplaceLX", "Replace LX", false, true, false, nullptr},
};

}  // namespace

bool TFilterRegistry::RegisterFilterClass(FilterFactory filterClass, std::string_view className,
                                          std::string_view displayName, bool isFilter,
                                          bool isAction, bool isSchedulable, int32_t typeId) {
  // The table holds at most 99 entries; a call past that adds nothing and returns false.
  if (Count() >= kCapacity) return false;
  TFilterRec r;
  r.FilterClass = std::move(filterClass);
  r.ClassName = className;
  r.Name = displayName;
  r.IsFilter = isFilter;
  r.IsAction = isAction;
  r.IsSchedulable = isSchedulable;
  r.TypeId = typeId;
  // The upper-cased name is stored once, so FindByName upper-cases only the searched name.
  r.UpperName = UpperCase(displayName);
  entries_.push_back(std::move(r));
  return true;
}

void TFilterRegistry::RegisterAllFilters() {
  // Type ids follow the table order: "Format string" gets 0, "Insert time" 4, "Replace LX" 25.
  int32_t typeId = 0;
  for (const FixedEntry& e : kFixedEntries)
    RegisterFilterClass(e.BuiltIn ? FilterFactory(e.BuiltIn) : FilterFactory(), e.ClassName, e.Name,
                        e.IsFilter, e.IsAction, e.IsSchedulable, typeId++);
}

bool TFilterRegistry::PlugFilterClass(std::string_view className, FilterFactory filterClass,
                                      std::string& errorText) {
  for (TFilterRec& r : entries_) {
    if (r.ClassName != className) continue;
    // An empty factory clears the entry without a check. Otherwise one probe object is built, and
    // its display and class names must match the entry's, so the names objects report agree with
    // the entry they are found by.
    if (filterClass) {
      const std::unique_ptr<TFilter> probe = filterClass();
      if (probe->DisplayName() != r.Name || probe->ClassName() != r.ClassName) {
        errorText = "Filter class " + std::string(className) + " names itself \"" +
                    probe->DisplayName() + "\" (" + probe->ClassName() + "), not \"" + r.Name +
                    "\".";
        return false;
      }
    }
    r.FilterClass = std::move(filterClass);
    return true;
  }
  errorText = "No filter registry entry for class " + std::string(className) + ".";
  return false;
}

bool TFilterRegistry::PlugFilterWindow(std::string_view className, FilterWindowFactory windowClass,
                                       std::string& errorText) {
  for (TFilterRec& r : entries_) {
    // Unlike PlugFilterClass, no object is built here, so any window factory is accepted for an
    // existing entry.
    if (r.ClassName != className) continue;
    r.WindowClass = std::move(windowClass);
    return true;
  }
  errorText = "No filter registry entry for class " + std::string(className) + ".";
  return false;
}

const TFilterRec& TFilterRegistry::Entry(int index) const {
  static const TFilterRec kEmpty;
  // An index outside 0..Count()-1, such as -1, or 26 with 26 entries, gets one shared empty entry
  // with no factories and blank names.
  return index >= 0 && index < Count() ? entries_[static_cast<size_t>(index)] : kEmpty;
}

const TFilterRec* TFilterRegistry::FindByName(std::string_view name) const {
  const std::string upper = UpperCase(name);
  // With duplicate display names, the earliest registered entry wins.
  for (const TFilterRec& r : entries_)
    if (r.UpperName == upper) return &r;
  return nullptr;
}

const TFilterRec* TFilterRegistry::FindByClassName(std::string_view className) const {
  for (const TFilterRec& r : entries_)
    if (r.ClassName == className) return &r;
  return nullptr;
}

std::unique_ptr<TFilter> TFilterRegistry::CreateFilterByName(std::string_view name) const {
  const TFilterRec* r = FindByName(name);
  if (!r || !r->FilterClass) return nullptr;
  std::unique_ptr<TFilter> f = r->FilterClass();
  // TypeId and registry are set after the factory runs, so every object made by name carries its
  // entry's image id and reaches its window factory and commit handler.
  f->TypeId = r->TypeId;
  f->SetRegistry(this);
  return f;
}

void TFilterRegistry::AddDefaultFilters(TFilters& chain) const {
  for (std::string_view name : kDefaultFilterOrder) {
    const TFilterRec* r = FindByName(name);
    // A name without an entry or a factory is skipped silently, so the chain may receive fewer
    // than eleven filters; TypeId is not set here.
    if (!r || !r->FilterClass) continue;
    std::unique_ptr<TFilter> f = r->FilterClass();
    f->SetRegistry(this);
    chain.Add(std::move(f));
  }
}

const TFilterRegistry& TFilterRegistry::Empty() {
  // A function-local static, built on the first call and shared by every caller.
  static const TFilterRegistry empty;
  return empty;
}

}  // namespace quorin
