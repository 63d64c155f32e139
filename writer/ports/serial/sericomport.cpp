#include "writer/ports/serial/sericomport.h"

#include <poll.h>

#include "common/convert.h"

namespace quorin {

TSerIComport::TSerIComport(const TPortContext& context)
    : TSerI(context), Comport(context.DataDir) {}

TSerIComport::~TSerIComport() {
  Comport.Close();
}

bool TSerIComport::DoOpen(std::string&) {
  if (Comport.IsOpen()) return true;
  std::string why;
  Comport.Open(-1, -1, why);
  SetIsOpen(Comport.IsOpen());
  SetStatus(IsOpen() ? std::string("Opened ok") : "Open failed: " + why);
  return true;
}

void TSerIComport::Close() {
  // Closing the device drops what it holds, and the port's end drops the
  // line being received: both are handed on first, so a stop loses neither.
  // A close for a receive time-out opens again at once, and the device's
  // line goes on there.
  // What the driver counts as readable is only its line discipline's part
  // (4 KB): more waits behind it, so reading goes on until a read finds
  // nothing, bounded so a device that keeps sending cannot hold the close up.
  TakeWaiting(0);
  if (!ClosingToReopen()) FlushLine(Comport.Port(), true);
  Comport.Close();
  SetStatus("Closed");
  SetIsOpen(false);
}

bool TSerIComport::ReadData(char* buffer, int32_t size, bool countIt, int32_t& got) {
  got = 0;
  bool lost = false;
  std::string why;
  if (!Comport.ReadBuf(buffer, size, got, lost, why)) {
    if (lost) {
      // Closed so that the next open-all cycle opens the device again.
      Comport.Close();
      SetIsOpen(false);
      SetStatus("Device lost: " + why);
    }
    return false;
  }
  if (countIt) CountRx(got);
  return true;
}

bool TSerIComport::Poll() {
  // Everything waiting, up to a bound: one buffer per cycle would cap a port
  // at 40 KB/s, and a fast device without flow control would overrun the
  // driver's buffer between two cycles.
  // While bytes keep coming, a short wait lets the driver refill its buffer:
  // a line that is drained faster than it fills would otherwise give one
  // buffer per cycle again. The wait ends the moment a byte arrives.
  return TakeWaiting(kRefillWaitMs);
}

bool TSerIComport::TakeWaiting(int refillWaitMs) {
  for (int64_t total = 0; total < kMaxPollBytes;) {
    int32_t got = 0;
    if (!ReadData(RxBuffer.data(), kRxBufferSize, false, got)) return false;
    if (got <= 0) {
      pollfd more{Comport.Handle(), POLLIN, 0};
      if (total == 0 || ::poll(&more, 1, refillWaitMs) <= 0) break;
      continue;
    }
    DataReceived(this, Comport.Port(), true, RxBuffer.data(), got);
    total += got;
  }
  return true;
}

bool TSerIComport::WriteData(const char* buffer, int32_t len) {
  // Output for a closed port is dropped, not kept for later.
  if (!Comport.IsOpen()) return true;
  int32_t written = 0;
  std::string why;
  // Once the device held output back for a whole wait, the writes right
  // after it take only what fits, so a long queue cannot stall the pump
  // for one wait per entry.
  const MonotonicTime now = MonoNow();
  const bool held = now < heldUntil_;
  Comport.WriteBuf(buffer, len, written, why, held ? 0 : -1);
  if (written < len && !held)
    heldUntil_ = MonoNow() + std::chrono::milliseconds(Comport.WriteTimeoutMs);
  CountTx(written);
  if (written < len) txLost_ += len - written;
  return true;
}

std::unique_ptr<TSerI> CreateSerialPort(const TConfigList& config, const TPortContext& context,
                                        std::string& errorText) {
  auto port = std::make_unique<TSerIComport>(context);
  TComport& c = port->Comport;
  int32_t v = 0;
  StrToIntMsg(ConfigLine(config, 6), v, "Comport number", errorText);
  c.SetPort(v);
  StrToIntMsg(ConfigLine(config, 7), v, "Baudrate", errorText);
  c.SetBaud(v);
  ParseParity(ConfigLine(config, 8), c.Parity, errorText);
  v = 8;
  StrToIntMsg(ConfigLine(config, 9), v, "Databits", errorText);
  c.SetBits(v);
  ParseStopBits(ConfigLine(config, 10), c.StopBits, errorText);
  c.OutCTSFlowControl = ParseOnOff(ConfigLine(config, 11));
  c.OutDSRFlowControl = ParseOnOff(ConfigLine(config, 12));
  ParseDtrMode(ConfigLine(config, 13), c.DTRMode, errorText);
  c.DSRSensitivity = ParseOnOff(ConfigLine(config, 14));
  ParseRtsMode(ConfigLine(config, 15), c.RTSMode, errorText);
  return port;
}

}  // namespace quorin
