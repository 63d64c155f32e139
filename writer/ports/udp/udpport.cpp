#include "writer/ports/udp/udpport.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/convert.h"
#include "common/errorlog.h"
#include "writer/ports/socket.h"

namespace quorin {

namespace {

// Larger than any UDP datagram, with room for the CR LF that follows it.
constexpr std::size_t kDatagramMax = 65536;
constexpr std::size_t kSlot = kDatagramMax + 2;
// Datagrams taken with one receive call and handed on together: a burst
// costs the intake one hand-over per batch, not one per datagram.
constexpr unsigned kDatagramBatch = 64;
// Drops the error log tells of again no sooner than this after it last did.
constexpr std::chrono::minutes kDroppedLogInterval{1};
// Room for the count of dropped datagrams the system gives with each one.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(uint32_t));

std::string ErrorStatus(int error) {
  return "Error " + std::to_string(error) + ": " + ErrnoText(error);
}

}  // namespace

class TSerIUDP::TWorker : public TPollWorker {
 public:
  TWorker(TSerIUDP& port, TFd socket)
      : TPollWorker("Udp"), port_(port), socket_(std::move(socket)) {}
  ~TWorker() override {
    Stop();
    port_.boundPort_.store(0);
    // Drops since the error log last told of them are told now.
    port_.LogDropped();
  }

 protected:
  void DoWork() override {
    pollfd fds[2] = {{Wake.Fd(), POLLIN, 0}, {socket_.Get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, 1000);
    if (Terminated() || n <= 0) return;
    if (fds[0].revents) Wake.Drain();
    if (!fds[1].revents) return;
    // Everything that waits is read before the next poll.
    while (!Terminated()) {
      for (std::size_t i = 0; i < kDatagramBatch; ++i) {
        messages_[i].msg_hdr.msg_control = controls_[i].data();
        messages_[i].msg_hdr.msg_controllen = kControlSize;
      }
      const int got =
          ::recvmmsg(socket_.Get(), messages_.data(), kDatagramBatch, MSG_DONTWAIT, nullptr);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) port_.SetStatus(ErrorStatus(errno));
        return;
      }
      const auto count = static_cast<std::size_t>(got);
      CountDropped(count);
      for (std::size_t i = 0; i < count; ++i) {
        char* slot = buffers_.get() + i * kSlot;
        const std::size_t len = messages_[i].msg_len;
        slot[len] = '\r';
        slot[len + 1] = '\n';
        blocks_[i] = {slot, static_cast<int32_t>(len + 2)};
      }
      port_.DataReceivedBlocks(port_.PortNo(), true, blocks_.data(), count);
    }
  }

 private:
  // The system's count of datagrams it dropped on this socket comes with
  // the datagrams after them (once there were any).
  void CountDropped(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      msghdr& header = messages_[i].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
        uint32_t total = 0;
        std::memcpy(&total, CMSG_DATA(c), sizeof total);
        // The count wraps; only its growth matters.
        const uint32_t more = total - seenDropped_;
        seenDropped_ = total;
        if (more > 0) port_.NoteDropped(more);
      }
    }
  }

  TSerIUDP& port_;
  TFd socket_;
  uint32_t seenDropped_ = 0;
  std::array<std::array<char, kControlSize>, kDatagramBatch> controls_{};
  // Left uninitialised: a burst of short datagrams touches only the first
  // page of each slot.
  std::unique_ptr<char[]> buffers_{new char[kDatagramBatch * kSlot]};
  std::array<iovec, kDatagramBatch> vectors_ = MakeVectors(buffers_.get());
  std::array<mmsghdr, kDatagramBatch> messages_ = MakeMessages(vectors_);
  std::array<TReceivedBlock, kDatagramBatch> blocks_{};

  static std::array<iovec, kDatagramBatch> MakeVectors(char* buffers) {
    std::array<iovec, kDatagramBatch> v{};
    for (std::size_t i = 0; i < kDatagramBatch; ++i) v[i] = {buffers + i * kSlot, kDatagramMax};
    return v;
  }
  static std::array<mmsghdr, kDatagramBatch> MakeMessages(std::array<iovec, kDatagramBatch>& v) {
    std::array<mmsghdr, kDatagramBatch> m{};
    for (std::size_t i = 0; i < kDatagramBatch; ++i) {
      m[i].msg_hdr.msg_iov = &v[i];
      m[i].msg_hdr.msg_iovlen = 1;
    }
    return m;
  }
};

