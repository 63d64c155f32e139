// A non-blocking IPv4 TCP socket watched by QSocketNotifier.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "relay/mailconnection.h"

namespace quorin {
namespace {

// Each Connect closes any earlier socket first. Two notifiers watch the same descriptor: the read
// one hands received bytes to OnData, and the write one finishes a connect and flushes bytes that
// are waiting.
class SocketMailConnection : public MailConnection {
 public:
  ~SocketMailConnection() override { Close(); }

  bool Connect(const std::string& hostIn, uint16_t port, std::string& errorText) override {
    Close();
    Activity();
    // An empty host means the local machine.
    const std::string host = hostIn.empty() ? "127.0.0.1" : hostIn;
    in_addr address{};
    if (!Resolve(host, address, errorText)) {
      Log("Host not found: " + host);
      return false;
    }
    // Non-blocking: connect returns at once, and its outcome arrives later as a write event.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      errorText = std::string("socket: ") + std::strerror(errno);
      return false;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    Log(std::string("Connecting to ") + dotted);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = address;
    // EINPROGRESS is the normal answer of a non-blocking connect, not a failure; Writable reads
    // the result from SO_ERROR.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
      errorText = std::string("connect to ") + dotted + ": " + std::strerror(errno);
      Close();
      return false;
    }
    connecting_ = true;
    // The write notifier, enabled from creation, fires once the connect completes or fails.
    read_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    write_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    QObject::connect(read_.get(), &QSocketNotifier::activated, [this] { Readable(); });
    QObject::connect(write_.get(), &QSocketNotifier::activated, [this] { Writable(); });
    return true;
  }

  bool Send(std::string_view bytes, std::string& errorText) override {
    if (fd_ < 0) {
      errorText = "not connected";
      return false;
    }
    pending_.append(bytes);
    // While connecting, bytes wait in pending_ and go out at the first write event after the
    // connection is made.
    if (!connecting_) return Flush(errorText);
    return true;
  }

  void Close() override {
    // The notifiers may be in the middle of their own signal: they go when
    // the event loop has them back.
    if (read_) {
      // Disabled first, so no further activation of this notifier reaches Readable or Writable
      // after the socket is closed.
      read_->setEnabled(false);
      read_.release()->deleteLater();
    }
    if (write_) {
      write_->setEnabled(false);
      write_.release()->deleteLater();
    }
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
      fd_ = -1;
    }
    // Bytes not yet sent are dropped.
    pending_.clear();
    connecting_ = false;
  }

 private:
  void Log(const std::string& text) {
    if (DebugLog) DebugLog(text);
  }
  void Activity() {
    if (OnActivity) OnActivity();
  }

  bool Resolve(const std::string& host, in_addr& address, std::string& errorText) {
    // A dotted IPv4 address is used as is, with no lookup.
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
      Log("gethostbyname(" + host + ") failed. Errorcode: " + std::to_string(rc) + " (" +
          ::gai_strerror(rc) + ")");
      errorText = "Can't find host: " + host;
      return false;
    }
    // Only the first IPv4 result is used.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    Log("gethostbyname(" + host + ") resulted in " + std::to_string(b[0]) + "." +
        std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]) + ".");
    return true;
  }

  void Failed(const std::string& why) {
    // The handler runs from a copy, so it may reset OnClosed or destroy this connection while it
    // runs.
    auto onClosed = OnClosed;
    Close();
    if (onClosed) onClosed(why);
  }

  void Writable() {
    Activity();
    if (connecting_) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) return Failed(std::string("connect: ") + std::strerror(err));
      connecting_ = false;
      Log("fd_connect #######################################");
      if (OnConnected) OnConnected();
      // OnConnected may have closed the connection, and then there is nothing to flush.
      if (fd_ < 0) return;
    }
    // The socket takes bytes: after the connection is made, and again once
    // it has room for what it refused before.
    Log("fd_write");
    std::string errorText;
    if (!Flush(errorText)) Failed(errorText);
  }

  // Sends what is pending; the write notifier stays on only while some is.
  bool Flush(std::string& errorText) {
    while (!pending_.empty()) {
      // MSG_NOSIGNAL makes a vanished peer give an EPIPE error instead of raising SIGPIPE.
      const ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The socket buffer is full: the rest stays pending, and the write notifier left on below
        // resumes sending when there is room.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        errorText = std::string("send: ") + std::strerror(errno);
        return false;
      }
      // A partial send removes only the bytes the socket took.
      pending_.erase(0, static_cast<size_t>(n));
    }
    if (write_) write_->setEnabled(!pending_.empty());
    return true;
  }

  void Readable() {
    Activity();
    char buf[4096];
    // At most one 4096-byte buffer is read per event.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      if (OnData) OnData(std::string_view(buf, static_cast<size_t>(n)));
      return;
    }
    // An interrupt, or a wake-up with no data, does not end the connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    Log("fd_close");
    // recv returning 0 is an orderly close by the server.
    Failed(n == 0 ? std::string("the server closed the connection")
                  : std::string("recv: ") + std::strerror(errno));
  }

  int fd_ = -1;
  bool connecting_ = false;
  std::string pending_;
  std::unique_ptr<QSocketNotifier> read_, write_;
};

}  // namespace

// Callers reach the socket class only through the MailConnection interface, since the class is
// local to this file.
std::unique_ptr<MailConnection> MakeSocketMailConnection() {
  return std::make_unique<SocketMailConnection>();
}

}  // namespace quorin
