// The check a port's configuration list passes before communication setup
// builds a port from it: the values convert, lie in the range the port can
// use, and the port takes no device or listening port another port has.
//
// Thread: any.
#pragma once

#include <string>
#include <vector>

#include "writer/ports/config.h"

namespace quorin {

// Empty when config can be used beside the lists of the other ports (others
// excludes config's own port); otherwise the message for the user. A list
// of no known type is not checked.
std::string CheckPortConfig(const TConfigList& config, const std::vector<TConfigList>& others,
                            const TPortContext& context);

}  // namespace quorin
