// Puts the marking, character, extract-time and replace-words filter
// classes into their entries of a filter registry. Every object made
// through the registry gets the services handed here, which must outlive
// the registry's use (the writer keeps them for its lifetime).
//
// Thread: user-interface thread only.
#pragma once

#include <string>

#include "writer/filters/filterarr.h"
#include "writer/linefilters/services.h"

namespace quorin {

// False, with the reason, when an entry is missing from the registry.
bool PlugLineFilters(TFilterRegistry& registry, const TLineFilterServices& services,
                     std::string& errorText);
// Takes the classes out again (their entries stay, without a factory).
void UnplugLineFilters(TFilterRegistry& registry);

}  // namespace quorin
