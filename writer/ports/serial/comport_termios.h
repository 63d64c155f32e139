// The terminal settings a TComport asks for, apart from the device, so they
// can be checked where a pseudo-terminal would overrule them. Only for
// comport.cpp and its tests: <termios.h> must not meet the kernel headers of
// comport_linux.cpp.
#pragma once

#include <termios.h>

#include <string>

#include "writer/ports/serial/comport.h"

namespace quorin {

// B-constant of a standard baud rate; B0 for any other rate.
speed_t StandardSpeed(int32_t baud);

// Empty when Linux can make every setting of the port, else why not.
std::string UnsupportedSetting(const TComport& port);

// Binary mode, the port's frame and flow control into tio; a non-standard
// rate leaves B38400, to be replaced by the exact rate.
void MakeLineSettings(const TComport& port, struct termios& tio);

}  // namespace quorin
