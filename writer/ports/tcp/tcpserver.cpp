#include "writer/ports/tcp/tcpserver.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "common/convert.h"
#include "common/errorlog.h"
#include "common/thread_annotations.h"
#include "writer/ports/socket.h"

namespace quorin {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// How long the listener rests when the system has no descriptor or memory
// left for another connection.
constexpr std::chrono::milliseconds kAcceptBackOff{200};
constexpr int kPollWait = 1000;  // ms

struct TConnection {
  TFd Fd;
  std::string Peer;
  TLineAssembly Assembly;
  std::string Out;  // guarded by the worker's lock
  std::size_t OutSent = 0;
};

}  // namespace

class TSerITCPServer::TWorker : public TPollWorker {
 public:
  TWorker(TSerITCPServer& port, TFd listener)
      : TPollWorker("TcpServer"),
        port_(port),
        listener_(std::move(listener)),
        keepAlive_(port.KeepAlive) {}
  ~TWorker() override {
    Stop();
    port_.connections_.store(0);
  }

  // Adds the bytes to every connection's output.
  void Send(const char* data, std::size_t len) {
    {
      TMutexLock lock(lock_);
      for (auto& c : connections_) {
        if (c->Out.size() - c->OutSent + len > kTcpConnectionOutLimit) {
          port_.txDropped_ += static_cast<int64_t>(len);
          continue;
        }
        c->Out.append(data, len);
      }
    }
    Wake.Signal();
  }

 protected:
  // The unended lines of the peers still connected when the port closes
  // are handed on, not lost with their connections.
  void DoFinish() override {
    std::vector<std::unique_ptr<TConnection>> last;
    {
      TMutexLock lock(lock_);
      last.swap(connections_);
    }
    for (auto& c : last) port_.FlushLine(c->Assembly, port_.LocalPort, true);
  }

  void DoWork() override {
    std::vector<pollfd> fds;
    fds.push_back({Wake.Fd(), POLLIN, 0});
    // A resting listener keeps its slot; poll() skips a negative descriptor.
    fds.push_back({AcceptResting() ? -1 : listener_.Get(), POLLIN, 0});
    // Only this thread adds or removes connections, so the ones listed
    // here stay alive while they are served without the lock.
    serving_.clear();
    {
      TMutexLock lock(lock_);
      for (auto& c : connections_) {
        const short events = c->Out.size() > c->OutSent ? (POLLIN | POLLOUT) : POLLIN;
        fds.push_back({c->Fd.Get(), events, 0});
        serving_.push_back(c.get());
      }
    }
    const int n = ::poll(fds.data(), fds.size(), PollWait());
    if (Terminated()) return;
    if (n < 0) {
      if (errno != EINTR) port_.ConnectionStatus("Error: " + ErrnoText(errno));
      return;
    }
    if (fds[0].revents) Wake.Drain();
    for (std::size_t i = 2; i < fds.size(); ++i) {
      TConnection& c = *serving_[i - 2];
      bool keep = true;
      if (fds[i].revents & POLLOUT) keep = Write(c);
      if (keep && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) keep = Read(c);
      if (!keep) Remove(&c);
    }
    if (fds[1].revents || AcceptRestEnded()) Accept();
  }

