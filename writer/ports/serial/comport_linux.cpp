// Baud rates outside the B-constants and RS-485 RTS control: these need the
// kernel's termios2 and serial structures, which must not meet <termios.h>.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "common/fileio.h"
#include "writer/ports/serial/comport.h"

namespace quorin {

bool SetCustomBaudRate(int fd, int32_t baud, std::string& errorText) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) {
    errorText = "cannot read the line settings: " + SystemErrorText(errno);
    return false;
  }
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(baud);
  tio.c_ospeed = static_cast<speed_t>(baud);
  if (ioctl(fd, TCSETS2, &tio) != 0) {
    errorText = "baud rate " + std::to_string(baud) + " not accepted: " + SystemErrorText(errno);
    return false;
  }
  return true;
}

bool EnableRs485RtsToggle(int fd, std::string& errorText) {
  struct serial_rs485 rs485 {};
  rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
  if (ioctl(fd, TIOCSRS485, &rs485) != 0) {
    errorText =
        "RTS toggle (RS-485 mode) is not supported by this device: " + SystemErrorText(errno);
    return false;
  }
  return true;
}

}  // namespace quorin
