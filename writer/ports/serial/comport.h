// TComport: one COM port on a Linux terminal device. COM n is
// <DataDir>dev/COM<n> when that exists (a link the user points at
// /dev/ttyUSB0 or /dev/serial/by-id/...), else /dev/ttyS<n-1>.
//
// Threads: used by one thread at a time (the pump, or the user-interface
// thread while the pump is stopped); no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorin {

// The codes are those the port configuration and its dialog use.
enum TParities { pNoParity = 0, pOddParity, pEvenParity, pMarkParity, pSpaceParity };
enum TStopBits { sOneStopBit = 0, sOne5StopBits, sTwoStopBits };
enum TDTRModes { dtr_Disable = 0, dtr_Enable, dtr_Handshake };
enum TRTSModes { rts_Disable = 0, rts_Enable, rts_Handshake, rts_Toggle };

// Parsers of the setting texts of a serial configuration; the text is
// upper-cased first. On failure: errorText set, value the default, false.
bool ParseParity(std::string_view text, TParities& value, std::string& errorText);
bool ParseStopBits(std::string_view text, TStopBits& value, std::string& errorText);
bool ParseDtrMode(std::string_view text, TDTRModes& value, std::string& errorText);
bool ParseRtsMode(std::string_view text, TRTSModes& value, std::string& errorText);
// "1", texts beginning with "Y", "TRUE" or "ENABLE" in any case.
bool ParseOnOff(std::string_view text);

// The open failure of a device another port or program holds.
inline constexpr const char* kInUseText = "in use";

class TComport {
 public:
  // dataDir ends in "/" (or is empty: then only /dev/ttyS<n-1> is used).
  explicit TComport(std::string dataDir);
  ~TComport();
  TComport(const TComport&) = delete;
  TComport& operator=(const TComport&) = delete;

  int32_t Port() const { return port_; }
  void SetPort(int32_t port);  // only while closed
  int32_t Baud() const { return baud_; }
  void SetBaud(int32_t baud);  // only while closed
  int32_t Bits() const { return bits_; }
  void SetBits(int32_t bits);  // 4..8, anything else keeps the old value

  TParities Parity = pNoParity;
  TStopBits StopBits = sOneStopBit;
  bool OutCTSFlowControl = false;
  bool OutDSRFlowControl = false;
  TDTRModes DTRMode = dtr_Disable;
  bool DSRSensitivity = false;
  TRTSModes RTSMode = rts_Disable;
  // Longest wait for the device to take output (flow control may hold it).
  int32_t WriteTimeoutMs = 1000;

  // The device file COM Port opens.
  std::string DevicePath() const;

  // -1 keeps the current value of an argument. Settings the device or Linux
  // cannot make fail the open; errorText says which.
  bool Open(int32_t port, int32_t baud, std::string& errorText);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The device's file descriptor, -1 while closed.
  int Handle() const { return fd_; }

  // Reads what the driver holds, never waits. lost: the device went away
  // (unplugged, or the other end of a pseudo-terminal closed).
  bool ReadBuf(char* buffer, int32_t size, int32_t& got, bool& lost, std::string& errorText);
  // The bytes the driver holds for reading now; 0 when closed or unknown.
  int32_t HeldBytes() const;
  // Writes within waitMs (-1: WriteTimeoutMs, 0: what fits now); written
  // says how much the device took.
  bool WriteBuf(const char* buffer, int32_t len, int32_t& written, std::string& errorText,
                int32_t waitMs = -1);

 private:
  std::string dataDir_;
  int32_t port_ = 1;
  int32_t baud_ = 9600;
  int32_t bits_ = 8;
  int fd_ = -1;
  bool outputGaveUp_ = false;  // a write timed out: pending output is dropped at close
};

// Kept apart from <termios.h> users (comport_linux.cpp): the kernel's own
// terminal structures clash with the C library's.
bool SetCustomBaudRate(int fd, int32_t baud, std::string& errorText);
bool EnableRs485RtsToggle(int fd, std::string& errorText);

}  // namespace quorin
