// Puts the action filter and the jobs built here into their entries of the
// filter class registry; every object made through an entry is built with
// the given context.
//
// Thread: user-interface thread only.
#pragma once

#include <string>

#include "writer/actions/actioncontext.h"

namespace quorin {

class TFilterRegistry;

// False with the reason when an entry is missing or names another class.
bool PlugActionClasses(TFilterRegistry& registry, const TActionContext& context,
                       std::string& errorText);

}  // namespace quorin
