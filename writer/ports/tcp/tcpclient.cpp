#include "writer/ports/tcp/tcpclient.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/convert.h"

namespace quorin {

namespace {

// One poll hands on at most this much, so one busy peer cannot keep the
// pump from the other ports.
constexpr int32_t kPollReadLimit = 1 << 20;

}  // namespace

TSerITCPClient::TSerITCPClient(const TPortContext& context) : TSerI(context) {}

TSerITCPClient::~TSerITCPClient() {
  socket_.Reset();
}

bool TSerITCPClient::DoOpen(std::string&) {
  if (IsOpen()) return true;
  socket_.Reset();
  pending_.clear();
  sockaddr_in address{};
  std::string why;
  if (Port < 0 || Port > 65535) {
    SetStatus("Connect error: no such port " + std::to_string(Port));
    return true;
  }
  // A name's lookup waits no longer than a connect: the pump serves every
  // other port too.
  if (!resolver_.Resolve(Host, static_cast<uint16_t>(Port), ConnectTimeout, address, why)) {
    SetStatus("Connect error: " + (Host.empty() ? std::string("no remote host") : Host) + ": " +
              why);
    return true;
  }
  TFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    SetStatus("Invalid socket");
    return true;
  }
  int error = 0;
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd p{fd.Get(), POLLOUT, 0};
      int n;
      do n = ::poll(&p, 1, static_cast<int>(ConnectTimeout.count()));
      while (n < 0 && errno == EINTR);
      if (n == 0) {
        error = ETIMEDOUT;
      } else {
        socklen_t len = sizeof error;
        if (n < 0 || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    SetStatus("Connect error " + std::to_string(error));
    return true;  // fd closes here
  }
  // A server that went away without a word is found dead, and the next
  // open-all connects again.
  EnableKeepAlive(fd.Get(), KeepAlive);
  socket_ = std::move(fd);
  SetIsOpen(true);
  SetStatus("Connected to " + Host + ":" + std::to_string(Port));
  return true;
}

void TSerITCPClient::Close() {
  // The unended line goes with the stream, not with the port: the next
  // connection's bytes must not join it, and a stop must not lose it.
  FlushLine(Port, true);
  pending_.clear();
  if (!socket_.Reset()) {
    SetStatus("Failed close to " + Host + ":" + std::to_string(Port));
    return;
  }
  SetIsOpen(false);
  SetStatus("Closed ok to " + Host + ":" + std::to_string(Port));
}

void TSerITCPClient::Lost(const char* status) {
  socket_.Reset();
  pending_.clear();
  SetIsOpen(false);
  SetStatus(status);
}

bool TSerITCPClient::ReadData(char* buffer, int32_t size, bool countIt, int32_t& got) {
  got = 0;
  if (!IsOpen() || !socket_.Valid()) return false;
  ssize_t n;
  do n = ::recv(socket_.Get(), buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    got = static_cast<int32_t>(n);
    if (countIt) CountRx(got);
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  Lost(n == 0 ? "Gracefully closed." : "Socket error.");
  return false;
}

bool TSerITCPClient::Poll() {
  // The rest of a write the socket took only in part goes out as soon as it
  // can, even when nothing else is queued after it.
  if (IsOpen() && !FlushPending()) {
    FlushLine(Port, true);
    return false;
  }
  int32_t total = 0;
  while (total < kPollReadLimit) {
    int32_t got = 0;
    const bool ok = ReadData(RxBuffer.data(), kRxBufferSize, false, got);
    if (got > 0) DataReceived(this, Port, true, RxBuffer.data(), got);
    if (!ok) {
      // The stream ended: its unfinished last line is handed on, not joined
      // to what the next connection brings.
      FlushLine(Port, true);
      return false;
    }
    if (got == 0) break;
    total += got;
  }
  return true;
}

bool TSerITCPClient::FlushPending() {
  if (pending_.empty()) return true;
  const int64_t sent = SendSome(socket_.Get(), pending_.data(), pending_.size());
  if (sent < 0) {
    Lost("Socket error.");
    return false;
  }
  CountTx(sent);
  pending_.erase(0, static_cast<std::size_t>(sent));
  return true;
}

bool TSerITCPClient::SendOrKeep(const char* buffer, std::size_t len) {
  const int64_t sent = SendSome(socket_.Get(), buffer, len);
  if (sent < 0) {
    Lost("Socket error.");
    return false;
  }
  CountTx(sent);
  pending_.assign(buffer + sent, len - static_cast<std::size_t>(sent));
  return true;
}

bool TSerITCPClient::WriteData(const char* buffer, int32_t len) {
  if (!IsOpen() || !socket_.Valid()) return false;
  // The rest of an earlier write goes first; until it has, later writes wait
  // in the queue.
  if (!FlushPending() || !pending_.empty()) return false;
  return SendOrKeep(buffer, static_cast<std::size_t>(len));
}

std::string TSerILpdClient::Greeting() const {
  std::string greeting;
  for (const std::string& name : PrinterNames) greeting += name + "\r\n";
  return greeting.empty() ? "*\r\n" : greeting;
}

bool TSerILpdClient::DoOpen(std::string& errorText) {
  const bool wasOpen = IsOpen();
  const bool result = TSerITCPClient::DoOpen(errorText);
  if (!wasOpen && IsOpen()) {
    const std::string greeting = Greeting();
    SendOrKeep(greeting.data(), greeting.size());
  }
  return result;
}

namespace {

template <class Port>
std::unique_ptr<Port> CreateClient(const TConfigList& config, const TPortContext& context,
                                   std::string& errorText) {
  auto port = std::make_unique<Port>(context);
  uint16_t remotePort = 0;
  StrToWordMsg(ConfigLine(config, 6), remotePort, "Port no.", errorText);
  port->Port = remotePort;
  port->Host = ConfigLine(config, 7);
  return port;
}

std::unique_ptr<TSerI> CreateTcpClient(const TConfigList& config, const TPortContext& context,
                                       std::string& errorText) {
  auto port = CreateClient<TSerITCPClient>(config, context, errorText);
  if (port->Host.empty()) errorText = "Missing remote host address";
  return port;
}

std::unique_ptr<TSerI> CreateLpdClient(const TConfigList& config, const TPortContext& context,
                                       std::string& errorText) {
  auto port = CreateClient<TSerILpdClient>(config, context, errorText);
  for (std::size_t line = 8; line <= 15; ++line)
    if (!ConfigLine(config, line).empty()) port->AddPrinterName(ConfigLine(config, line));
  return port;
}

}  // namespace

TPortType TcpClientPortType() {
  return {"TCPCLIENT", &CreateTcpClient};
}

TPortType LpdClientPortType() {
  return {"LPD", &CreateLpdClient};
}

}  // namespace quorin
