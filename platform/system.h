// Small services of the operating system: TCP port probing and thread names.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorin {

// Whether a TCP server could listen on the port at all local addresses:
// binds and listens (backlog 1), then closes again. Any thread.
bool IsTcpPortFree(uint16_t port);

// Names the calling thread for debuggers and process lists (at most 15
// bytes are kept). Never fails visibly.
void NameThreadForDebugger(std::string_view name);

}  // namespace quorin
