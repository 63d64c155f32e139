/*
 * Registers nine line filter classes with a filter registry by name, and removes them again. Each
 * kPlugs entry pairs a class name with a function that turns the services into a factory. The
 * factory captures the services by reference, so they must outlive every filter the registry
 * makes. Plugging tries every entry even after a failure and joins each reason on its own line.
 */
#include "writer/linefilters/linefilters.h"

#include "writer/linefilters/charfilters.h"
#include "writer/linefilters/extracttime.h"
#include "writer/linefilters/markfilters.h"
#include "writer/linefilters/replaceword.h"

namespace quorin {
namespace {

template <class F>
FilterFactory Factory(const TLineFilterServices& services) {
  // Each call of the returned factory makes a new F bound to the same services.
  return [&services]() -> std::unique_ptr<TFilter> { return std::make_unique<F>(services); };
}

struct Plug {
  const char* ClassName;
  FilterFactory (*Make)(const TLineFilterServices&);
};

constexpr Plug kPlugs[] = {
    {"TFmtStrFilter", &Factory<TFmtStrFilter>},
    {"TExcludeCharFilter", &Factory<TExcludeCharFilter>},
    {"TMarkPortFilter", &Factory<TMarkPortFilter>},
    {"TExclPortFilter", &Factory<TExclPortFilter>},
    {"TInsertTimeFilter", &Factory<TInsertTimeFilter>},
    {"TColorMarkFilter", &Factory<TColorMarkFilter>},
    {"TReplaceCharFilter", &Factory<TReplaceCharFilter>},
    {"TReplaceWordFilter", &Factory<TReplaceWordFilter>},
    {"TExtractTimeFilter", &Factory<TExtractTimeFilter>},
};

}  // namespace

bool PlugLineFilters(TFilterRegistry& registry, const TLineFilterServices& services,
                     std::string& errorText) {
  bool ok = true;
  for (const Plug& p : kPlugs) {
    std::string why;
    if (!registry.PlugFilterClass(p.ClassName, p.Make(services), why)) {
      if (!errorText.empty()) errorText += "\n";
      errorText += why;
      ok = false;
    }
  }
  return ok;
}

void UnplugLineFilters(TFilterRegistry& registry) {
  std::string ignored;
  for (const Plug& p : kPlugs) registry.PlugFilterClass(p.ClassName, nullptr, ignored);
}

}  // namespace quorin
