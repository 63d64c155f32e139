// TSerITCPServer: listens on a local TCP port and takes the text that any
// number of peers send; output queued for it goes to every connection.
//
// A worker thread of its own accepts, reads and writes all connections in
// one poll() loop. Each connection has its own line assembly, so lines of
// peers that send at once never mix, and what a peer sent just before it
// closed is handed on. Output is kept per connection up to a limit and sent
// as the peer takes it, so a peer that does not read stalls nobody; what does
// not fit is dropped and counted. When the system has no descriptor left
// for another connection, the listener rests a moment (or until one of its
// connections closes) and the peer waits in the backlog, instead of the
// worker spinning on it. Keepalive finds a peer that went away without a
// word (power lost, its network gone) and frees its place.
//
// Threads: Open, Close and WriteData on the pump thread (or the
// user-interface thread while the pump is stopped); lines are delivered on
// the port's worker thread. Status, counters and ConnectionCount from any
// thread.
#pragma once

#include <atomic>
#include <string>

#include "writer/ports/config.h"
#include "writer/ports/serithreaded.h"
#include "writer/ports/socket.h"

namespace quorin {

// Output kept for one connection that does not read; beyond it writes are
// dropped for that connection.
inline constexpr std::size_t kTcpConnectionOutLimit = 1 << 20;
// Connections beyond this many are closed as they come; the status and
// the error log say so.
inline constexpr int kTcpMaxConnections = 1000;

class TSerITCPServer : public TSerIThreaded {
 public:
  explicit TSerITCPServer(const TPortContext& context);
  ~TSerITCPServer() override;

  // Hands the bytes to every connection; true in every case, so output
  // queued while nobody is connected is dropped.
  bool WriteData(const char* buffer, int32_t len) override;
  int32_t PortNo() const override { return LocalPort; }
  std::string ParamText() const override { return LocalHost; }
  std::string ClassName() const override { return "TSerITCPServer"; }

  int32_t ConnectionCount() const { return connections_.load(); }
  // Bytes of output dropped because a connection's queue was full.
  int64_t TxDropped() const { return txDropped_.load(); }
  // Connections refused beyond kTcpMaxConnections.
  int64_t Refused() const { return refused_.load(); }

  int32_t LocalPort = 0;
  std::string LocalHost;
  // Of every connection, so a peer that went away without a word gives its
  // place back; read as the port opens.
  TKeepAlive KeepAlive;

 private:
  class TWorker;
  friend class TWorker;
  void ConnectionStatus(const std::string& suffix);
  // A peer was closed at once because the limit was reached: the status
  // says so every time, the error log once per run.
  void TurnedAway(const std::string& peer);
  std::unique_ptr<TBaseThread> MakeWorker() override;
  std::string OpenedStatus() const override { return "0 Connections. Listening."; }
  std::string ClosedStatus() const override;

  std::atomic<int32_t> connections_{0};
  std::atomic<int64_t> txDropped_{0};
  std::atomic<int64_t> refused_{0};
  std::atomic<bool> refusalLogged_{false};
};

TPortType TcpServerPortType();

}  // namespace quorin
