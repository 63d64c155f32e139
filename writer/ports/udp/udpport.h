// TSerIUDP: receives UDP datagrams on a local port and hands each one on,
// followed by CR LF, so the receive path makes lines of it.
//
// The socket is made and bound when the port opens (a port in use is a
// status text and the next open-all tries again); a worker thread of its
// own then reads every datagram that waits each time poll() wakes it.
//
// A port that cannot be held back: while the intake takes no lines (the
// store cannot be written) datagrams wait in the socket, and what does not
// fit there the system drops. Those are counted and said: in the status,
// and in the error log at the first, then at most once a minute, and at
// the close those it has not told of yet.
//
// Threads: Open and Close on the pump thread (or the user-interface thread
// while the pump is stopped); lines are delivered on the worker thread.
// Status and counters from any thread.
#pragma once

#include <atomic>
#include <chrono>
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
  // Datagrams the system dropped because the socket was full.
  int64_t Dropped() const { return dropped_.load(); }

  std::string LocalHost;
  int32_t LocalPort = 0;
  std::string RemoteHost;
  int32_t RemotePort = 0;
  bool DontRoute = false;
  bool ShareLocalPort = false;

 private:
  class TWorker;
  std::unique_ptr<TBaseThread> MakeWorker() override;

  // The worker: count more datagrams dropped, and say so.
  void NoteDropped(int64_t more);
  // The worker, or its owner once it ended: the drops the error log has
  // not told of yet go into it.
  void LogDropped();

  std::atomic<int32_t> boundPort_{0};
  std::atomic<int64_t> dropped_{0};
  int64_t droppedLogged_ = 0;  // as LogDropped: the count the error log last gave
  std::chrono::steady_clock::time_point droppedLoggedAt_{};
};

TPortType UdpPortType();

}  // namespace quorin
