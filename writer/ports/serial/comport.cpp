/*
 * Sets up and drives a Linux serial device for TComport: it parses the text settings (parity, stop
 * bits, DTR/RTS modes), refuses settings Linux cannot give, builds the termios settings and does
 * open, read, write and close on a nonblocking descriptor. Open checks the settings with
 * UnsupportedSetting, finds the device path, opens the device exclusively, applies
 * MakeLineSettings, sets an exact baud rate where no standard one matches, and then sets the modem
 * lines. ReadBuf never waits. WriteBuf waits up to a deadline and marks output as given up, which
 * Close then flushes. Port and baud rate change only while the port is closed.
 */
#include "writer/ports/serial/comport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/convert.h"
#include "common/fileio.h"
#include "common/text.h"
#include "writer/ports/serial/comport_termios.h"

namespace quorin {

// Matching ignores case, and empty text means no parity. On refusal, value is still set to no
// parity, so the caller gets a usable setting along with errorText.
bool ParseParity(std::string_view text, TParities& value, std::string& errorText) {
  const std::string u = UpperCase(text);
  if (u.empty() || u == "NONE" || u == "NO" || u == "N") {
    value = pNoParity;
  } else if (u == "ODD") {
    value = pOddParity;
  } else if (u == "EVEN") {
    value = pEvenParity;
  } else if (u == "MARK") {
    value = pMarkParity;
  } else if (u == "SPACE") {
    value = pSpaceParity;
  } else {
    value = pNoParity;
    errorText = "Illegal parity setting:'" + u + "'. Allowed: None, Odd, Even, Mark or Space";
    return false;
  }
  return true;
}

// Both the decimal point and the decimal comma are accepted for 1.5; empty text means one stop
// bit.
bool ParseStopBits(std::string_view text, TStopBits& value, std::string& errorText) {
  const std::string u = UpperCase(text);
  if (u.empty() || u == "1") {
    value = sOneStopBit;
  } else if (u == "1.5" || u == "1,5") {
    value = sOne5StopBits;
  } else if (u == "2") {
    value = sTwoStopBits;
  } else {
    value = sOneStopBit;
    errorText = "Illegal stop bit: '" + u + "'. Allowed: 1, 1.5 or 2";
    return false;
  }
  return true;
}

namespace {

// The modes shared by DTR and RTS: 0 disable, 1 enable, 2 handshake; -1 none.
int ParseLineMode(const std::string& u) {
  // Disable and enable match by prefix, so "DISABLED" and "ENABLED" count too; handshake must
  // match exactly.
  if (u.starts_with("DISABLE")) return 0;
  if (u.empty() || u.starts_with("ENABLE")) return 1;
  if (u == "HANDSHAKE") return 2;
  return -1;
}

}  // namespace

bool ParseDtrMode(std::string_view text, TDTRModes& value, std::string& errorText) {
  const std::string u = UpperCase(text);
  const int mode = ParseLineMode(u);
  if (mode < 0) {
    value = dtr_Disable;
    errorText = "Illegal DTR mode: '" + u + "'. Allowed: Disable, Enable, Handshake";
    return false;
  }
  value = static_cast<TDTRModes>(mode);
  return true;
}

bool ParseRtsMode(std::string_view text, TRTSModes& value, std::string& errorText) {
  const std::string u = UpperCase(text);
  int mode = ParseLineMode(u);
  // Toggle exists only for RTS. The casts below map 0, 1 and 2 straight onto both enums.
  if (mode < 0 && u == "TOGGLE") mode = rts_Toggle;
  if (mode < 0) {
    value = rts_Disable;
    errorText = "Illegal RTS mode: " + u + ". Allowed: Disable, Enable, Handshake, Toggle";
    return false;
  }
  value = static_cast<TRTSModes>(mode);
  return true;
}

// True for whatever StrToBoolLoose accepts and for any text starting with ENABLE.
bool ParseOnOff(std::string_view text) {
  return StrToBoolLoose(text) || UpperCase(text).starts_with("ENABLE");
}

// Only the exact rates listed have a constant. B0 for any other rate tells MakeLineSettings and
// Open that an exact rate must be set separately.
speed_t StandardSpeed(int32_t baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1152000:
      return B1152000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 2500000:
      return B2500000;
    case 3000000:
      return B3000000;
    case 3500000:
      return B3500000;
    case 4000000:
      return B4000000;
    default:
      return B0;
  }
}

