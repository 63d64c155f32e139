/*
 * Pings a list of hosts over ICMP and turns their answers into up and down lines passed to the
 * port's data path. TPinger owns one ICMP socket, trying an unprivileged datagram socket first and
 * a raw one second, and accepts a reply only when its sequence, and on a raw socket its id, match.
 * The port's worker copies the port's hosts and pings each in turn every cycle. It emits a line
 * when a host crosses the timeout in either direction, and also sends full reports: one after
 * start-up when option S is set, and one every report interval. CreatePing fills the port from
 * configuration lines, taking each non-empty line from 12 on as a host.
 */
#include "writer/ports/ping/pingport.h"

#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/convert.h"

namespace quorin {

// Puts host in place of each "%s" in text; text without "%s" gives host plus fallback, e.g. text
// "" and host "a" with " Down" gives "a Down". A '%' at the very end is copied unchanged.
std::string HostLine(const std::string& text, const std::string& host, const char* fallback) {
  if (text.find("%s") == std::string::npos) return host + fallback;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      line += host;
      ++i;
    } else {
      line += text[i];
    }
  }
  return line;
}

namespace {

// Adds big-endian 16-bit words, pads an odd last byte with a zero low byte, folds carries back
// into 16 bits and returns the complement.
uint16_t Checksum(const unsigned char* data, std::size_t len) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < len; i += 2)
    sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (len % 2) sum += static_cast<uint32_t>(data[len - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Starts at the process id; each pinger takes the current value and moves it on by 7919, so
// pingers in one process get different ids until the 16-bit value wraps.
std::atomic<uint16_t> nextId{static_cast<uint16_t>(::getpid())};

}  // namespace

TPinger::TPinger() {
  fd_.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (fd_.Valid()) return;
  // Kept because the raw attempt overwrites errno, and both reasons go into the error text.
  const int datagramError = errno;
  fd_.Reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  raw_ = fd_.Valid();
  if (!raw_) error_ = "No ICMP socket: " + ErrnoText(datagramError) + " / raw: " + ErrnoText(errno);
  // Raw sockets see every echo reply of the machine; the id tells ours.
  id_ = nextId.fetch_add(7919);
}

// Returns true only for an echo reply from the resolved address with this call's sequence;
// otherwise why says "no answer" at the deadline, "stopped" when wakeFd becomes readable, or the
// system error.
bool TPinger::Ping(const std::string& host, std::chrono::milliseconds timeout, int wakeFd,
                   std::string& why) {
  if (!fd_.Valid()) {
    why = error_;
    return false;
  }
  sockaddr_in to{};
  if (!ResolveIPv4(host, 0, to, why)) return false;
  // A fresh sequence per call keeps a late reply to an earlier ping from counting for this one.
  const uint16_t sequence = ++sequence_;
  unsigned char packet[8 + 16] = {};
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<unsigned char>(id_ >> 8);
  packet[5] = static_cast<unsigned char>(id_);
  packet[6] = static_cast<unsigned char>(sequence >> 8);
  packet[7] = static_cast<unsigned char>(sequence);
  std::memcpy(packet + 8, "quorin ping data", 16);
  // Computed while bytes 2 and 3 are still zero, as the ICMP checksum requires.
  const uint16_t sum = Checksum(packet, sizeof packet);
  packet[2] = static_cast<unsigned char>(sum >> 8);
  packet[3] = static_cast<unsigned char>(sum);
  if (::sendto(fd_.Get(), packet, sizeof packet, MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    why = ErrnoText(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  unsigned char reply[1500];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      why = "no answer";
      return false;
    }
    pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // The remaining time is truncated to milliseconds, so one is added to avoid waking just before
    // the deadline; EINTR leaves n negative and loops round.
    const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1);
    if (n < 0 && errno != EINTR) {
      why = ErrnoText(errno);
      return false;
    }
    if (n > 0 && wakeFd >= 0 && fds[1].revents) {
      why = "stopped";
      return false;
    }
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t got = ::recvfrom(fd_.Get(), reply, sizeof reply, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
    // Replies from other addresses are skipped, and the loop waits out the remaining time.
    if (got <= 0 || from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
    std::size_t at = 0;
    // A raw socket delivers the IP header first; the low nibble of its first byte counts 32-bit
    // words, e.g. 0x45 gives 20 bytes.
    if (raw_) at = static_cast<std::size_t>(reply[0] & 0x0F) * 4;
    if (static_cast<std::size_t>(got) < at + 8 || reply[at] != ICMP_ECHOREPLY) continue;
    const uint16_t id = static_cast<uint16_t>(reply[at + 4] << 8 | reply[at + 5]);
    const uint16_t seq = static_cast<uint16_t>(reply[at + 6] << 8 | reply[at + 7]);
    // A datagram socket's replies carry the id the system chose and reach
    // only this socket.
    if (seq == sequence && (!raw_ || id == id_)) return true;
  }
}

class TSerIPing::TWorker : public TPollWorker {
 public:
  explicit TWorker(TSerIPing& port)
      : TPollWorker("Ping"), port_(port), hosts_(port.Hosts.begin(), port.Hosts.end()) {
    const MonotonicTime now = port_.MonoNow();
    // Each host counts as having answered Grace from now, so none is reported down before Grace
    // plus Timeout has passed.
    for (std::size_t i = 0; i < hosts_.size(); ++i) hosts_[i].LastReply = now + port_.Grace;
    start_ = lastReport_ = now;
    loopDelay_ = std::max(port_.LoopDelay, 1);
  }
  ~TWorker() override { Stop(); }

 protected:
  void DoWork() override {
    for (THost& h : hosts_) {
      if (Terminated()) return;
      port_.SetStatus("Ping " + h.Name);
      std::string why;
      // Only a success updates LastReply; failed pings let the host grow late.
      if (pinger_.Ping(h.Name, port_.EchoWait, Wake.Fd(), why)) h.LastReply = port_.MonoNow();
    }
    if (Terminated()) return;
    port_.SetStatus(pinger_.Error().empty() ? "Awaiting response" : pinger_.Error());
    const MonotonicTime now = port_.MonoNow();
    for (THost& h : hosts_) {
      const bool late = Late(h, now);
      // Lines go out only on a change of state, not every cycle.
      if (late && !h.Down) {
        h.Down = true;
        Emit(HostLine(port_.DownText, h.Name, " Down"));
      } else if (!late && h.Down) {
        h.Down = false;
        Emit(HostLine(port_.UpText, h.Name, " Up"));
      }
    }
    const auto timeout = std::chrono::milliseconds(port_.Timeout);
    // With option S, one full report is sent once more than twice the timeout has passed since
    // start, after every host has had time to answer.
    if (port_.Options.find('S') != std::string::npos && !reported_ && now - start_ > 2 * timeout)
      Report(now);
    // Compared in minutes as a fraction: the largest intervals would
    // overflow the clock's nanoseconds.
    if (port_.ReportInterval > 0 &&
        std::chrono::duration<double, std::ratio<60>>(now - lastReport_).count() >
            port_.ReportInterval) {
      lastReport_ = now;
      Report(now);
    }
    ++port_.cycles_;
    WakeEvent.Wait(std::chrono::milliseconds(loopDelay_));
  }

 private:
  struct THost {
    explicit THost(const std::string& name) : Name(name) {}
    std::string Name;
    MonotonicTime LastReply{};
    bool Down = false;
  };

  bool Late(const THost& h, MonotonicTime now) const {
    // A host is late when strictly more than Timeout milliseconds have passed since its last
    // reply.
    return now - h.LastReply > std::chrono::milliseconds(port_.Timeout);
  }

  void Report(MonotonicTime now) {
    for (const THost& h : hosts_)
      Emit(Late(h, now) ? HostLine(port_.DownText, h.Name, " Down")
                        : HostLine(port_.UpText, h.Name, " Up"));
    reported_ = true;
  }

  void Emit(const std::string& line) {
    const std::string text = line + "\r\n";
    port_.DataReceived(&port_, 0, true, text.data(), static_cast<int32_t>(text.size()));
  }

  TSerIPing& port_;
  std::vector<THost> hosts_;
  MonotonicTime start_{}, lastReport_{};
  int32_t loopDelay_ = 1;
  bool reported_ = false;
  TPinger pinger_;
};

TSerIPing::TSerIPing(const TPortContext& context) : TSerIThreaded(context) {}

TSerIPing::~TSerIPing() {
  StopWorker();
}

std::unique_ptr<TBaseThread> TSerIPing::MakeWorker() {
  return std::make_unique<TWorker>(*this);
}

std::string TSerIPing::ParamText() const {
  std::string text;
  // Joined with "/", e.g. hosts a and b give "a/b".
  for (const std::string& host : Hosts) text += (text.empty() ? "" : "/") + host;
  return text;
}

namespace {

std::unique_ptr<TSerI> CreatePing(const TConfigList& config, const TPortContext& context,
                                  std::string& errorText) {
  auto port = std::make_unique<TSerIPing>(context);
  StrToIntMsg(ConfigLine(config, 6), port->Timeout, "Cell contains ping timeout", errorText);
  StrToIntMsg(ConfigLine(config, 7), port->LoopDelay, "Cell contains ping interval", errorText);
  StrToIntMsg(ConfigLine(config, 8), port->ReportInterval, "Ping report interval", errorText);
  port->Options = ConfigLine(config, 9);
  port->UpText = ConfigLine(config, 10);
  port->DownText = ConfigLine(config, 11);
  port->Hosts.clear();
  // Blank lines are skipped, so gaps in the host list leave no empty host.
  for (std::size_t line = 12; line <= config.size(); ++line)
    if (!ConfigLine(config, line).empty()) port->Hosts.push_back(ConfigLine(config, line));
  return port;
}

}  // namespace

TPortType PingPortType() {
  return {"PING", &CreatePing};
}

}  // namespace quorin
