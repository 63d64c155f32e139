// Pass-through stand-ins for the eleven line filters, plugged into their
// registry entries by tests and the benchmark: they hold no settings and let
// every line pass, as the default filters of a group do until configured.
#pragma once

#include <string>
#include <utility>

#include "writer/filters/filterarr.h"

namespace quorin::testing {

struct StandInName {
  const char* ClassName;
  const char* Name;
};

inline constexpr StandInName kLineFilterNames[] = {{"TFmtStrFilter", "Format string"},
                                                   {"TExcludeCharFilter", "Exclude characters"},
                                                   {"TMarkPortFilter", "Mark port"},
                                                   {"TExclPortFilter", "Exclude port"},
                                                   {"TInsertTimeFilter", "Insert time"},
                                                   {"TColorMarkFilter", "Color mark"},
                                                   {"TReplaceCharFilter", "Replace characters"},
                                                   {"TReplaceWordFilter", "Replace words"},
                                                   {"TExtractTimeFilter", "Extract time"},
                                                   {"TActionFilter", "Action filter"},
                                                   {"TLXFilter", "Line Extractor"}};

template <int Index>
class TStandInFilter : public TFilter {
 public:
  std::string DisplayName() const override { return kLineFilterNames[Index].Name; }
  std::string ClassName() const override { return kLineFilterNames[Index].ClassName; }
};

template <int Id>
void PlugStandInIfMissing(TFilterRegistry& registry) {
  for (int i = 0; i < registry.Count(); ++i) {
    const TFilterRec& e = registry.Entry(i);
    if (e.ClassName != kLineFilterNames[Id].ClassName || e.FilterClass) continue;
    std::string err;
    registry.PlugFilterClass(e.ClassName, &NewFilter<TStandInFilter<Id>>, err);
  }
}

template <int... Ids>
void PlugStandIns(TFilterRegistry& registry, std::integer_sequence<int, Ids...>) {
  (PlugStandInIfMissing<Ids>(registry), ...);
}

// Plugs a stand-in into every line-filter entry that has no class yet.
inline void PlugLineFilterStandIns(TFilterRegistry& registry) {
  PlugStandIns(registry, std::make_integer_sequence<int, 11>{});
}

}  // namespace quorin::testing