TSerIUDP::TSerIUDP(const TPortContext& context) : TSerIThreaded(context) {}

void TSerIUDP::NoteDropped(int64_t more) {
  const int64_t total = dropped_ += more;
  SetStatus("Opened. " + std::to_string(total) +
            " datagrams dropped: the writer could not take them in time");
  if (droppedLogged_ > 0 &&
      std::chrono::steady_clock::now() - droppedLoggedAt_ < kDroppedLogInterval)
    return;
  LogDropped();
}

void TSerIUDP::LogDropped() {
  const int64_t total = dropped_.load();
  if (Context().ErrorLogFile.empty() || total == droppedLogged_) return;
  std::string ignored;
  AppendLogLine(Context().ErrorLogFile,
                std::to_string(total - droppedLogged_) + " datagrams dropped by port " + SerIName(),
                "TSerIUDP.Receive",
                "the socket was full while the writer could not take lines (" +
                    std::to_string(total) + " in all)",
                ignored, *Context().Clocks.Wall);
  droppedLogged_ = total;
  droppedLoggedAt_ = std::chrono::steady_clock::now();
}

TSerIUDP::~TSerIUDP() {
  StopWorker();
}

std::string TSerIUDP::ParamText() const {
  return LocalHost + ":" + std::to_string(LocalPort) + " / " + RemoteHost + ":" +
         std::to_string(RemotePort);
}

std::unique_ptr<TBaseThread> TSerIUDP::MakeWorker() {
  if (LocalPort < 0 || LocalPort > 65535) {
    SetStatus("Error: no such local port " + std::to_string(LocalPort));
    return nullptr;
  }
  sockaddr_in address{};
  std::string why;
  if (!ResolveIPv4(LocalHost, static_cast<uint16_t>(LocalPort), address, why)) {
    SetStatus("Error: " + LocalHost + ": " + why);
    return nullptr;
  }
  TFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int one = 1;
  const int size = kUdpReceiveBuffer;
  if (!socket.Valid() ||
      (ShareLocalPort &&
       ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
      (DontRoute && ::setsockopt(socket.Get(), SOL_SOCKET, SO_DONTROUTE, &one, sizeof one) != 0)) {
    SetStatus(ErrorStatus(errno));
    return nullptr;
  }
  // Beyond the system's limit only a privileged process may go; the plain
  // request then gives what the limit allows.
  if (::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // The datagrams say how many the system dropped before them.
  ::setsockopt(socket.Get(), SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetStatus(ErrorStatus(errno));
    return nullptr;
  }
  socklen_t len = sizeof address;
  ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &len);
  boundPort_.store(ntohs(address.sin_port));
  return std::make_unique<TWorker>(*this, std::move(socket));
}

namespace {

std::unique_ptr<TSerI> CreateUdp(const TConfigList& config, const TPortContext& context,
                                 std::string& errorText) {
  auto port = std::make_unique<TSerIUDP>(context);
  bool ok = true;
  port->LocalHost = ConfigLine(config, 6);
  StrToIntDefMsg(ConfigLine(config, 7), "UDP Local port", port->LocalPort, true, 0, ok, errorText);
  port->RemoteHost = ConfigLine(config, 8);
  StrToIntDefMsg(ConfigLine(config, 9), "UDP Remote port", port->RemotePort, true, 0, ok,
                 errorText);
  const std::string& options = ConfigLine(config, 10);
  port->DontRoute = options.find('D') != std::string::npos;
  port->ShareLocalPort = options.find('S') != std::string::npos;
  return port;
}

}  // namespace

TPortType UdpPortType() {
  return {"UDP", &CreateUdp};
}

}  // namespace quorin
