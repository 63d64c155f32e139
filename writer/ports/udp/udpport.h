// TSerIUDP: receives UDP datagrams on a local port and hands each one on,
// followed by CR LF, so the receive path makes lines of it.
//
// The socket is made and bound when the port opens (a port in use is a
// status text and the next open-all tries again); a worker thread of its
// own then reads every datagram that waits each time poll() wakes it.
//
// Threads: Open and Close on the pump thread (or the user-interface thread
// while the pump is stopped); lines are delivered on the worker thread.
// Status and counters from any thread.
#pragma once

#include <atomic>
#include <string>

#include "writer/ports/config.h"
#include "writer/ports/serithreaded.h"

namespace quorin {

// The receive buffer the port asks the system for, so a burst that arrives
// while the intake is busy waits in the socket instead of being dropped.
inline constexpr int kUdpReceiveBuffer = 8 << 20;

class TSerIUDP : public TSerIThreaded {
 public:
  explicit TSerIUDP(const TPortContext& context);
  ~TSerIUDP() override;

  std::string ParamText() const override;
  std::string ClassName() const override { return "TSerIUDP"; }

  // The local port the socket is bound to while open (LocalPort 0 picks one).
  int32_t BoundPort() const { return boundPort_.load(); }

  std::string LocalHost;
  int32_t LocalPort = 0;
  std::string RemoteHost;
  int32_t RemotePort = 0;
  bool DontRoute = false;
  bool ShareLocalPort = false;

 private:
  class TWorker;
  std::unique_ptr<TBaseThread> MakeWorker() override;

  std::atomic<int32_t> boundPort_{0};
};

TPortType UdpPortType();

}  // namespace quorin
