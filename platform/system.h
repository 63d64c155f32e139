// Small services of the operating system: TCP port probing. Threads are
// named by NameThreadForDebugger (common/basethread.h).
#pragma once

#include <cstdint>

namespace quorin {

// Whether a TCP server could listen on the port at all local addresses:
// binds and listens (backlog 1), then closes again. Any thread.
bool IsTcpPortFree(uint16_t port);

}  // namespace quorin