// Returns the first reason found, in this order, or empty when all settings can be used. For
// example, 5 data bits with 2 stop bits are refused, and so is port 0.
std::string UnsupportedSetting(const TComport& c) {
  if (c.Port() < 1) return "illegal COM port number " + std::to_string(c.Port());
  if (c.Baud() <= 0) return "illegal baud rate " + std::to_string(c.Baud());
  // SetBits accepts 4, so 4 bits get through SetBits and are refused here.
  if (c.Bits() < 5) return std::to_string(c.Bits()) + " data bits are not available on Linux";
  // Serial hardware sends 1.5 stop bits where 2 are asked for with 5 data
  // bits, and has no 1.5 with more.
  if (c.StopBits == sOne5StopBits && c.Bits() != 5) return "1.5 stop bits need 5 data bits";
  if (c.StopBits == sTwoStopBits && c.Bits() == 5)
    return "2 stop bits are not available with 5 data bits";
  // The range checks come after the combination checks, so an out-of-range value paired with a
  // refused combination reports the combination.
  if (c.StopBits < sOneStopBit || c.StopBits > sTwoStopBits) return "illegal stop bits setting";
  if (c.Parity < pNoParity || c.Parity > pSpaceParity) return "illegal parity setting";
  if (c.OutDSRFlowControl) return "DSR output flow control is not available on Linux";
  if (c.DSRSensitivity) return "DSR sensitivity is not available on Linux";
  if (c.DTRMode == dtr_Handshake) return "DTR handshake is not available on Linux";
  if (c.DTRMode < dtr_Disable || c.DTRMode > dtr_Handshake) return "illegal DTR mode";
  if (c.RTSMode < rts_Disable || c.RTSMode > rts_Toggle) return "illegal RTS mode";
  return {};
}

// Starts from the settings read from the device and only clears or sets the flags named here; all
// other flags keep their device values.
void MakeLineSettings(const TComport& c, struct termios& tio) {
  // No character translation, no echo, no software flow control, no parity
  // checking; reads return at once with what is there.
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CIBAUD too: a separate input speed left by an earlier exact rate would
  // outlive a change to a standard one.
  tio.c_cflag &=
      ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CIBAUD);
  // Any width other than 5 to 7 gives 8 bits; 4 is refused before Open gets here.
  switch (c.Bits()) {
    case 5:
      tio.c_cflag |= CS5;
      break;
    case 6:
      tio.c_cflag |= CS6;
      break;
    case 7:
      tio.c_cflag |= CS7;
      break;
    default:
      tio.c_cflag |= CS8;
      break;
  }
  switch (c.Parity) {
    case pOddParity:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case pEvenParity:
      tio.c_cflag |= PARENB;
      break;
    case pMarkParity:
      // With CMSPAR, PARODD selects mark parity; without it, the parity bit is space.
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case pSpaceParity:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  // 1.5 stop bits also set CSTOPB; with the 5 data bits they require, the hardware then sends 1.5.
  if (c.StopBits != sOneStopBit) tio.c_cflag |= CSTOPB;
  // Linux has one hardware handshake, RTS/CTS in both directions.
  if (c.OutCTSFlowControl || c.RTSMode == rts_Handshake) tio.c_cflag |= CRTSCTS;
  tio.c_cflag |= CREAD | CLOCAL;
  // Reads return at once with whatever is buffered, even nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = StandardSpeed(c.Baud());
  // A rate without a constant gets 38400 here; Open then sets the exact rate through
  // SetCustomBaudRate.
  cfsetispeed(&tio, speed == B0 ? B38400 : speed);
  cfsetospeed(&tio, speed == B0 ? B38400 : speed);
}

namespace {

// Modem lines on devices that have them; pseudo-terminals and some adapters
// have none, which is not a reason to refuse the port.
void SetModemLine(int fd, int line, bool on) {
  // The ioctl result is ignored on purpose.
  int bits = line;
  (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

}  // namespace

TComport::TComport(std::string dataDir) : dataDir_(std::move(dataDir)) {}

TComport::~TComport() {
  Close();
}

// Port and baud are ignored while open. Bits may change at any time, but only within 4 to 8.
void TComport::SetPort(int32_t port) {
  if (!IsOpen()) port_ = port;
}

void TComport::SetBaud(int32_t baud) {
  if (!IsOpen()) baud_ = baud;
}

void TComport::SetBits(int32_t bits) {
  if (bits >= 4 && bits <= 8) bits_ = bits;
}

// A link under the data directory, "dev/COM<n>", takes precedence when lstat finds it, even if it
// points nowhere. Otherwise COM n maps to /dev/ttyS(n-1), so COM3 becomes /dev/ttyS2. The value is
// widened so the subtraction cannot overflow.
std::string TComport::DevicePath() const {
  if (!dataDir_.empty()) {
    const std::string link = dataDir_ + "dev/COM" + std::to_string(port_);
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) return link;
  }
  return "/dev/ttyS" + std::to_string(static_cast<int64_t>(port_) - 1);
}

// -1 keeps the current port or baud rate. An open port returns true at once without taking the new
// values.
bool TComport::Open(int32_t port, int32_t baud, std::string& errorText) {
  if (IsOpen()) return true;
  if (port != -1) port_ = port;
  if (baud != -1) baud_ = baud;
  const std::string refused = UnsupportedSetting(*this);
  if (!refused.empty()) {
    errorText = "COM" + std::to_string(port_) + ": " + refused;
    return false;
  }
  const std::string path = DevicePath();
  // Closing on each failure leaves fd_ at -1, so a partly opened device is never kept.
  const auto fail = [&](const std::string& why) {
    errorText = path + ": " + why;
    Close();
    return false;
  };

  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // EBUSY, which another holder's TIOCEXCL gives, is reported as the port being in use.
  if (fd_ < 0) return fail(errno == EBUSY ? std::string(kInUseText) : SystemErrorText(errno));
  if (!isatty(fd_)) return fail("not a terminal device");
  // Like the exclusive open of a COM port: nobody else may open it now.
  // TIOCEXCL does not stop root, so the advisory lock the serial tools take
  // as well: two readers of one line would split each other's lines.
  (void)ioctl(fd_, TIOCEXCL);
  // The lock is nonblocking, so a port held by another process fails at once instead of waiting.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return fail(kInUseText);

  struct termios tio {};
  if (tcgetattr(fd_, &tio) != 0) return fail(SystemErrorText(errno));
  MakeLineSettings(*this, tio);
  // Both flags are taken before the settings are applied; they pick the steps that follow
  // tcsetattr.
  const bool custom = StandardSpeed(baud_) == B0;
  const bool rtsCts = OutCTSFlowControl || RTSMode == rts_Handshake;
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) return fail(SystemErrorText(errno));
  std::string why;
  if (custom && !SetCustomBaudRate(fd_, baud_, why)) return fail(why);

