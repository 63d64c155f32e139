// Test peers of the relay: the SMTP servers of tests/smtp_peer.py (aiosmtpd
// and scripted faulty ones) on 127.0.0.1, and a free port nobody listens on.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testsupport/child_process.h"

namespace quorin::testing {

// A port that was free a moment ago: bound, read back and released.
inline uint16_t FreeLocalPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

class SmtpPeer {
 public:
  // mode and its arguments as tests/smtp_peer.py takes them; port 0 lets
  // the kernel choose.
  SmtpPeer(const std::vector<std::string>& args, uint16_t port = 0) {
    std::vector<std::string> all{QUORIN_SMTP_PEER};
    all.insert(all.end(), args.begin(), args.end());
    // Debian's interpreter, which has python3-aiosmtpd, whatever PATH prefers.
    ChildOptions options = PipedChild("/usr/bin/python3", all);
    options.Env = {"QUORIN_PEER_PORT=" + std::to_string(port)};
    child_ = std::make_unique<ChildProcess>(options);
    const std::string line = child_->ReadLine(std::chrono::seconds(20));
    if (line.rfind("PORT ", 0) == 0) port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
  }
  ~SmtpPeer() {
    child_->Kill(SIGTERM);
    child_->Wait();
  }
  // 0 when the peer did not start.
  uint16_t Port() const { return port_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  uint16_t port_ = 0;
};

}  // namespace quorin::testing
