// TSerIComport: the serial port, a polled port over one TComport. It has no
// thread of its own: the pump opens, polls, writes and closes it. Closing
// hands on what the device holds and, unless the port opens again at once
// (receive time-out), the unended line.
//
// Threads: the pump thread, or the user-interface thread while the pump is
// stopped. Status and counters may be read from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "writer/ports/config.h"
#include "writer/ports/seri.h"
#include "writer/ports/serial/comport.h"

namespace quorin {

// The most one poll reads from a port before the pump goes on.
inline constexpr int64_t kMaxPollBytes = int64_t{1} << 20;
// How long a poll waits for more bytes once some came in this cycle.
inline constexpr int kRefillWaitMs = 2;

class TSerIComport : public TSerI {
 public:
  explicit TSerIComport(const TPortContext& context);
  ~TSerIComport() override;

  bool DoOpen(std::string& errorText) override;
  void Close() override;
  bool ReadData(char* buffer, int32_t size, bool countIt, int32_t& got) override;
  bool Poll() override;
  bool WriteData(const char* buffer, int32_t len) override;
  int32_t PortNo() const override { return Comport.Port(); }
  std::string ParamText() const override { return std::to_string(Comport.Baud()); }
  std::string ClassName() const override { return "TSerIComport"; }

  // Output given up on: the device did not take it within the write wait.
  int64_t TxLostBytes() const { return txLost_.load(); }

  TComport Comport;

 private:
  // Hands on what the device holds, up to kMaxPollBytes; once a read finds
  // nothing, waits up to refillWaitMs for more. False: the device failed.
  bool TakeWaiting(int refillWaitMs);

  std::atomic<int64_t> txLost_{0};
  MonotonicTime heldUntil_{};
};

// The factory's part for "SERIAL": lines 6 to 15 of the configuration.
std::unique_ptr<TSerI> CreateSerialPort(const TConfigList& config, const TPortContext& context,
                                        std::string& errorText);

// The type entry this library exports, for the program's port type table.
inline TPortType SerialPortType() {
  return {"SERIAL", &CreateSerialPort};
}

}  // namespace quorin