  // Only enable raises DTR; disable drops it, and handshake was refused earlier.
  SetModemLine(fd_, TIOCM_DTR, DTRMode == dtr_Enable);
  if (RTSMode == rts_Toggle) {
    if (!EnableRs485RtsToggle(fd_, why)) return fail(why);
  } else if (!rtsCts) {
    SetModemLine(fd_, TIOCM_RTS, RTSMode == rts_Enable);
  }
  return true;
}

// Does nothing when no descriptor is held, so the destructor's call after an explicit Close has no
// effect.
void TComport::Close() {
  if (fd_ >= 0) {
    // A pseudo-terminal keeps the flag after the last close while its other
    // end stays open, and nobody could open it again.
    (void)ioctl(fd_, TIOCNXCL);
    // Output a device held back would make the close wait for the
    // driver's closing time (30 s) or for ever: it is dropped instead.
    if (outputGaveUp_) tcflush(fd_, TCOFLUSH);
    ::close(fd_);
    fd_ = -1;
    outputGaveUp_ = false;
  }
}

// True with got 0 when nothing is waiting or the call was interrupted. False with lost set when
// the device is gone. False without lost for any other error.
bool TComport::ReadBuf(char* buffer, int32_t size, int32_t& got, bool& lost,
                       std::string& errorText) {
  got = 0;
  lost = false;
  if (!IsOpen() || size <= 0) return false;
  struct pollfd pfd {
    fd_, POLLIN, 0
  };
  if (::poll(&pfd, 1, 0) < 0) {
    if (errno == EINTR) return true;
    errorText = SystemErrorText(errno);
    return false;
  }
  if (pfd.revents & POLLIN) {
    const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(size));
    if (n > 0) {
      got = static_cast<int32_t>(n);
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // EIO, ENXIO and ENODEV are taken as loss of the device and fall through to set lost.
    if (n < 0 && errno != EIO && errno != ENXIO && errno != ENODEV) {
      errorText = SystemErrorText(errno);
      return false;
    }
    // Readable with nothing to read, or an I/O error: the line is gone.
    lost = true;
    errorText = n < 0 ? SystemErrorText(errno) : "device hung up";
    return false;
  }
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    lost = true;
    errorText = "device hung up";
    return false;
  }
  return true;
}

// Returns 0 when the port is closed or the ioctl fails.
int32_t TComport::HeldBytes() const {
  int held = 0;
  if (!IsOpen() || ::ioctl(fd_, FIONREAD, &held) != 0 || held < 0) return 0;
  return held;
}

// A negative waitMs uses WriteTimeoutMs. The deadline bounds the whole write, not each chunk. With
// 500 ms, a device that takes part of the data and then blocks past 500 ms ends in a time-out, and
// written holds the bytes already sent.
bool TComport::WriteBuf(const char* buffer, int32_t len, int32_t& written, std::string& errorText,
                        int32_t waitMs) {
  written = 0;
  if (!IsOpen()) {
    errorText = "port not open";
    return false;
  }
  using Steady = std::chrono::steady_clock;
  const auto deadline =
      Steady::now() + std::chrono::milliseconds(waitMs < 0 ? WriteTimeoutMs : waitMs);
  while (written < len) {
    const ssize_t n = ::write(fd_, buffer + written, static_cast<std::size_t>(len - written));
    if (n > 0) {
      written += static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      errorText = SystemErrorText(errno);
      return false;
    }
    // The device holds the output (flow control, full buffer): wait, bounded.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) {
      // Close sees this flag and discards the held output instead of waiting on it.
      outputGaveUp_ = true;
      errorText = "write timed out";
      return false;
    }
    struct pollfd pfd {
      fd_, POLLOUT, 0
    };
    // An interrupted poll falls through and the loop tries the write again.
    if (::poll(&pfd, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      errorText = SystemErrorText(errno);
      return false;
    }
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      errorText = "device hung up";
      return false;
    }
  }
  return true;
}

}  // namespace quorin