 private:
  bool Read(TConnection& c) {
    ssize_t got;
    do got = ::recv(c.Fd.Get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got > 0) {
      port_.DataReceivedInto(c.Assembly, port_.LocalPort, true, buffer_.data(),
                             static_cast<int32_t>(got));
      return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A peer found dead by keepalive ends here too, with its place.
    const std::string why =
        got == 0 ? "Disconnected: " + c.Peer : "Error: " + c.Peer + ": " + ErrnoText(errno);
    port_.FlushLine(c.Assembly, port_.LocalPort, true);
    gone_ = why;
    return false;
  }

  bool Write(TConnection& c) {
    TMutexLock lock(lock_);
    const int64_t sent = SendSome(c.Fd.Get(), c.Out.data() + c.OutSent, c.Out.size() - c.OutSent);
    if (sent < 0) {
      // The output is lost, but what the peer sent before the connection
      // broke still waits to be read; reading ends the connection.
      c.Out.clear();
      c.OutSent = 0;
      return true;
    }
    port_.CountTx(sent);
    c.OutSent += static_cast<std::size_t>(sent);
    if (c.OutSent == c.Out.size()) {
      c.Out.clear();
      c.OutSent = 0;
    } else if (c.OutSent > kTcpConnectionOutLimit / 2) {
      c.Out.erase(0, c.OutSent);
      c.OutSent = 0;
    }
    return true;
  }

  void Remove(const TConnection* connection) {
    std::unique_ptr<TConnection> gone;
    {
      TMutexLock lock(lock_);
      const auto at = std::find_if(connections_.begin(), connections_.end(),
                                   [connection](const auto& c) { return c.get() == connection; });
      if (at == connections_.end()) return;
      gone = std::move(*at);
      connections_.erase(at);
      port_.connections_.store(static_cast<int32_t>(connections_.size()));
    }
    // The descriptor just freed may take a waiting peer.
    acceptRestUntil_.reset();
    port_.ConnectionStatus(gone_);
  }

  void Accept() {
    for (;;) {
      sockaddr_in peer{};
      socklen_t peerLen = sizeof peer;
      const int fd = ::accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&peer), &peerLen,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED) continue;
        // Out of descriptors or memory the peer stays in the backlog and
        // the listener stays readable: rest it instead of spinning, keep
        // serving the connections there are, and try again later.
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
          acceptRestUntil_ = std::chrono::steady_clock::now() + kAcceptBackOff;
        if (error != EAGAIN && error != EWOULDBLOCK)
          port_.ConnectionStatus("Error: " + ErrnoText(error));
        return;
      }
      auto c = std::make_unique<TConnection>();
      c->Fd.Reset(fd);
      EnableKeepAlive(fd, keepAlive_);
      const std::string name = AddressText(peer);
      c->Peer = name;
      bool full = false;
      {
        TMutexLock lock(lock_);
        full = static_cast<int>(connections_.size()) >= kTcpMaxConnections;
        if (!full) {
          connections_.push_back(std::move(c));
          port_.connections_.store(static_cast<int32_t>(connections_.size()));
        }
      }
      if (full) {
        // Said before the peer sees the close.
        port_.TurnedAway(name);
        c.reset();
        continue;
      }
      port_.ConnectionStatus("Connected:" + name);
    }
  }

  bool AcceptResting() const {
    return acceptRestUntil_ && std::chrono::steady_clock::now() < *acceptRestUntil_;
  }
  // True once, when a rest has run out: the listener is tried at once.
  bool AcceptRestEnded() {
    if (!acceptRestUntil_ || AcceptResting()) return false;
    acceptRestUntil_.reset();
    return true;
  }
  int PollWait() const {
    if (!acceptRestUntil_) return kPollWait;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *acceptRestUntil_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kPollWait));
  }

  TSerITCPServer& port_;
  TFd listener_;
  const TKeepAlive keepAlive_;
  // While set and not yet reached, the listener is not watched.
  std::optional<std::chrono::steady_clock::time_point> acceptRestUntil_;
  TMutex lock_;  // guards the list of connections and their output
  std::vector<std::unique_ptr<TConnection>> connections_ GUARDED_BY(lock_);
  // The connections of the current poll; worker thread only.
  std::vector<TConnection*> serving_;
  std::vector<char> buffer_ = std::vector<char>(kReadChunk);
  std::string gone_;
};

TSerITCPServer::TSerITCPServer(const TPortContext& context) : TSerIThreaded(context) {
  SetStatus("Idle");
}

TSerITCPServer::~TSerITCPServer() {
  StopWorker();
}

void TSerITCPServer::ConnectionStatus(const std::string& suffix) {
  SetStatus(std::to_string(connections_.load()) + " Connections. " + suffix);
}

void TSerITCPServer::TurnedAway(const std::string& peer) {
  ++refused_;
  ConnectionStatus("Refused: " + peer + " (at most " + std::to_string(kTcpMaxConnections) +
                   " connections)");
  // Once per run of the writer, so a peer that keeps trying does not fill the log.
  if (refusalLogged_.exchange(true) || Context().ErrorLogFile.empty()) return;
  std::string ignored;
  AppendLogLine(Context().ErrorLogFile, "Peer " + peer + " turned away by port " + SerIName(),
                "TSerITCPServer.Accept",
                std::to_string(kTcpMaxConnections) + " connections are open, the most it takes",
                ignored, *Context().Clocks.Wall);
}

std::string TSerITCPServer::ClosedStatus() const {
  return std::to_string(connections_.load()) + " Connections. Shutdowned";
}

std::unique_ptr<TBaseThread> TSerITCPServer::MakeWorker() {
  connections_.store(0);
  if (LocalPort < 0 || LocalPort > 65535) {
    ConnectionStatus("Error: no such port " + std::to_string(LocalPort));
    return nullptr;
  }
  sockaddr_in address{};
  std::string why;
  if (!ResolveIPv4(LocalHost, static_cast<uint16_t>(LocalPort), address, why)) {
    ConnectionStatus("Error: " + LocalHost + ": " + why);
    return nullptr;
  }
  TFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int one = 1;
  // A writer restarted at once listens again while old connections linger.
  if (!listener.Valid() ||
      ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.Get(), SOMAXCONN) != 0) {
    ConnectionStatus("Error: " + ErrnoText(errno));
    return nullptr;
  }
  return std::make_unique<TWorker>(*this, std::move(listener));
}

bool TSerITCPServer::WriteData(const char* buffer, int32_t len) {
  if (auto* worker = static_cast<TWorker*>(Worker()); worker && len > 0)
    worker->Send(buffer, static_cast<std::size_t>(len));
  return true;
}

namespace {

std::unique_ptr<TSerI> CreateTcpServer(const TConfigList& config, const TPortContext& context,
                                       std::string& errorText) {
  auto port = std::make_unique<TSerITCPServer>(context);
  uint16_t localPort = 0;
  StrToWordMsg(ConfigLine(config, 6), localPort, "Port no.", errorText);
  port->LocalPort = localPort;
  port->LocalHost = ConfigLine(config, 7);
  return port;
}

}  // namespace

TPortType TcpServerPortType() {
  return {"TCPSERVER", &CreateTcpServer};
}

}  // namespace quorin
