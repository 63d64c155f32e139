// TSerITCPClient: connects to a TCP server and reads what it sends; output
// queued for it goes back on the same connection. TSerILpdClient: a TCP
// client of the outside print server that names the printers it wants to
// hear right after connecting.
//
// The lookup of a host name and the connect each wait no longer than
// ConnectTimeout; a host that does not resolve in that time or at all, a
// refused connection or a time-out is a status text and the pump's next
// open-all tries again. Keepalive finds a server that went away without a
// word. Closing hands on the unended line. A send the socket takes only in part is
// finished before the next one; no send raises SIGPIPE.
//
// Threads: every operation on the pump thread (or the user-interface thread
// while the pump is stopped). Status and counters from any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "writer/ports/config.h"
#include "writer/ports/seri.h"
#include "writer/ports/socket.h"

namespace quorin {

class TSerITCPClient : public TSerI {
 public:
  explicit TSerITCPClient(const TPortContext& context);
  ~TSerITCPClient() override;

  bool DoOpen(std::string& errorText) override;
  void Close() override;
  bool ReadData(char* buffer, int32_t size, bool countIt, int32_t& got) override;
  // Reads what is waiting (up to a bounded amount per call) and hands it on.
  bool Poll() override;
  bool WriteData(const char* buffer, int32_t len) override;
  int32_t PortNo() const override { return Port; }
  std::string ParamText() const override { return Host; }
  std::string ClassName() const override { return "TSerITCPClient"; }

  std::string Host;
  int32_t Port = 0;
  std::chrono::milliseconds ConnectTimeout{3000};
  TKeepAlive KeepAlive;

 protected:
  // Sends as much as the socket takes now and keeps the rest for the next
  // write; false when the connection failed (it is then closed).
  bool SendOrKeep(const char* buffer, std::size_t len);

 private:
  bool FlushPending();
  void Lost(const char* status);

  TNameResolver resolver_;
  TFd socket_;
  std::string pending_;  // the part of the last write the socket has not taken yet
};

class TSerILpdClient : public TSerITCPClient {
 public:
  explicit TSerILpdClient(const TPortContext& context) : TSerITCPClient(context) {}

  bool DoOpen(std::string& errorText) override;
  std::string ClassName() const override { return "TSerILpdClient"; }
  void AddPrinterName(const std::string& name) { PrinterNames.push_back(name); }
  // What the port sends right after connecting: each name and CR LF, or
  // "*" CR LF for every printer.
  std::string Greeting() const;

  std::vector<std::string> PrinterNames;
};

TPortType TcpClientPortType();
TPortType LpdClientPortType();

}  // namespace quorin
