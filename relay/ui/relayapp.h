// The assembly point of quormail: builds the relay's parts (title registry,
// socket connection, nmcli dialer, core, window) and hands each what it
// uses. main.cpp only calls RunRelay.
//
// Thread: the main thread, which runs the event loop.
#pragma once

namespace quorin {

// The relay program: argv[1], when given, is the base directory, else the
// program's own directory. Returns the exit code.
int RunRelay(int argc, char** argv);

}  // namespace quorin
