// The context of the serial tests' ports: the known port types with the
// serial type plugged in, the real clocks.
#pragma once

#include <string>
#include <vector>

#include "writer/ports/config.h"
#include "writer/ports/serial/sericomport.h"

namespace quorin::testing {

inline TPortContext SerialContext(std::string dataDir = {}) {
  static const std::vector<TPortType> types = PortTypesWith({SerialPortType()});
  TPortContext context;
  context.DataDir = std::move(dataDir);
  context.Types = &types;
  return context;
}

}  // namespace quorin::testing
